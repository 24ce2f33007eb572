// Compressed outputs through each library's stream encoder: gzip (zlib,
// level 6, no name and a zero time in the header), xz (liblzma, preset 6,
// CRC64) and zstd (libzstd, level 3, content checksum). The same document
// gives the same bytes on every run and any number of processors: xz's
// encoder cuts the stream into blocks of a size fixed by the preset, so its
// threads change only the speed.
#include "writer/sink.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cores.h"

namespace {

constexpr std::size_t kOutSize = 128 * 1024;

}  // namespace

struct SinkFormatRecord;

struct SinkRecord {
  const SinkFormatRecord* format = nullptr;
  xmlOutputBufferPtr file = nullptr;
  z_stream zip{};
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_CCtx* zstd = nullptr;
  std::vector<unsigned char> out;
  std::size_t outUsed = 0;
  bool last = false;    // the next write ends the stream
  bool ended = false;   // the stream is ended and passed on
  bool failed = false;  // the file took no more
};

namespace {

// One call of an encoder: input in, room out, what it used and made.
// `finish`: no more input comes; `done` tells that the stream has ended.
struct EncodeStepRecord {
  const unsigned char* in;
  std::size_t inLength;
  unsigned char* out;
  std::size_t outLength;
  bool finish;
  std::size_t used = 0;
  std::size_t made = 0;
  bool done = false;
};

}  // namespace

struct SinkFormatRecord {
  const char* suffix;
  bool (*start)(SinkRecord& sink);
  bool (*step)(SinkRecord& sink, EncodeStepRecord& step);  // false: the encoder failed
  void (*end)(SinkRecord& sink);
};

