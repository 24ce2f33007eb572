// Bounded re-encoding of a text into a caller's fixed-capacity buffer.
#pragma once
#include <string>

// Copies the NUL-terminated `source` (absent: the empty text) into
// `destination`, converted from the encoding `from` to `to` (iconv names).
// At most `capacity` - 1 bytes of text are written, then a NUL. The copy ends
// at the last whole character that fits, before an invalid or incomplete
// sequence, or before a character the target encoding lacks. An encoding
// that iconv does not know gives the empty text. Nothing is reported.
void fncConvert(const char* source, char* destination, int capacity, const char* from,
                const char* to);

// `text` as valid UTF-8: each stretch of bytes that cannot be a character
// (a stray byte, a character cut short, an overlong form, a surrogate)
// becomes one U+FFFD, as Unicode recommends; the rest is kept.
std::string fncUtf8Replaced(const char* text);

// True when the whole NUL-terminated `text` is valid in `encoding` (an iconv
// name): every byte belongs to a whole character that has a UTF-8 form. An
// encoding that iconv does not know holds no text.
bool fncIsText(const char* text, const char* encoding);
