// Bounded re-encoding of a text into a caller's fixed-capacity buffer.
#pragma once
#include <cstddef>
#include <string>

// Copies the NUL-terminated `source` (absent: the empty text) into
// `destination`, converted from the encoding `from` to `to` (iconv names).
// At most `capacity` - 1 bytes of text are written, then a NUL. The copy ends
// at the last whole character that fits, before an invalid or incomplete
// sequence, or before a character the target encoding lacks. An encoding
// that iconv does not know gives the empty text. Nothing is reported.
void fncConvert(const char* source, char* destination, int capacity, const char* from,
                const char* to);

// The bounded copy of a text already known to be well-formed UTF-8 (every
// text that libxml2 hands over: a malformed sequence or a character XML
// does not allow is a fatal error, after which nothing is handed over): the
// `length` bytes of `text`, or where they do not fit in `capacity` - 1 bytes
// the whole characters that do, then a NUL; what fncConvert from UTF-8 to
// UTF-8 gives for it, without looking at every character. Returns the bytes
// copied.
std::size_t fncCopyUtf8(const char* text, std::size_t length, char* destination, int capacity);

// `text` as valid UTF-8: each stretch of bytes that cannot be a character
// (a stray byte, a character cut short, an overlong form, a surrogate)
// becomes one U+FFFD, as Unicode recommends; the rest is kept.
std::string fncUtf8Replaced(const char* text);

// True when the whole NUL-terminated `text` is valid in `encoding` (an iconv
// name): every byte belongs to a whole character that has a UTF-8 form. An
// encoding that iconv does not know holds no text.
bool fncIsText(const char* text, const char* encoding);