namespace {

// deflate's own gzip header has no name and a zero time, as gzip -n writes.
bool fncGzipStart(SinkRecord& sink) {
  return deflateInit2(&sink.zip, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

bool fncGzipStep(SinkRecord& sink, EncodeStepRecord& step) {
  z_stream& zip = sink.zip;
  zip.next_in = const_cast<Bytef*>(step.in);
  zip.avail_in = static_cast<uInt>(step.inLength);
  zip.next_out = step.out;
  zip.avail_out = static_cast<uInt>(step.outLength);
  const int ret = deflate(&zip, step.finish ? Z_FINISH : Z_NO_FLUSH);
  step.used = step.inLength - zip.avail_in;
  step.made = step.outLength - zip.avail_out;
  step.done = ret == Z_STREAM_END;
  return ret == Z_OK || ret == Z_STREAM_END || ret == Z_BUF_ERROR;
}

void fncGzipEnd(SinkRecord& sink) { deflateEnd(&sink.zip); }

// As many threads as the processors allow and a quarter of the memory holds,
// as xz -T0 takes them; only the speed depends on them.
bool fncXzStart(SinkRecord& sink) {
  lzma_mt options{};
  options.preset = 6;
  options.check = LZMA_CHECK_CRC64;
  options.threads = static_cast<std::uint32_t>(std::max(1, fncUsableCores()));
  const std::uint64_t room = lzma_physmem() / 4;
  while (options.threads > 1 && lzma_stream_encoder_mt_memusage(&options) > room) --options.threads;
  return lzma_stream_encoder_mt(&sink.xz, &options) == LZMA_OK;
}

bool fncXzStep(SinkRecord& sink, EncodeStepRecord& step) {
  lzma_stream& xz = sink.xz;
  xz.next_in = step.in;
  xz.avail_in = step.inLength;
  xz.next_out = step.out;
  xz.avail_out = step.outLength;
  const lzma_ret ret = lzma_code(&xz, step.finish ? LZMA_FINISH : LZMA_RUN);
  step.used = step.inLength - xz.avail_in;
  step.made = step.outLength - xz.avail_out;
  step.done = ret == LZMA_STREAM_END;
  return ret == LZMA_OK || ret == LZMA_STREAM_END;
}

void fncXzEnd(SinkRecord& sink) { lzma_end(&sink.xz); }

// One thread: libzstd's threaded frames differ from its single-threaded ones.
bool fncZstdStart(SinkRecord& sink) {
  sink.zstd = ZSTD_createCCtx();
  return sink.zstd != nullptr && !ZSTD_isError(ZSTD_CCtx_setParameter(sink.zstd, ZSTD_c_compressionLevel, 3)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(sink.zstd, ZSTD_c_checksumFlag, 1));
}

bool fncZstdStep(SinkRecord& sink, EncodeStepRecord& step) {
  ZSTD_inBuffer in{step.in, step.inLength, 0};
  ZSTD_outBuffer out{step.out, step.outLength, 0};
  const std::size_t ret = ZSTD_compressStream2(sink.zstd, &out, &in, step.finish ? ZSTD_e_end : ZSTD_e_continue);
  step.used = in.pos;
  step.made = out.pos;
  step.done = step.finish && ret == 0;
  return !ZSTD_isError(ret);
}

void fncZstdEnd(SinkRecord& sink) {
  ZSTD_freeCCtx(sink.zstd);
  sink.zstd = nullptr;
}

const SinkFormatRecord kFormats[] = {
    {".gz", fncGzipStart, fncGzipStep, fncGzipEnd},
    {".xz", fncXzStart, fncXzStep, fncXzEnd},
    {".zst", fncZstdStart, fncZstdStep, fncZstdEnd},
};

const SinkFormatRecord* fncFormatFor(const char* path) {
  const std::size_t length = std::strlen(path);
  for (const SinkFormatRecord& format : kFormats) {
    const std::size_t suffix = std::strlen(format.suffix);
    if (length >= suffix && std::memcmp(path + length - suffix, format.suffix, suffix) == 0) return &format;
  }
  return nullptr;
}

// Hands the compressed bytes to the file's own write callback, so that a
// failed write is reported by libxml2 in the words of a plain output. The
// file's buffer is marked failed as its own writes would mark it, so that
// closing it reports nothing twice.
bool fncPassOn(SinkRecord& sink) {
  if (sink.outUsed == 0) return true;
  const int length = static_cast<int>(sink.outUsed);
  sink.outUsed = 0;
  if (sink.file->writecallback(sink.file->context, reinterpret_cast<const char*>(sink.out.data()), length) == length) {
    return true;
  }
  sink.file->error = XML_IO_WRITE;
  sink.failed = true;
  return false;
}

// Encodes `length` bytes (and with `finish` the stream's end), passing on
// each full room of output and, at the end, the rest.
bool fncEncode(SinkRecord& sink, const unsigned char* bytes, std::size_t length, bool finish) {
  // libxml2's flushes come with nothing: no call, which liblzma would count
  // as one without progress.
  if (length == 0 && !finish) return true;
  for (;;) {
    EncodeStepRecord step{bytes, length, sink.out.data() + sink.outUsed, sink.out.size() - sink.outUsed, finish};
    if (!sink.format->step(sink, step)) return false;
    bytes += step.used;
    length -= step.used;
    sink.outUsed += step.made;
    if (sink.outUsed == sink.out.size() && !fncPassOn(sink)) return false;
    if (finish ? step.done : length == 0) break;
  }
  if (finish) sink.ended = true;
  return !finish || fncPassOn(sink);
}

}  // namespace

bool fncSinkWanted(const char* path) { return fncFormatFor(path) != nullptr; }

SinkRecord* fncSinkOpen(const char* path, xmlOutputBufferPtr file) {
  auto* sink = new SinkRecord;
  sink->format = fncFormatFor(path);
  sink->file = file;
  sink->out.resize(kOutSize);
  if (sink->format == nullptr || !sink->format->start(*sink)) {
    fncSinkClose(sink, false);
    return nullptr;
  }
  return sink;
}

int fncSinkWrite(void* context, const char* bytes, int length) {
  auto& sink = *static_cast<SinkRecord*>(context);
  if (sink.failed) return -1;
  if (sink.ended) return length == 0 ? 0 : -1;  // nothing may follow the stream's end
  if (!fncEncode(sink, reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length), sink.last)) {
    sink.failed = true;
    return -1;
  }
  return length;
}

void fncSinkLast(SinkRecord* sink) { sink->last = true; }

bool fncSinkClose(SinkRecord* sink, bool finish) {
  bool passed = !sink->failed;
  if (finish && passed && sink->last && !sink->ended) passed = fncEncode(*sink, nullptr, 0, true);
  passed = passed && sink->ended;
  if (sink->format != nullptr) sink->format->end(*sink);
  delete sink;
  return passed;
}
