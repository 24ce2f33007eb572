// Micro-benchmarks of the tool's hot paths: the bounded conversion, one row
// stored, one chat read from XML, one row written. They show where a change
// of the per-chat cost comes from; bench/run shows the whole-run figures.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

#include "cli/run_settings.h"
#include "reader/filters.h"
#include "reader/node.h"
#include "reader/sax.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"
#include "text/convert.h"
#include "writer/writer.h"

namespace {

const char* const kShortComment = "すげ～ｗｗｗこれは伸びる！";
const int kRowsPerDocument = 10000;

std::string fncLongComment() {
  std::string text;
  while (text.size() < 3000) text += "弾幕職人乙ｗｗｗ <3 &amp; なにこれすごい ";
  return text;
}

char buffer[65535];

void BM_ConvertShort(benchmark::State& state) {
  for (auto _ : state) {
    fncConvert(kShortComment, buffer, 65535, "UTF-8", "UTF-8");
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ConvertShort);

void BM_ConvertLong(benchmark::State& state) {
  const std::string text = fncLongComment();
  for (auto _ : state) {
    fncConvert(text.c_str(), buffer, 65535, "UTF-8", "UTF-8");
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConvertLong);

// The rejection filters' conversion, taken only when a list is given.
void BM_ConvertShortToCp932(benchmark::State& state) {
  for (auto _ : state) {
    fncConvert(kShortComment, buffer, 65535, "UTF-8", "CP932");
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ConvertShortToCp932);

ChatRecord fncSampleChat() {
  ChatRecord chat;
  chat.date = 1302222847;
  chat.vpos = 4543;
  chat.thread = "1302222473";
  chat.command = "184";
  chat.user_id = "NlG34fsqHCDk3fY82IRXNthPj64";
  chat.comment = kShortComment;
  return chat;
}

// One comment row stored into a growing table, inside one transaction.
void BM_InsertChat(benchmark::State& state) {
  fncDbCreateTables();
  fncDbBegin();
  ChatRecord chat = fncSampleChat();
  for (auto _ : state) {
    ++chat.no;
    benchmark::DoNotOptimize(fncDbInsertChat(chat));
  }
  fncDbCommit();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertChat);

std::string fncDocument() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet><thread resultcode=\"0\" "
      "thread=\"1302222473\" last_res=\"10000\" ticket=\"0x581a3600\"/><view_counter video=\"1\"/>";
  for (int no = 1; no <= kRowsPerDocument; ++no) {
    xml += "<chat thread=\"1302222473\" no=\"" + std::to_string(no) +
           "\" vpos=\"4543\" date=\"" + std::to_string(1302222847 + 7 * no) +
           "\" date_usec=\"123456\" mail=\"184\" user_id=\"NlG34fsqHCDk3fY82IRXNthPj64\" "
           "premium=\"1\" anonymity=\"1\">" +
           kShortComment + "</chat>";
  }
  return xml + "</packet>";
}

// One pass of the node handler over `xml` into empty tables, in one
// transaction; only the reading is timed.
void fncReadDocument(benchmark::State& state, const std::string& xml, const ReadSettingsRecord& settings) {
  state.PauseTiming();
  fncDbCreateTables();
  fncDbBegin();
  state.ResumeTiming();
  const PlanInputRecord file;
  const auto parse = std::make_unique<ParseRecord>();
  fncParseBegin(*parse, file, settings);
  SaxParseRecord sax;
  sax.parse = parse.get();
  fncSaxCreate(sax, nullptr, 0, "bench.xml", XML_PARSE_NOENT);
  xmlParseChunk(sax.ctxt, xml.data(), static_cast<int>(xml.size()), 1);
  fncSaxFree(sax);
  state.PauseTiming();
  fncDbCommit();
  state.ResumeTiming();
}

// One chat read: parsed, converted and stored, on an empty table each pass.
void BM_ReadChat(benchmark::State& state) {
  ReadSettingsRecord settings;
  settings.messagelevel = 0;
  const std::string xml = fncDocument();
  for (auto _ : state) fncReadDocument(state, xml, settings);
  state.SetItemsProcessed(state.iterations() * kRowsPerDocument);
}
BENCHMARK(BM_ReadChat)->Unit(benchmark::kMillisecond);

// 200,000 chats of distinct users read against range(0) -ni entries, none
// of them matching: the ids are looked up in a set, so 50,000 entries cost
// about what none do instead of multiplying the reading time.
void BM_ReadChatsAgainstIds(benchmark::State& state) {
  const int chats = 200000;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet>";
  for (int no = 1; no <= chats; ++no) {
    xml += "<chat no=\"" + std::to_string(no) + "\" date=\"" + std::to_string(1302222847 + no) +
           "\" user_id=\"user" + std::to_string(no) + "\">" + kShortComment + "</chat>";
  }
  xml += "</packet>";
  ReadSettingsRecord settings;
  settings.messagelevel = 0;
  for (int id = 0; id < state.range(0); ++id) settings.ngid.push_back("banned" + std::to_string(id));
  fncFiltersPrepare(settings.ngid, settings.ngcomment);
  for (auto _ : state) fncReadDocument(state, xml, settings);
  fncFiltersPrepare({}, {});
  state.SetItemsProcessed(state.iterations() * chats);
}
BENCHMARK(BM_ReadChatsAgainstIds)->Arg(0)->Arg(50000)->Unit(benchmark::kMillisecond);

// One row written: fetched in date order, converted and written as XML.
void BM_WriteChat(benchmark::State& state) {
  fncDbCreateTables();
  fncDbBegin();
  HeadRecord head;
  head.thread = "1302222473";
  fncDbInsertHead(head);
  ChatRecord chat = fncSampleChat();
  for (int no = 1; no <= kRowsPerDocument; ++no) {
    chat.no = no;
    chat.date = 1302222847 + (no * 7919) % kRowsPerDocument;
    fncDbInsertChat(chat);
  }
  fncDbCommit();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fncDb2Xml("/dev/null", 0, 0, "date", ""));
  }
  state.SetItemsProcessed(state.iterations() * kRowsPerDocument);
}
BENCHMARK(BM_WriteChat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
