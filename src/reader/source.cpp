// The byte source of the reading step. A compressed file is decompressed as
// it is read: concatenated gzip members as zlib's gzread takes them (bytes
// after the last member that are not a member are ignored), xz streams as
// liblzma's stream decoder takes them.
#include "reader/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

const unsigned char kGzipSignature[] = {0x1f, 0x8b};
const unsigned char kXzSignature[] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
constexpr std::size_t kRawSize = 64 * 1024;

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

template <std::size_t N>
bool fncStartsWith(const SourceRecord& source, const unsigned char (&signature)[N]) {
  return source.rawEnd - source.rawAt >= N && std::memcmp(source.raw.data() + source.rawAt, signature, N) == 0;
}

// The damage ends the data here; it is told once per step.
void fncDamaged(SourceRecord& source, const char* format) {
  source.broken = true;
  source.ended = true;
  if (!source.reported) fncConsoleWarn(format, source.path);
  source.reported = true;
}

void fncEndDecoders(SourceRecord& source) {
  if (source.zipOpen) inflateEnd(&source.zip);
  if (source.xzOpen) lzma_end(&source.xz);
  source.zipOpen = source.xzOpen = false;
}

// Reads the signature and sets up the decoder it names.
bool fncSourceStart(SourceRecord& source) {
  source.raw.resize(kRawSize);
  source.rawAt = source.rawEnd = 0;
  source.rawEof = source.ended = source.memberEnded = false;
  if (!fncWantRaw(source, sizeof kXzSignature)) return false;
  source.coding = SourceCoding::Plain;
  if (fncStartsWith(source, kGzipSignature)) {
    source.zip = z_stream{};
    // 16: a gzip wrapper, as gzread expects.
    if (inflateInit2(&source.zip, 15 + 16) != Z_OK) {
      errno = ENOMEM;
      return false;
    }
    source.zipOpen = true;
    source.coding = SourceCoding::Gzip;
  } else if (fncStartsWith(source, kXzSignature)) {
    source.xz = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&source.xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      errno = ENOMEM;
      return false;
    }
    source.xzOpen = true;
    source.coding = SourceCoding::Xz;
  }
  return true;
}

int fncReadPlain(SourceRecord& source, char* buffer, int length) {
  const std::size_t want = static_cast<std::size_t>(length);
  if (source.rawAt < source.rawEnd) {
    const std::size_t count = std::min(want, source.rawEnd - source.rawAt);
    std::memcpy(buffer, source.raw.data() + source.rawAt, count);
    source.rawAt += count;
    return static_cast<int>(count);
  }
  if (source.rawEof) return 0;
  return static_cast<int>(fncReadFile(source.fd, buffer, want));
}

// After a member, another begins only where its signature stands.
bool fncNextMember(SourceRecord& source) {
  if (!fncWantRaw(source, sizeof kGzipSignature)) return false;
  if (fncStartsWith(source, kGzipSignature)) {
    inflateReset(&source.zip);
    source.memberEnded = false;
  } else {
    source.ended = true;
  }
  return true;
}

int fncReadGzip(SourceRecord& source, char* buffer, int length) {
  z_stream& zip = source.zip;
  zip.next_out = reinterpret_cast<Bytef*>(buffer);
  zip.avail_out = static_cast<uInt>(length);
  while (zip.avail_out == static_cast<uInt>(length) && !source.ended) {
    if (source.memberEnded) {
      if (!fncNextMember(source)) return -1;
      continue;
    }
    if (source.rawAt == source.rawEnd && !source.rawEof && !fncFillRaw(source)) return -1;
    zip.next_in = source.raw.data() + source.rawAt;
    zip.avail_in = static_cast<uInt>(source.rawEnd - source.rawAt);
    const int ret = inflate(&zip, Z_NO_FLUSH);
    source.rawAt = source.rawEnd - zip.avail_in;
    if (ret == Z_STREAM_END) {
      source.memberEnded = true;
    } else if (ret == Z_OK || ret == Z_BUF_ERROR) {
      // Nothing came out and no input is left: the member was cut off.
      if (zip.avail_out == static_cast<uInt>(length) && source.rawAt == source.rawEnd && source.rawEof) {
        fncDamaged(source, kCutShort);
      }
    } else if (ret == Z_MEM_ERROR) {
      fncDamaged(source, kNoMemory);
    } else {
      fncDamaged(source, kCorrupt);
    }
  }
  return length - static_cast<int>(zip.avail_out);
}

int fncReadXz(SourceRecord& source, char* buffer, int length) {
  lzma_stream& xz = source.xz;
  xz.next_out = reinterpret_cast<std::uint8_t*>(buffer);
  xz.avail_out = static_cast<std::size_t>(length);
  while (xz.avail_out == static_cast<std::size_t>(length) && !source.ended) {
    if (source.rawAt == source.rawEnd && !source.rawEof && !fncFillRaw(source)) return -1;
    xz.next_in = source.raw.data() + source.rawAt;
    xz.avail_in = source.rawEnd - source.rawAt;
    // Only the end of the file tells the decoder that no further stream comes.
    const lzma_ret ret = lzma_code(&xz, source.rawEof ? LZMA_FINISH : LZMA_RUN);
    source.rawAt = source.rawEnd - xz.avail_in;
    if (ret == LZMA_STREAM_END) {
      source.ended = true;
    } else if (ret == LZMA_BUF_ERROR) {
      fncDamaged(source, kCutShort);
    } else if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) {
      fncDamaged(source, kNoMemory);
    } else if (ret != LZMA_OK) {
      fncDamaged(source, kCorrupt);
    }
  }
  return length - static_cast<int>(xz.avail_out);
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
  if (source.fd < 0 || !fncSourceStart(source)) {
    fncConsoleSystemError(path);
    return false;
  }
  return true;
}

int fncSourceRead(SourceRecord& source, char* buffer, int length) {
  switch (source.coding) {
    case SourceCoding::Gzip: return fncReadGzip(source, buffer, length);
    case SourceCoding::Xz: return fncReadXz(source, buffer, length);
    case SourceCoding::Plain: break;
  }
  return fncReadPlain(source, buffer, length);
}

bool fncSourceRewind(SourceRecord& source) {
  fncEndDecoders(source);
  source.broken = false;
  return source.regular && lseek(source.fd, 0, SEEK_SET) == 0 && fncSourceStart(source);
}

void fncSourceClose(SourceRecord& source) {
  fncEndDecoders(source);
  if (source.fd >= 0) close(source.fd);
  source = SourceRecord();
}
