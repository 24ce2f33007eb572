// Second input files compressed with gzip, xz or zstd: the tool reads what
// they decompress to, chosen by the bytes the file begins with, never by its
// name. A damaged stream fails its step like a document cut short at the
// damage, and so does a header that asks for more memory than the limit.
// The fixtures are compressed here, with zlib, liblzma and libzstd. An
// output named *.gz, *.xz or *.zst is written compressed: it decompresses to
// the plain merged file, and a failed write leaves the old file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

const char* const kSecond = "second.gz";

// A sound file 1 of one chat.
const char* const kBase =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
    "<thread last_res=\"1\" resultcode=\"0\" thread=\"1200000000\" ticket=\"7\"/>\n"
    "<view_counter video=\"3\"/>\n<chat no=\"1\" date=\"2000\" vpos=\"100\" user_id=\"base\">ベース</chat>\n"
    "</packet>\n";

// 3000 chats whose texts are hard to compress, so that the compressed file
// is larger than one read of it.
std::string fncSecondFile() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n";
  std::uint32_t seed = 12345;
  for (int no = 2; no <= 3001; ++no) {
    std::string noise;
    for (int i = 0; i < 40; ++i) {
      seed = seed * 1103515245u + 12345u;
      noise += "0123456789abcdef"[(seed >> 16) & 15];
    }
    text += "<chat no=\"" + std::to_string(no) + "\" date=\"3000\" vpos=\"" + std::to_string(no) +
            "\" user_id=\"u\">コメント " + noise + "</chat>\n";
  }
  return text + "</packet>\n";
}

// gzip members, one per part; a sync flush after every `flushEvery` bytes
// (0: none) makes each flushed piece decodable without what follows.
std::string fncGzip(const std::vector<std::string>& parts, std::size_t flushEvery = 0) {
  std::string out;
  for (const std::string& part : parts) {
    z_stream zip{};
    EXPECT_EQ(deflateInit2(&zip, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::size_t at = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
      const std::size_t piece = flushEvery > 0 ? std::min(flushEvery, part.size() - at) : part.size() - at;
      zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data() + at));
      zip.avail_in = static_cast<uInt>(piece);
      at += piece;
      const int flush = at == part.size() ? Z_FINISH : Z_SYNC_FLUSH;
      do {
        unsigned char buffer[16384];
        zip.next_out = buffer;
        zip.avail_out = sizeof buffer;
        ret = deflate(&zip, flush);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zip.avail_out);
      } while (zip.avail_out == 0);
    }
    deflateEnd(&zip);
  }
  return out;
}

// xz streams, one per part.
std::string fncXz(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    std::string stream(lzma_stream_buffer_bound(part.size()), '\0');
    std::size_t size = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(part.data()),
                                      part.size(), reinterpret_cast<std::uint8_t*>(stream.data()), &size, stream.size()),
              LZMA_OK);
    out += stream.substr(0, size);
  }
  return out;
}

// zstd frames, one per part, as the zstd tool writes them (level 3, with
// the content checksum).
std::string fncZstd(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(part.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), part.data(), part.size());
    EXPECT_FALSE(ZSTD_isError(size));
    ZSTD_freeCCtx(cctx);
    out += frame.substr(0, size);
  }
  return out;
}

// One zstd frame of raw blocks whose header declares a window of 2^windowLog
// bytes, which the decoder must set aside before it reads a block.
std::string fncZstdWindow(const std::string& text, int windowLog) {
  std::string out = "\x28\xb5\x2f\xfd";
  out += '\0';  // no content size, no checksum, no dictionary
  out += static_cast<char>((windowLog - 10) << 3);
  constexpr std::size_t kBlock = 100000;
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    const std::size_t size = std::min(kBlock, text.size() - at);
    const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | (at + size == text.size() ? 1 : 0);
    for (int byte = 0; byte < 3; ++byte) out += static_cast<char>((header >> (8 * byte)) & 0xff);
    out += text.substr(at, size);
  }
  return out;
}

