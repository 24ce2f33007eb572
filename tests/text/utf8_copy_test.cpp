// UTF-8 to UTF-8 is copied without iconv; these tests hold that copy to what
// iconv itself gives, on every character and on malformed input of all kinds,
// at every capacity that cuts into it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/utf8.h"
#include "text/convert.h"

namespace {

// What iconv makes of `source`, with the one cut that the tool adds: iconv
// passes code points above U+10FFFF and the old five- and six-byte forms,
// which no XML reader accepts, so the text ends before their lead byte.
std::string fncIconvCopy(const std::string& source, int capacity) {
  std::size_t cut = source.size();
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto byte = static_cast<unsigned char>(source[i]);
    const bool aboveLast = byte == 0xF4 && i + 1 < source.size() &&
                           static_cast<unsigned char>(source[i + 1]) >= 0x90;
    if (byte >= 0xF5 || aboveLast) {
      cut = i;
      break;
    }
  }
  std::string out(static_cast<std::size_t>(capacity), '\0');
  iconv_t cd = iconv_open("UTF-8", "UTF-8");
  char* in = const_cast<char*>(source.data());
  std::size_t inLeft = cut;
  char* to = out.data();
  std::size_t outLeft = static_cast<std::size_t>(capacity) - 1;
  iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

// fncConvert's result; the buffer is marked to show a write past the capacity.
std::string fncToolCopy(const std::string& source, int capacity) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity) + 8, '#');
  fncConvert(source.c_str(), buffer.data(), capacity, "UTF-8", "UTF-8");
  for (std::size_t i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i) {
    if (buffer[i] != '#') ADD_FAILURE() << "written past capacity " << capacity;
  }
  return std::string(buffer.data());
}

std::string fncHex(const std::string& bytes) {
  std::string hex;
  const char* digits = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += digits[b >> 4];
    hex += digits[b & 15];
    hex += ' ';
  }
  return hex;
}

void fncExpectSameAsIconv(const std::string& source, int capacity) {
  const std::string want = fncIconvCopy(source, capacity);
  const std::string got = fncToolCopy(source, capacity);
  if (got != want) {
    ADD_FAILURE() << "source " << fncHex(source) << "capacity " << capacity << ": got "
                  << fncHex(got) << "want " << fncHex(want);
  }
}

// Each code point between two ASCII letters, surrogates included (their
// three-byte forms are invalid), with room for all of it or one byte short.
TEST(Utf8Copy, EveryCodePointAsIconvCopiesIt) {
  for (std::uint32_t point = 1; point <= 0x10FFFF; ++point) {
    const std::string source = "a" + fncUtf8(point) + "z";
    fncExpectSameAsIconv(source, 64);
    if (point % 97 == 0) fncExpectSameAsIconv(source, static_cast<int>(source.size()));
  }
}

TEST(Utf8Copy, MalformedInputAsIconvCopiesIt) {
  const std::vector<std::string> cases = {
      "",
      "abc",
      "\xC0\xAF",                        // overlong two-byte slash
      "\xC1\xBF",                        // overlong, highest C1
      "\xE0\x80\xAF",                    // overlong three-byte
      "\xE0\x9F\xBF",                    // overlong, just below U+0800
      "\xF0\x80\x80\xAF",                // overlong four-byte
      "\xF0\x8F\xBF\xBF",                // overlong, just below U+10000
      "\xED\xA0\x80",                    // U+D800, a surrogate
      "\xED\xBF\xBF",                    // U+DFFF
      "\xED\x9F\xBF",                    // U+D7FF, the last before them
      "\xEF\xBF\xBE\xEF\xBF\xBF",        // U+FFFE, U+FFFF
      "\xF4\x8F\xBF\xBF",                // U+10FFFF, the last code point
      "\xF4\x90\x80\x80",                // U+110000
      "\xF5\x80\x80\x80",                // lead byte beyond U+10FFFF
      "\xF7\xBF\xBF\xBF",
      "\xF8\x88\x80\x80\x80",            // five-byte form
      "\xFC\x84\x80\x80\x80\x80",        // six-byte form
      "\xFE", "\xFF",
      "\x80", "\xBF\x80",                // continuation bytes alone
      "\xE3\x81", "\xF0\x9F\x98",        // truncated at the end
      "\xE3\x81" "a", "\xE3" "a\x81\x82",  // truncated before ASCII
      "\xC2\xC2\xA0",                    // a lead where a continuation belongs
  };
  // Each case after a prefix that puts it at every offset of the room.
  const std::string lead = "\xE3\x81\x82" "b\xC3\xA9";
  for (const std::string& bad : cases) {
    for (std::size_t cut = 0; cut <= lead.size(); ++cut) {
      const std::string source = lead.substr(0, cut) + bad + "\xE3\x81\x84z";
      for (int capacity = 1; capacity <= static_cast<int>(source.size()) + 2; ++capacity) {
        fncExpectSameAsIconv(source, capacity);
      }
    }
  }
}

// A well-formed text, as libxml2 hands texts over, copied by its length
// alone: what the checking copy gives, at every capacity that cuts into a
// character of each length, and nothing written past the capacity.
TEST(Utf8Copy, WellFormedTextByItsLengthAsTheCheckingCopy) {
  const std::string source = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80" "b\xF4\x8F\xBF\xBF\xE3\x81\x84\xC2\xA0z";
  for (int capacity = 1; capacity <= static_cast<int>(source.size()) + 2; ++capacity) {
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 8, '#');
    const std::size_t copied = fncCopyUtf8(source.data(), source.size(), buffer.data(), capacity);
    EXPECT_EQ(std::string(buffer.data()), fncToolCopy(source, capacity)) << "capacity " << capacity;
    EXPECT_EQ(copied, std::string(buffer.data()).size());
    for (std::size_t i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i) {
      if (buffer[i] != '#') ADD_FAILURE() << "written past capacity " << capacity;
    }
  }
}

// Random strings over the bytes that matter to a decoder, at random
// capacities; a fixed seed keeps every run the same.
TEST(Utf8Copy, RandomBytesAsIconvCopiesThem) {
  const unsigned char alphabet[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5,
                                    0xF8, 0xFC, 0xFE, 0xFF};
  std::uint64_t state = 12345;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string source;
    const std::uint64_t length = next(12);
    for (std::uint64_t i = 0; i < length; ++i) {
      source += static_cast<char>(alphabet[next(sizeof alphabet)]);
    }
    fncExpectSameAsIconv(source, 1 + static_cast<int>(next(14)));
  }
}

}  // namespace
