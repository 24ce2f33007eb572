// The byte source of the reading step. A compressed file is decompressed as
// it is read, through each library's stream decoder behind one small table:
// concatenated gzip members as zlib's gzread takes them (bytes after the last
// member that are not a member are ignored), xz streams as liblzma's stream
// decoder takes them, zstd frames one after another as libzstd reads them.
#include "reader/source.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/console.h"
#include "platform/fault.h"

namespace {

const char* const kCutShort = "%s: compressed data is cut short";
const char* const kCorrupt = "%s: compressed data is corrupt";
const char* const kNoMemory = "%s: not enough memory to decompress";
const char* const kOverLimit = "%s: compressed data needs more than %d MiB of memory to decompress";

// What a hostile header may make the decoders claim. xz -9 (and -9e)
// archives need 65 MiB to decompress, so 256 MiB leaves room for custom
// dictionaries four times that size. zstd's own default limit is taken:
// windows up to 128 MiB (zstd --ultra -22, --long) read, larger ones
// (--long=28 and above, rare) are refused, as the zstd tool refuses them
// without --memory.
constexpr int kXzLimitMiB = 256;
constexpr int kZstdWindowLog = 27;
constexpr int kZstdLimitMiB = 1 << (kZstdWindowLog - 20);
constexpr std::size_t kZstdMagicLength = 4;

constexpr std::size_t kRawSize = 64 * 1024;

// The blanks of a run handed out before the rest is held back. A held run
// that turns out to be followed by more is read again from the file's start
// and handed out whole, and the next run is held only past twice the length:
// however many long runs a file holds, it is read again only a few times.
constexpr long long kFirstBlankLimit = 1024 * 1024;
constexpr std::size_t kLongestSignature = 6;

}  // namespace

// The state of whichever decoder the file's signature chose.
struct DecoderRecord {
  z_stream zip{};
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_DCtx* zstd = nullptr;
  bool frameDone = false;  // zstd: the last frame begun is whole
  bool holding = false;    // zstd: the last call filled the room out, more may wait
  std::size_t want = 0;    // zstd: the input its next unit needs
};

namespace {

enum class DecodeStatus { Going, StreamEnd, Ended, CutShort, Corrupt, NoMemory, OverLimit };

// One call of a decoder: the unused raw bytes in, room out, and what it used
// and made of them. `last`: the file has no more bytes.
struct DecodeStepRecord {
  const unsigned char* in;
  std::size_t inLength;
  unsigned char* out;
  std::size_t outLength;
  bool last;
  std::size_t used = 0;
  std::size_t made = 0;
};

}  // namespace

// A compressed format: its signature and its decoder. `restart` readies the
// decoder for a stream that follows an ended one; null where the decoder
// reads concatenated streams itself.
struct SourceFormatRecord {
  const unsigned char* signature;
  std::size_t signatureLength;
  int limitMiB;
  bool (*start)(DecoderRecord& decoder);
  DecodeStatus (*step)(DecoderRecord& decoder, DecodeStepRecord& step);
  void (*restart)(DecoderRecord& decoder);
  void (*end)(DecoderRecord& decoder);
};