// An xz stream (preset 6, an 8 MiB dictionary) whose block header claims the
// dictionary of LZMA2 property `property` (40: 4 GiB), its check mended.
std::string fncXzDictionary(const std::string& text, int property) {
  std::string xz = fncXz({text});
  const std::size_t start = 12;  // the block header follows the stream header
  const std::size_t size = (static_cast<unsigned char>(xz[start]) + 1) * 4;
  const std::size_t filter = xz.find("\x21\x01", start);
  EXPECT_LT(filter, start + size);
  EXPECT_EQ(xz[filter + 2], '\x16');
  xz[filter + 2] = static_cast<char>(property);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + start), static_cast<uInt>(size - 4));
  for (int byte = 0; byte < 4; ++byte) xz[start + size - 4 + byte] = static_cast<char>((crc >> (8 * byte)) & 0xff);
  return xz;
}

// What zlib's gzread gives for `bytes`, up to where it stops.
std::string fncGunzip(const std::string& bytes) {
  const std::string path = fncTempDir() + "/in.gz";
  fncWriteFile(path, bytes);
  gzFile file = gzopen(path.c_str(), "rb");
  std::string out;
  char buffer[4096];
  int got = 0;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  gzclose(file);
  return out;
}

// What liblzma's stream decoder gives for `bytes`, up to where it stops.
std::string fncUnxz(const std::string& bytes) {
  lzma_stream xz = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&xz, UINT64_MAX, LZMA_CONCATENATED), LZMA_OK);
  xz.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  xz.avail_in = bytes.size();
  std::string out;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    std::uint8_t buffer[4096];
    xz.next_out = buffer;
    xz.avail_out = sizeof buffer;
    ret = lzma_code(&xz, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - xz.avail_out);
  }
  lzma_end(&xz);
  return out;
}

// What libzstd's stream decoder gives for `bytes`, up to where it stops.
std::string fncUnzstd(const std::string& bytes) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::string out;
  std::size_t ret = 1;
  while (!ZSTD_isError(ret) && in.pos < in.size) {
    char buffer[4096];
    ZSTD_outBuffer piece{buffer, sizeof buffer, 0};
    ret = ZSTD_decompressStream(dctx, &piece, &in);
    out.append(buffer, piece.pos);
  }
  ZSTD_freeDCtx(dctx);
  return out;
}

struct MergeRecord {
  ToolRunRecord run;
  std::string merged;
};

// Merges kBase with `second` written as `name`, at message level 2.
MergeRecord fncMerge(const std::string& second, const std::string& name = kSecond) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", kBase);
  fncWriteFile(dir + "/" + name, second);
  MergeRecord result;
  result.run = fncRunTool({"-i1", "base.xml", "-i2", name, "-o", "merged.xml"}, dir);
  result.run.out = fncMaskTimes(result.run.out);
  result.merged = fncReadFile(dir + "/merged.xml");
  return result;
}

void fncExpectSameRun(const MergeRecord& got, const MergeRecord& want) {
  EXPECT_EQ(got.run.status, want.run.status);
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.merged, want.merged);
}

TEST(CompressedInput, ReadsAsThePlainFile) {
  const std::string text = fncSecondFile();
  const std::string head = text.substr(0, 70000);
  const std::string tail = text.substr(70000);
  const MergeRecord plain = fncMerge(text);
  ASSERT_EQ(plain.run.status, 0);
  ASSERT_EQ(plain.run.err, "");
  ASSERT_NE(plain.run.out.find("parse end(last: 3000, ng: 0)"), std::string::npos) << plain.run.out;
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"gzip", fncGzip({text})},
      {"gzip members", fncGzip({head, tail})},
      {"gzip member and bytes that are none", fncGzip({text}) + "not a member"},
      {"xz", fncXz({text})},
      {"xz streams", fncXz({head, tail})},
      {"xz stream and padding", fncXz({text}) + std::string(8, '\0')},
      {"xz claiming the dictionary of xz -9", fncXzDictionary(text, 28)},
      {"zstd", fncZstd({text})},
      {"zstd frames", fncZstd({head, tail})},
      {"zstd frame and a skippable frame", fncZstd({text}) + std::string("\x50\x2a\x4d\x18\x02\0\0\0ab", 10)},
      {"zstd window at the limit", fncZstdWindow(text, 27)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeRecord compressed = fncMerge(c.bytes);
    fncExpectSameRun(compressed, plain);
    EXPECT_EQ(compressed.run.err, "");
  }
}

