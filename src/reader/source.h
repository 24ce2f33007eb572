// The bytes of one input file as the reader takes them: the file itself, or
// what it decompresses to when it begins with the gzip, xz or zstd signature
// (the signature decides, not the name). Nothing is decompressed to a file.
#pragma once
#include <cstddef>
#include <vector>

struct SourceFormatRecord;
struct DecoderRecord;

struct SourceRecord {
  const char* path = nullptr;
  int fd = -1;
  bool regular = false;  // a regular file, which can be read again from its start
  const SourceFormatRecord* format = nullptr;  // the compressed format; null: plain
  DecoderRecord* decoder = nullptr;            // its decoder, while it is open
  std::vector<unsigned char> raw;  // bytes read from the file and not yet used
  std::size_t rawAt = 0;
  std::size_t rawEnd = 0;
  bool rawEof = false;
  bool streamEnded = false;  // a compressed stream ended: another may follow
  bool ended = false;     // the decompressed data is all handed out
  bool broken = false;    // the compressed data is damaged: it ended there
  bool reported = false;  // the damage has been told (once, however often it is read)
  // A long run of blanks is read on, not handed over, until what follows it
  // is known: the end of the file drops it, anything else hands it over.
  long long position = 0;       // bytes handed out so far
  long long blankRun = 0;       // blanks in a row at the end of them
  long long blankLimit = 0;     // a run longer than this is held back
  long long handOnUntil = -1;   // a held run found to be followed: handed out as it is up to here
  bool blanksEnd = false;       // the file ended in a held run of blanks
};

// Opens `path` exactly as given. False when it cannot be read (the reason
// goes to standard error).
bool fncSourceOpen(const char* path, SourceRecord& source);

// Up to `length` bytes into `buffer`: the count, 0 at the end (also where
// compressed data is damaged; `broken` tells), -1 when the file cannot be read.
// Of a regular file that ends in a long run of blanks, only the run's first
// bytes are handed out: blanks after a document say nothing, and the parser
// would keep every one of them in memory.
int fncSourceRead(SourceRecord& source, char* buffer, int length);

void fncSourceClose(SourceRecord& source);
