// The bytes of one input file as the reader takes them: the file itself, or
// what it decompresses to when it begins with the gzip or xz signature (the
// signature decides, not the name). Nothing is decompressed to a file.
#pragma once
#include <lzma.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

enum class SourceCoding { Plain, Gzip, Xz };

struct SourceRecord {
  const char* path = nullptr;
  int fd = -1;
  bool regular = false;  // a regular file, which can be read again from its start
  SourceCoding coding = SourceCoding::Plain;
  std::vector<unsigned char> raw;  // bytes read from the file and not yet used
  std::size_t rawAt = 0;
  std::size_t rawEnd = 0;
  bool rawEof = false;
  z_stream zip{};
  bool zipOpen = false;
  bool memberEnded = false;  // a gzip member ended: another may follow
  lzma_stream xz = LZMA_STREAM_INIT;
  bool xzOpen = false;
  bool ended = false;     // the decompressed data is all handed out
  bool broken = false;    // the compressed data is damaged: it ended there
  bool reported = false;  // the damage has been told (once, however often it is read)
};

// Opens `path` exactly as given. False when it cannot be read (the reason
// goes to standard error).
bool fncSourceOpen(const char* path, SourceRecord& source);

// Up to `length` bytes into `buffer`: the count, 0 at the end (also where
// compressed data is damaged; `broken` tells), -1 when the file cannot be read.
int fncSourceRead(SourceRecord& source, char* buffer, int length);

// Back to the first byte, for a regular file. False when that fails.
bool fncSourceRewind(SourceRecord& source);

void fncSourceClose(SourceRecord& source);