// A name is only a name: "-" is that file, not standard input.
TEST(CompressedInput, FileNamedDashIsThatFile) {
  const std::string text = fncSecondFile();
  const MergeRecord plain = fncMerge(text, "-");
  ASSERT_EQ(plain.run.status, 0);
  fncExpectSameRun(fncMerge(fncGzip({text}), "-"), plain);
  fncExpectSameRun(fncMerge(fncXz({text}), "-"), plain);
  fncExpectSameRun(fncMerge(fncZstd({text}), "-"), plain);
}

// Decompressed up to the damage, the file reads as a plain file cut there:
// the same console, merged file and libxml2 report, after one line that
// names the damage. The step fails.
TEST(CompressedInput, DamagedStreamReadsAsTheFileCutThere) {
  const std::string text = fncSecondFile();
  const std::string gzip = fncGzip({text}, 1000);
  const std::string xz = fncXz({text});
  const std::string zstd = fncZstd({text.substr(0, 70000), text.substr(70000)});
  // The second frame's magic number spoilt.
  std::string zstdCorrupt = zstd;
  const std::size_t second = fncZstd({text.substr(0, 70000)}).size();
  zstdCorrupt[second] = static_cast<char>(zstdCorrupt[second] ^ 0x55);
  struct {
    const char* name;
    std::string bytes;
    std::string decompressed;  // what the libraries give before the damage
    const char* line;
  } cases[] = {
      {"gzip cut in half", gzip.substr(0, gzip.size() / 2), fncGunzip(gzip.substr(0, gzip.size() / 2)),
       "cmtjoin: second.gz: compressed data is cut short\n"},
      {"xz cut in half", xz.substr(0, xz.size() / 2), fncUnxz(xz.substr(0, xz.size() / 2)),
       "cmtjoin: second.gz: compressed data is cut short\n"},
      {"zstd cut in half", zstd.substr(0, zstd.size() / 2), fncUnzstd(zstd.substr(0, zstd.size() / 2)),
       "cmtjoin: second.gz: compressed data is cut short\n"},
      {"zstd corrupt in its second frame", zstdCorrupt, fncUnzstd(zstdCorrupt),
       "cmtjoin: second.gz: compressed data is corrupt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.decompressed.size(), 1000u);
    ASSERT_LT(c.decompressed.size(), text.size());
    ASSERT_EQ(text.compare(0, c.decompressed.size(), c.decompressed), 0);
    const MergeRecord cut = fncMerge(c.decompressed);
    ASSERT_EQ(cut.run.status, 1);
    ASSERT_NE(cut.run.out.find("error fncXml2Db.\n"), std::string::npos);
    const MergeRecord damaged = fncMerge(c.bytes);
    fncExpectSameRun(damaged, cut);
    EXPECT_EQ(damaged.run.err, c.line + cut.run.err);
  }
}

// The whole document came through, but a damaged check or index fails the
// step all the same; no chat is lost, and libxml2 has nothing to report.
TEST(CompressedInput, DamageAfterTheDocumentFailsTheStep) {
  const std::string text = fncSecondFile();
  std::string gzip = fncGzip({text});
  gzip[gzip.size() - 6] = static_cast<char>(gzip[gzip.size() - 6] ^ 0x55);  // the CRC of the data
  std::string xz = fncXz({text});
  xz[xz.size() - 6] = static_cast<char>(xz[xz.size() - 6] ^ 0x55);  // the stream footer
  std::string zstd = fncZstd({text});
  zstd.back() = static_cast<char>(zstd.back() ^ 0x55);  // the content checksum
  // After a frame, bytes that are no frame are a broken stream, as the zstd
  // tool reads them.
  const std::string zstdTrailing = fncZstd({text}) + "not a frame";
  std::string expectedOut = fncMerge(text).run.out;
  expectedOut.insert(expectedOut.find("addtime:"), "error fncXml2Db.\n");
  const std::string plainMerged = fncMerge(text).merged;
  for (const std::string& bytes : {gzip, xz, zstd, zstdTrailing}) {
    const MergeRecord damaged = fncMerge(bytes);
    EXPECT_EQ(damaged.run.status, 1);
    EXPECT_EQ(damaged.run.out, expectedOut);
    EXPECT_EQ(damaged.merged, plainMerged);
    EXPECT_EQ(damaged.run.err, "cmtjoin: second.gz: compressed data is corrupt\n");
  }
}

// A header that asks for more memory than the decoders allow (xz: 256 MiB,
// zstd: a 128 MiB window) is refused before anything is set aside: nothing
// is decompressed and the step fails with one line that says why.
TEST(CompressedInput, HeaderAskingForTooMuchMemoryFailsTheStep) {
  const std::string text = fncSecondFile();
  const MergeRecord empty = fncMerge("");
  ASSERT_EQ(empty.run.status, 1);
  struct {
    const char* name;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"xz claiming a 4 GiB dictionary", fncXzDictionary(text, 40),
       "cmtjoin: second.gz: compressed data needs more than 256 MiB of memory to decompress\n"},
      {"zstd window of 256 MiB", fncZstdWindow(text, 28),
       "cmtjoin: second.gz: compressed data needs more than 128 MiB of memory to decompress\n"},
      {"zstd window of 2 GiB", fncZstdWindow(text, 31),
       "cmtjoin: second.gz: compressed data needs more than 128 MiB of memory to decompress\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeRecord refused = fncMerge(c.bytes);
    fncExpectSameRun(refused, empty);
    EXPECT_EQ(refused.run.err, c.line + empty.run.err);
  }
}

// The merged file of kBase and `second` written as `output`, decompressed
// with the library its name names.
std::string fncDecompressed(const std::string& bytes, const std::string& output) {
  auto endsWith = [&output](const char* suffix) {
    const std::string tail(suffix);
    return output.size() >= tail.size() && output.compare(output.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".gz")) return fncGunzip(bytes);
  if (endsWith(".xz")) return fncUnxz(bytes);
  if (endsWith(".zst")) return fncUnzstd(bytes);
  return bytes;
}

MergeRecord fncMergeTo(const std::string& dir, const std::vector<std::string>& args) {
  MergeRecord result;
  result.run = fncRunTool(args, dir);
  result.run.out = fncMaskTimes(result.run.out);
  return result;
}

// Compressed as named, with the header and check each format was given;
// any other name (upper case, a suffix in the middle) is written plain.
TEST(CompressedOutput, DecompressesToThePlainFile) {
  const std::string dir = fncTempDir();
  fncWriteFile(dir + "/base.xml", kBase);
  fncWriteFile(dir + "/second.xml", fncSecondFile());
  const MergeRecord plain = fncMergeTo(dir, {"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml"});
  ASSERT_EQ(plain.run.status, 0);
  const std::string merged = fncReadFile(dir + "/merged.xml");
  struct {
    const char* name;
    std::string header;  // the bytes the file begins with
  } cases[] = {
      // No name, a zero time, the Unix system byte.
      {"out.xml.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)},
      // The stream flags name CRC64.
      {"out.xml.xz", std::string("\xfd\x37\x7a\x58\x5a\x00\x00\x04", 8)},
      // The frame header has the content checksum flag and no content size.
      {"out.xml.zst", std::string("\x28\xb5\x2f\xfd\x04", 5)},
      {".zst", std::string("\x28\xb5\x2f\xfd\x04", 5)},
      {"out.xml.GZ", "<?xml"},
      {"out.gz.xml", "<?xml"},
      {"out.xml.zstd", "<?xml"},
      {"out.xml.xz~", "<?xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeRecord run = fncMergeTo(dir, {"-i1", "base.xml", "-i2", "second.xml", "-o", c.name});
    std::string expectedOut = plain.run.out;
    for (std::size_t at = 0; (at = expectedOut.find("merged.xml", at)) != std::string::npos;) {
      expectedOut.replace(at, 10, c.name);
    }
    EXPECT_EQ(run.run.status, 0);
    EXPECT_EQ(run.run.out, expectedOut);
    EXPECT_EQ(run.run.err, plain.run.err);
    const std::string bytes = fncReadFile(dir + "/" + c.name);
    EXPECT_EQ(bytes.compare(0, c.header.size(), c.header), 0);
    EXPECT_EQ(fncDecompressed(bytes, c.name), merged);
    // The same bytes again, and on one processor.
    EXPECT_EQ(fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "again"}, dir).status, 0);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::string copy = std::string("one-cpu-") + (c.name[0] == '.' ? "x" : "") + c.name;
    const int status = fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", copy}, dir).status;
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fncReadFile(dir + "/" + copy), bytes);
  }
}