namespace {

// gzip through inflate rather than gzread: gzread drops what the call that
// meets damaged data had decompressed (a bad check at the end loses up to
// 16 KB before it), and what came before the damage is read in full here.
bool fncGzipStart(DecoderRecord& decoder) {
  decoder.zip = z_stream{};
  // 16: a gzip wrapper, as gzread expects.
  return inflateInit2(&decoder.zip, 15 + 16) == Z_OK;
}

DecodeStatus fncGzipStep(DecoderRecord& decoder, DecodeStepRecord& step) {
  z_stream& zip = decoder.zip;
  zip.next_in = const_cast<Bytef*>(step.in);
  zip.avail_in = static_cast<uInt>(step.inLength);
  zip.next_out = step.out;
  zip.avail_out = static_cast<uInt>(step.outLength);
  const int ret = inflate(&zip, Z_NO_FLUSH);
  step.used = step.inLength - zip.avail_in;
  step.made = step.outLength - zip.avail_out;
  switch (ret) {
    case Z_STREAM_END: return DecodeStatus::StreamEnd;
    case Z_OK:
    case Z_BUF_ERROR: return DecodeStatus::Going;
    case Z_MEM_ERROR: return DecodeStatus::NoMemory;
    default: return DecodeStatus::Corrupt;
  }
}

// The next member starts with a fresh header and check. inflateReset fails
// only on a stream that inflateInit2 never readied, and this one was.
void fncGzipRestart(DecoderRecord& decoder) { inflateReset(&decoder.zip); }

void fncGzipEnd(DecoderRecord& decoder) { inflateEnd(&decoder.zip); }

bool fncXzStart(DecoderRecord& decoder) {
  decoder.xz = LZMA_STREAM_INIT;
  const std::uint64_t limit = static_cast<std::uint64_t>(kXzLimitMiB) << 20;
  return lzma_stream_decoder(&decoder.xz, limit, LZMA_CONCATENATED) == LZMA_OK;
}

DecodeStatus fncXzStep(DecoderRecord& decoder, DecodeStepRecord& step) {
  lzma_stream& xz = decoder.xz;
  xz.next_in = step.in;
  xz.avail_in = step.inLength;
  xz.next_out = step.out;
  xz.avail_out = step.outLength;
  // Only the end of the file tells the decoder that no further stream comes.
  const lzma_ret ret = lzma_code(&xz, step.last ? LZMA_FINISH : LZMA_RUN);
  step.used = step.inLength - xz.avail_in;
  step.made = step.outLength - xz.avail_out;
  switch (ret) {
    case LZMA_OK: return DecodeStatus::Going;
    case LZMA_STREAM_END: return DecodeStatus::Ended;
    case LZMA_BUF_ERROR: return DecodeStatus::CutShort;
    case LZMA_MEM_ERROR: return DecodeStatus::NoMemory;
    case LZMA_MEMLIMIT_ERROR: return DecodeStatus::OverLimit;
    default: return DecodeStatus::Corrupt;
  }
}

void fncXzEnd(DecoderRecord& decoder) { lzma_end(&decoder.xz); }

bool fncZstdStart(DecoderRecord& decoder) {
  decoder.zstd = ZSTD_createDCtx();
  decoder.frameDone = false;
  decoder.holding = false;
  decoder.want = kZstdMagicLength;
  return decoder.zstd != nullptr &&
         !ZSTD_isError(ZSTD_DCtx_setParameter(decoder.zstd, ZSTD_d_windowLogMax, kZstdWindowLog));
}

// libzstd drops what a call had decoded when the call ends in an error (a
// bad checksum, bytes after a frame that are none). So a call that gives
// input is given only the bytes of the next unit the decoder asked for (a
// header, a block, the checksum), and only once the decoded bytes of the
// unit before are all handed out: whatever fails then fails on its own.
DecodeStatus fncZstdStep(DecoderRecord& decoder, DecodeStepRecord& step) {
  const std::size_t give = decoder.holding ? 0 : std::min(step.inLength, decoder.want);
  ZSTD_inBuffer in{step.in, give, 0};
  ZSTD_outBuffer out{step.out, step.outLength, 0};
  const std::size_t ret = ZSTD_decompressStream(decoder.zstd, &out, &in);
  if (ZSTD_isError(ret)) {
    switch (ZSTD_getErrorCode(ret)) {
      case ZSTD_error_frameParameter_windowTooLarge: return DecodeStatus::OverLimit;
      case ZSTD_error_memory_allocation: return DecodeStatus::NoMemory;
      default: return DecodeStatus::Corrupt;
    }
  }
  step.used = in.pos;
  step.made = out.pos;
  decoder.holding = out.pos == out.size;
  // 0: the frame is whole and handed out; a next frame begins with its magic.
  decoder.want = ret > 0 ? ret : kZstdMagicLength;
  // A call that moved nothing (no bytes left to give it) says nothing about the frame.
  if (step.used > 0 || step.made > 0) decoder.frameDone = ret == 0;
  return decoder.frameDone && step.last && step.used == step.inLength ? DecodeStatus::Ended : DecodeStatus::Going;
}

void fncZstdEnd(DecoderRecord& decoder) {
  ZSTD_freeDCtx(decoder.zstd);
  decoder.zstd = nullptr;
}

const unsigned char kGzipSignature[] = {0x1f, 0x8b};
const unsigned char kXzSignature[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
const unsigned char kZstdSignature[] = {0x28, 0xb5, 0x2f, 0xfd};

const SourceFormatRecord kFormats[] = {
    {kGzipSignature, sizeof kGzipSignature, 0, fncGzipStart, fncGzipStep, fncGzipRestart, fncGzipEnd},
    {kXzSignature, sizeof kXzSignature, kXzLimitMiB, fncXzStart, fncXzStep, nullptr, fncXzEnd},
    {kZstdSignature, sizeof kZstdSignature, kZstdLimitMiB, fncZstdStart, fncZstdStep, nullptr, fncZstdEnd},
};

ssize_t fncReadFile(int fd, void* buffer, std::size_t length) {
  if (fncFault(FaultKind::Read)) {
    errno = EIO;
    return -1;
  }
  ssize_t got = 0;
  do {
    got = read(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads more of the file behind the unused raw bytes, which move to the
// front. False on a read error.
bool fncFillRaw(SourceRecord& source) {
  if (source.rawAt > 0) {
    std::memmove(source.raw.data(), source.raw.data() + source.rawAt, source.rawEnd - source.rawAt);
    source.rawEnd -= source.rawAt;
    source.rawAt = 0;
  }
  const ssize_t got = fncReadFile(source.fd, source.raw.data() + source.rawEnd, source.raw.size() - source.rawEnd);
  if (got < 0) return false;
  if (got == 0) source.rawEof = true;
  source.rawEnd += static_cast<std::size_t>(got);
  return true;
}

// At least `count` unused raw bytes, unless the file ends first.
bool fncWantRaw(SourceRecord& source, std::size_t count) {
  while (source.rawEnd - source.rawAt < count && !source.rawEof) {
    if (!fncFillRaw(source)) return false;
  }
  return true;
}

bool fncStartsWith(const SourceRecord& source, const SourceFormatRecord& format) {
  return source.rawEnd - source.rawAt >= format.signatureLength &&
         std::memcmp(source.raw.data() + source.rawAt, format.signature, format.signatureLength) == 0;
}

// The damage ends the data here; it is told once per step.
void fncDamaged(SourceRecord& source, DecodeStatus status) {
  source.broken = true;
  source.ended = true;
  if (source.reported) return;
  source.reported = true;
  switch (status) {
    case DecodeStatus::CutShort: fncConsoleWarn(kCutShort, source.path); break;
    case DecodeStatus::NoMemory: fncConsoleWarn(kNoMemory, source.path); break;
    case DecodeStatus::OverLimit: fncConsoleWarn(kOverLimit, source.path, source.format->limitMiB); break;
    default: fncConsoleWarn(kCorrupt, source.path); break;
  }
}

void fncEndDecoder(SourceRecord& source) {
  if (source.decoder != nullptr) source.format->end(*source.decoder);
  delete source.decoder;
  source.decoder = nullptr;
}

// Reads the signature and sets up the decoder it names.
bool fncSourceStart(SourceRecord& source) {
  source.raw.resize(kRawSize);
  source.rawAt = source.rawEnd = 0;
  source.rawEof = source.ended = source.streamEnded = false;
  source.format = nullptr;
  if (!fncWantRaw(source, kLongestSignature)) return false;
  for (const SourceFormatRecord& format : kFormats) {
    if (fncStartsWith(source, format)) source.format = &format;
  }
  if (source.format == nullptr) return true;
  source.decoder = new DecoderRecord;
  if (!source.format->start(*source.decoder)) {
    fncEndDecoder(source);
    errno = ENOMEM;
    return false;
  }
  return true;
}

// The file is read in the raw room's large pieces and handed out in the
// caller's small ones: a call into the system for every few kilobytes cost
// more than the copy.
int fncReadPlain(SourceRecord& source, char* buffer, int length) {
  if (source.rawAt == source.rawEnd && !source.rawEof && !fncFillRaw(source)) return -1;
  const std::size_t count = std::min(static_cast<std::size_t>(length), source.rawEnd - source.rawAt);
  std::memcpy(buffer, source.raw.data() + source.rawAt, count);
  source.rawAt += count;
  return static_cast<int>(count);
}

// After a stream that the decoder does not go on from by itself, another
// begins only where its signature stands.
bool fncNextStream(SourceRecord& source) {
  source.streamEnded = false;
  if (!fncWantRaw(source, source.format->signatureLength)) return false;
  if (fncStartsWith(source, *source.format)) {
    source.format->restart(*source.decoder);
  } else {
    source.ended = true;
  }
  return true;
}

int fncReadCompressed(SourceRecord& source, char* buffer, int length) {
  std::size_t made = 0;
  while (made == 0 && !source.ended) {
    if (source.streamEnded) {
      if (!fncNextStream(source)) return -1;
      continue;
    }
    if (source.rawAt == source.rawEnd && !source.rawEof && !fncFillRaw(source)) return -1;
    DecodeStepRecord step{source.raw.data() + source.rawAt, source.rawEnd - source.rawAt,
                          reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(length),
                          source.rawEof};
    const DecodeStatus status = source.format->step(*source.decoder, step);
    source.rawAt += step.used;
    made = step.made;
    switch (status) {
      case DecodeStatus::Going:
        // Nothing came out and no input is left: the stream was cut off.
        if (made == 0 && step.used == 0 && source.rawEof && source.rawAt == source.rawEnd) {
          fncDamaged(source, DecodeStatus::CutShort);
        }
        break;
      case DecodeStatus::StreamEnd:
        if (source.format->restart != nullptr) {
          source.streamEnded = true;
        } else {
          source.ended = true;
        }
        break;
      case DecodeStatus::Ended: source.ended = true; break;
      default: fncDamaged(source, status); break;
    }
  }
  return static_cast<int>(made);
}

int fncReadDecoded(SourceRecord& source, char* buffer, int length) {
  return source.format != nullptr ? fncReadCompressed(source, buffer, length) : fncReadPlain(source, buffer, length);
}

// The blanks that may stand after a document, in every encoding whose
// blanks are single ASCII bytes.
bool fncBlank(char byte) { return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t'; }

bool fncRestart(SourceRecord& source) {
  fncEndDecoder(source);
  source.broken = false;
  return source.regular && lseek(source.fd, 0, SEEK_SET) == 0 && fncSourceStart(source);
}

// Reads on through a held run of blanks, of which `rest` were read already.
// 1: the data ends with it; 0: more follows, and `end` is where the run ends;
// -1: the file cannot be read.
int fncReadPastBlanks(SourceRecord& source, const char* rest, int count, long long& end) {
  end = source.position;
  std::vector<char> chunk(kRawSize);
  for (;;) {
    for (int i = 0; i < count; ++i, ++end) {
      if (!fncBlank(rest[i])) return 0;
    }
    count = fncReadDecoded(source, chunk.data(), static_cast<int>(chunk.size()));
    if (count <= 0) return count < 0 ? -1 : 1;
    rest = chunk.data();
  }
}

// Back to the byte at `position` of the data, to hand out from there the
// held run that ends at `end`. False when the file cannot be read again.
bool fncHandOnHeldRun(SourceRecord& source, long long end) {
  const long long position = source.position;
  if (!fncRestart(source)) return false;
  std::vector<char> chunk(kRawSize);
  for (long long skipped = 0; skipped < position;) {
    const int got = fncReadDecoded(source, chunk.data(), static_cast<int>(std::min<long long>(kRawSize, position - skipped)));
    if (got <= 0) return false;
    skipped += got;
  }
  source.handOnUntil = end;
  source.blankLimit *= 2;
  return true;
}

// The blank runs of `buffer[from]` up to `to`, counted on from the run
// before them: where a run grows too long to hand out before its end is
// known, or `to`.
int fncCountBlanks(SourceRecord& source, const char* buffer, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (!fncBlank(buffer[i])) {
      source.blankRun = 0;
    } else if (source.blankRun < source.blankLimit || source.position + i < source.handOnUntil) {
      ++source.blankRun;
    } else {
      return i;
    }
  }
  return to;
}

// How many of the `got` bytes just read may be handed out before a run of
// blanks grows too long to hand out before its end is known. Looked at byte
// by byte are only the run that goes on from the bytes before and the run
// that the bytes end in: a run between two other bytes of a read shorter
// than the limit is shorter than the limit too.
int fncBlanksToHand(SourceRecord& source, const char* buffer, int got) {
  if (!source.regular) return got;
  int first = 0;
  while (first < got && fncBlank(buffer[first])) ++first;
  if (first == got || got > source.blankLimit) return fncCountBlanks(source, buffer, 0, got);
  const int cut = fncCountBlanks(source, buffer, 0, first);
  if (cut < first) return cut;
  int tail = got;
  while (fncBlank(buffer[tail - 1])) --tail;
  source.blankRun = 0;
  return fncCountBlanks(source, buffer, tail, got);
}

}  // namespace

bool fncSourceOpen(const char* path, SourceRecord& source) {
  source.path = path;
  source.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (source.fd >= 0 && fstat(source.fd, &info) == 0) source.regular = S_ISREG(info.st_mode);
  if (source.fd >= 0 && S_ISDIR(info.st_mode)) {
    close(source.fd);
    source.fd = -1;
    errno = EISDIR;
  }
  source.blankLimit = kFirstBlankLimit;
  if (source.fd < 0 || !fncSourceStart(source)) {
    fncConsoleSystemError(path);
    return false;
  }
  return true;
}

int fncSourceRead(SourceRecord& source, char* buffer, int length) {
  for (;;) {
    if (source.blanksEnd) return 0;
    const int got = fncReadDecoded(source, buffer, length);
    if (got <= 0) return got;
    const int hand = fncBlanksToHand(source, buffer, got);
    if (hand == got) {
      source.position += got;
      return got;
    }
    source.position += hand;
    long long end = 0;
    const int ends = fncReadPastBlanks(source, buffer + hand, got - hand, end);
    if (ends < 0) return -1;
    if (ends > 0) {
      source.blanksEnd = true;
      return hand;
    }
    if (!fncHandOnHeldRun(source, end)) return -1;
    if (hand > 0) return hand;
  }
}

void fncSourceClose(SourceRecord& source) {
  fncEndDecoder(source);
  if (source.fd >= 0) close(source.fd);
  source = SourceRecord();
}
