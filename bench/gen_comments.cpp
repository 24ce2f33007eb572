// Writes a seeded comment file shaped like a real capture, for the benchmarks.
// Each chat is a pure function of (seed, number), so two files whose number
// ranges overlap share those chats byte for byte, as two fetches of one thread do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "usage: gen_comments CHATS FIRST_NO SEED OUTFILE\n"
    "  writes CHATS chats numbered from FIRST_NO; the same SEED gives the same\n"
    "  chat for the same number in every file\n";

const std::uint32_t kThread = 1302222473;
const std::uint32_t kFirstDate = 1302222847;
const int kVideoLength = 36000;  // hundredths of a second: a six-minute video

// Comment fragments, most of them Japanese, a few with characters that the
// XML writer must escape; a comment is a run of fragments cut to its length.
const char* const kFragments[] = {
    "すごい", "かわいい", "ｗｗｗ", "草", "きたああああ", "８８８８８８", "神", "これは伸びる",
    "なにこれ", "初見です", "うぽつ", "ここすき", "歌うま", "わこつ", "おつ", "えっ", "！？",
    "お前らｗ", "www", "88888", "弾幕", "職人乙", "うますぎる", "鳥肌", "泣いた", "ｷﾀ━(ﾟ∀ﾟ)━!",
    "←", "今北産業", "もう一回", "ﾌﾟｯ", "懐かしい", "吹いたｗ", "これ好き", "天才か", "すげえ",
    "中毒になる", "時報", "コメント", "ニコニコ", "動画", "再生", "東京", "大阪", "最高",
    "&lt;3", "&amp;", "&gt;_&lt;", "\"", "'", "!?", "lol", "GJ", "2525", "ok",
};
const int kFragmentCount = sizeof kFragments / sizeof kFragments[0];

const char* const kMails[] = {
    "184", "184", "184", "184 shita red", "naka medium 184", "ue 184", "184 big", "#fcb9b1 184",
    "@7", "shita", "184 small white", "red",
};
const int kMailCount = sizeof kMails / sizeof kMails[0];

const char kIdLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

struct RandomRecord {
  std::uint64_t state;
};

// splitmix64: a good stream from any seed, cheap enough for millions of chats.
std::uint64_t fncNext(RandomRecord& random) {
  std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint32_t fncBelow(RandomRecord& random, std::uint32_t bound) {
  return static_cast<std::uint32_t>(fncNext(random) % bound);
}

// Bytes of the UTF-8 character that starts with `lead` (escapes count as one).
int fncCharBytes(const char* at) {
  const auto lead = static_cast<unsigned char>(*at);
  if (lead == '&') return static_cast<int>(std::strchr(at, ';') - at) + 1;
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// A comment of 3 to 40 characters, short ones far more common than long.
void fncCommentText(RandomRecord& random, std::string& out) {
  const std::uint32_t a = fncBelow(random, 38);
  const std::uint32_t b = fncBelow(random, 38);
  int wanted = 3 + static_cast<int>(a < b ? a : b);
  while (wanted > 0) {
    for (const char* at = kFragments[fncBelow(random, kFragmentCount)]; *at != '\0' && wanted > 0;
         --wanted) {
      const int bytes = fncCharBytes(at);
      out.append(at, static_cast<std::size_t>(bytes));
      at += bytes;
    }
  }
}

// A 27-character user id, the same for the same user number.
void fncUserId(std::uint64_t seed, std::uint32_t user, std::string& out) {
  RandomRecord random{seed ^ (0xA5A5A5A5ULL * (user + 1))};
  for (int i = 0; i < 27; ++i) out += kIdLetters[fncBelow(random, 64)];
}

void fncChat(std::uint64_t seed, std::uint32_t no, std::string& out) {
  RandomRecord random{seed * 0x100000001B3ULL + no};
  char numbers[160];
  const std::uint32_t date = kFirstDate + no * 7 + fncBelow(random, 7);
  std::snprintf(numbers, sizeof numbers,
                "<chat thread=\"%u\" no=\"%u\" vpos=\"%u\" date=\"%u\" date_usec=\"%u\"", kThread,
                no, fncBelow(random, kVideoLength), date, fncBelow(random, 1000000));
  out += numbers;
  const std::uint32_t kind = fncBelow(random, 100);
  if (kind < 85) {
    out += " mail=\"";
    out += kMails[fncBelow(random, kMailCount)];
    out += '"';
  }
  out += " user_id=\"";
  // Users join as the thread grows; the choice depends on the number only,
  // so a chat looks the same in every file that holds it.
  fncUserId(seed, fncBelow(random, no / 8 + 1), out);
  out += '"';
  if (kind % 3 == 0) out += " premium=\"1\"";
  if (kind < 70) out += " anonymity=\"1\"";
  out += '>';
  fncCommentText(random, out);
  out += "</chat>";
}

bool fncNumber(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long chats = 0;
  unsigned long long first = 0;
  unsigned long long seed = 0;
  if (argc != 5 || !fncNumber(argv[1], chats) || !fncNumber(argv[2], first) ||
      !fncNumber(argv[3], seed)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[4], "wb");
  if (file == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  const std::uint64_t last = first + chats - 1;
  std::string out;
  char head[400];
  std::snprintf(head, sizeof head,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet><thread resultcode=\"0\" "
                "thread=\"%u\" last_res=\"%llu\" ticket=\"0x581a3600\" revision=\"1\" "
                "server_time=\"1332577322\"/><view_counter video=\"%llu\" id=\"sm14097905\" "
                "mylist=\"507\"/>",
                kThread, static_cast<unsigned long long>(last), chats * 3);
  out += head;
  for (std::uint64_t no = first; no <= last; ++no) {
    fncChat(seed, static_cast<std::uint32_t>(no), out);
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), file);
      out.clear();
    }
  }
  out += "</packet>";
  std::fwrite(out.data(), 1, out.size(), file);
  if (std::fclose(file) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
