// The bytes of a chat element, put together by the tool itself: the XML
// writer's calls per attribute cost more than the rest of the row. What is
// put here must be byte for byte what the writer's own calls give.
#pragma once
#include <cstddef>
#include <cstring>

// The most bytes one byte of text takes escaped ("&quot;").
constexpr std::size_t kEscapedByte = 6;

// Puts the `length` bytes of `text` at `out` escaped as the XML writer
// escapes an attribute value (`attribute`) or text content, and returns the
// end. `out` needs room for kEscapedByte bytes a byte.
char* fncPutEscaped(char* out, const char* text, std::size_t length, bool attribute);

// Puts ` name="value"` at `out`, the value escaped, and returns the end.
char* fncPutAttribute(char* out, const char* name, const char* value, std::size_t length);

// Puts `value` in decimal at `out` (at most 11 bytes) and returns the end.
char* fncPutNumber(char* out, int value);

// Puts the literal `text`, its NUL left out, at `out` and returns the end:
// a row's fixed pieces are copied by a length known when it is compiled.
template <std::size_t N>
char* fncPutLiteral(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}