// An archive kept compressed is updated in place and stays compressed; a
// compressed second input merges into it as its plain form would.
TEST(CompressedOutput, ArchiveUpdatedInPlace) {
  const std::string dir = fncTempDir();
  const std::string text = fncSecondFile();
  fncWriteFile(dir + "/base.xml", kBase);
  fncWriteFile(dir + "/second.xml", text);
  ASSERT_EQ(fncRunTool({"-i1", "base.xml", "-i2", "second.xml", "-o", "merged.xml"}, dir).status, 0);
  const std::string merged = fncReadFile(dir + "/merged.xml");
  struct {
    const char* name;
    std::string base;
    std::string second;
  } cases[] = {
      {"a.xml.gz", fncGzip({kBase}), fncZstd({text})},
      {"a.xml.xz", fncXz({kBase}), fncGzip({text})},
      {"a.xml.zst", fncZstd({kBase}), fncXz({text})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fncWriteFile(dir + "/" + c.name, c.base);
    fncWriteFile(dir + "/new", c.second);
    const ToolRunRecord run = fncRunTool({"-i1", c.name, "-i2", "new", "-o", c.name}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fncDecompressed(fncReadFile(dir + "/" + c.name), c.name), merged);
  }
}

std::set<std::string> fncNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A small file system of its own, seen by this test process and the runs it
// starts only. False where the test may not mount one (not root).
bool fncMountSmallDisk(const std::string& folder) {
  std::filesystem::create_directory(folder);
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Fills the disk that holds `folder` to its last byte.
void fncFillDisk(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  close(fd);
}

// A disk that is full when the merged file is written: a compressed output
// fails as a plain one does, with the same messages (libxml2's lines, then
// the writer call that met the full disk), and exit status 1; the old file
// keeps its bytes and no temporary file is left. A large merge fills the
// disk while the stream is still going.
TEST(CompressedOutput, FullDiskLeavesTheOldFile) {
  const std::string dir = fncTempDir();
  const std::string disk = dir + "/disk";
  if (!fncMountSmallDisk(disk)) GTEST_SKIP() << "no file system of its own: " << std::strerror(errno);
  fncWriteFile(dir + "/base.xml", kBase);
  fncWriteFile(dir + "/second.xml", fncSecondFile());
  const char* const kOld = "the archive before the run\n";
  for (const char* name : {"a.xml", "a.xml.gz", "a.xml.xz", "a.xml.zst"}) fncWriteFile(disk + "/" + name, kOld);
  fncFillDisk(disk);
  const std::set<std::string> before = fncNames(disk);
  for (const char* second : {"base.xml", "second.xml"}) {
    SCOPED_TRACE(second);
    MergeRecord plain;
    for (const char* name : {"a.xml", "a.xml.gz", "a.xml.xz", "a.xml.zst"}) {
      SCOPED_TRACE(name);
      const std::string output = std::string("disk/") + name;
      MergeRecord run = fncMergeTo(dir, {"-i1", "base.xml", "-i2", second, "-o", output});
      EXPECT_EQ(run.run.status, 1);
      EXPECT_EQ(run.run.err.rfind("I/O error : No space left on device\n", 0), 0u) << run.run.err;
      EXPECT_NE(run.run.out.find("ERR: XmlWriter"), std::string::npos) << run.run.out;
      EXPECT_EQ(fncReadFile(disk + "/" + name), kOld);
      EXPECT_EQ(fncNames(disk), before);
      if (plain.run.status < 0) {
        plain = run;
      } else if (std::string(second) == "base.xml") {
        // The plain file too is held until its end: the same moment.
        for (std::size_t at = 0; (at = run.run.out.find(output, at)) != std::string::npos;) {
          run.run.out.replace(at, output.size(), "disk/a.xml");
        }
        EXPECT_EQ(run.run.out, plain.run.out);
        EXPECT_EQ(run.run.err, plain.run.err);
      }
    }
  }
  umount(disk.c_str());
}

}  // namespace
