// The parse's rows on their way to the store's thread: each row is packed
// into the batch's bytes, its numbers and then its texts, and the store's
// thread unpacks it and hands it to the same insert function as a parse on
// one thread would.
#include "reader/batch.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/cores.h"
#include "platform/fault.h"
#include "platform/pipeline.h"
#include "store/tables.h"

namespace {

// At most kBatches of kBatchRows rows are in flight for each parse. The
// first input's first batch holds kFirstBatchRows and each next one twice as
// many: the store's thread starts soon after the parse does, and a short
// file, which fills few batches, is stored while it is read and not after.
// A later input is parsed while an earlier one is stored, so its batches are
// large from the first: small ones would fill its room after a few hundred
// rows, and a short file would wait there for its step instead of being
// read whole ahead of it. Long files want the
// large batches: with batches of 256 rows the hand-overs, each waking the
// other thread, made a run of two 500,000-chat files a tenth slower. The
// rows in flight count in the peak memory beside the store: batches of 1024
// rows, or four of 512, cost up to a megabyte more at the peak and were no
// faster once the store's gang took them.
constexpr int kBatches = 3;
constexpr std::size_t kBatchRows = 512;
constexpr std::size_t kFirstBatchRows = 32;

// A parse ahead of the one being stored may run further, while the batches
// waiting over all parses take less room than kWaitingBytes: the store
// keeps up with a parse, so the step of a large input, parsed in the time
// an earlier step took, costs little more than storing its rows. The
// waiting rows fit beside the store of the earlier inputs below the peak
// that the last step reaches, and their room goes back to the system as
// they are stored. A pool holds batches enough to fill that room with
// batches of 64 KB, 512 short chats; where rows are shorter still, the pool
// is the bound. Keep-all's rows carry every attribute and the identity, so
// the same chats ahead take half as much room again; its store, larger
// than its file, has that room beside it at its peak. A parse ahead by less
// left keep-all's last step twice as long as the default mode's.
constexpr std::size_t kWaitingBytes = 32u << 20;
constexpr std::size_t kKeepWaitingBytes = 48u << 20;
constexpr std::size_t kPoolBatchBytes = 64u << 10;
std::size_t waitingRoom = kWaitingBytes;  // of the run of parses
constexpr int kTrimEvery = 2;  // batches whose room was given up between two trims

// The parses running at once, at most. The store's thread takes the rows
// of one input at a time and a parse costs about what storing costs, so
// beyond a few the parses ahead would only wait for room.
constexpr int kMostParses = 3;

enum RowKind { kRowHead, kRowChat, kRowKeepChat, kRowKeepHead };

// A row holds one record of its kind (a keep-all chat: `chat` and `keep`).
// The records are plain values, so assigning one makes it the one held.
struct RowRecord {
  RowRecord() : chat() {}
  RowKind kind = kRowChat;
  union {
    ChatRecord chat;
    HeadRecord head;
    KeepHeadRecord keepHead;
  };
  KeepChatRecord keep;
  std::size_t at = 0;  // where its texts start in the batch's bytes
};
static_assert(std::is_trivially_copyable_v<ChatRecord> && std::is_trivially_copyable_v<HeadRecord> &&
                  std::is_trivially_copyable_v<KeepHeadRecord> && std::is_trivially_copyable_v<KeepChatRecord>,
              "a row's records are held in a union and packed as plain bytes");

// A row packed in a batch's bytes begins with this: its kind, and its size
// with its numbers and its texts.
struct PackedRowRecord {
  std::uint32_t size;
  RowKind kind;
};

// What a thread printed before a row (a message of the parse), or while
// storing it (a row writer's failure), by row.
struct HeldTextRecord {
  std::size_t row = 0;
  ConsoleCaptureRecord text;
};

// The rows waiting in the pools count in the peak memory beside the store,
// so they are packed one after another in `bytes`: kept as row records,
// each with room for a keep-all chat's record and a console text, the
// default mode's chats took twice the room.
struct RowBatchRecord : PipeBatchRecord {
  std::string bytes;
  std::size_t count = 0;
  std::size_t limit = kFirstBatchRows;  // passed on once this many rows are in it
  std::vector<HeldTextRecord> before;   // the console texts printed before its rows
  std::size_t counted = 0;              // the room it was counted with while it waits
  std::size_t slot = 0;                 // the pool it belongs to
};

// The batches passed on and not yet stored, by pool, and the parse being
// stored; a parse ahead waits here while too many wait.
struct WaitingRecord {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> batches;        // by pool
  std::vector<std::size_t> bytes;  // their room, by pool
  std::size_t total = 0;           // the room of all
  std::size_t storing = 0;         // the parse fncStoreParsed stores
  bool ending = false;             // the parses are being given up
  int released = 0;                // rooms given up since the last trim; the store's thread's alone
};
WaitingRecord waiting;
thread_local std::size_t parseIndex = 0;  // on a parse's thread: its number

// On the parse's thread, before a full batch goes: waits while the parse
// being stored has its pool's bound of batches waiting, or a parse ahead of
// it finds the room of those waiting over all too large. A parse given up
// is told so by its pipeline alone, which wakes no one here: the wait looks
// again every few milliseconds.
void fncAwaitRoom(RowBatchRecord& batch) {
  const std::size_t slot = batch.slot;
  const auto roomy = [slot] {
    if (waiting.ending || fncPipeAbandoned()) return true;
    if (parseIndex == waiting.storing) return waiting.batches[slot] < kBatches;
    return waiting.total < waitingRoom;
  };
  std::unique_lock<std::mutex> guard(waiting.lock);
  while (!roomy()) waiting.changed.wait_for(guard, std::chrono::milliseconds(5));
  batch.counted = batch.bytes.capacity();
  ++waiting.batches[slot];
  waiting.bytes[slot] += batch.counted;
  waiting.total += batch.counted;
}

// Parse `k` is being stored, or given up, from now on: the parses ahead of
// it count their batches against the others.
void fncStoringParse(std::size_t k) {
  {
    const std::lock_guard<std::mutex> guard(waiting.lock);
    waiting.storing = k;
  }
  waiting.changed.notify_all();
}

// The parse of pool `slot` has been drained: its batches taken back unrun
// no longer wait.
void fncPoolDrained(std::size_t slot) {
  {
    const std::lock_guard<std::mutex> guard(waiting.lock);
    waiting.total -= waiting.bytes[slot];
    waiting.bytes[slot] = 0;
    waiting.batches[slot] = 0;
  }
  waiting.changed.notify_all();
}

// Freed rooms go back to the system: the C library would keep them for the
// arena they came from, while the parses still running and the writing step
// allocate on threads of their own and would not take them.
void fncGiveBackFreed() { malloc_trim(0); }

// On the store's thread, once a batch has been stored: its room is given
// up where more of its parse's batches wait, as the parse then ran ahead.
void fncBatchStored(RowBatchRecord& batch) {
  bool release = false;
  {
    const std::lock_guard<std::mutex> guard(waiting.lock);
    // The last batch of a parse is handed over without waiting for room.
    if (batch.counted != 0) {
      --waiting.batches[batch.slot];
      waiting.bytes[batch.slot] -= batch.counted;
      waiting.total -= batch.counted;
      batch.counted = 0;
    }
    release = waiting.batches[batch.slot] >= kBatches;
  }
  waiting.changed.notify_all();
  if (!release) return;
  std::string().swap(batch.bytes);
  std::vector<HeldTextRecord>().swap(batch.before);
  if (++waiting.released < kTrimEvery) return;
  waiting.released = 0;
  fncGiveBackFreed();
}

// Every text of the row's record in one fixed order, with its length: -1
// for a text, which ends at its NUL. A row has at most kMostTexts.
constexpr std::size_t kMostTexts = 7;
template <typename Visit>
void fncEachText(RowRecord& row, Visit visit) {
  switch (row.kind) {
    case kRowHead:
      visit(row.head.vid, -1);
      visit(row.head.xmlcomment, -1);
      visit(row.head.thread, -1);
      break;
    case kRowKeepChat:
      visit(row.keep.identity, row.keep.identityLength);
      visit(row.keep.attrs, row.keep.attrsLength);
      [[fallthrough]];
    case kRowChat:
      visit(row.chat.vid, -1);
      visit(row.chat.thread, -1);
      visit(row.chat.command, -1);
      visit(row.chat.user_id, -1);
      visit(row.chat.comment, -1);
      break;
    case kRowKeepHead:
      visit(row.keepHead.name, -1);
      visit(row.keepHead.attrs, row.keepHead.attrsLength);
      visit(row.keepHead.text, -1);
      visit(row.keepHead.thread, -1);
      visit(row.keepHead.fork, -1);
      break;
  }
}

// A chat's numbers, packed without the pointers to its texts, which come
// after them: most rows are chats, and the pointers took a third of them.
struct PackedChatRecord {
  std::int32_t fileno, no, date, vpos, ngflag, lasttime;
};
struct PackedKeepRecord {
  std::int32_t identityLength, attrsLength, flags;
};

PackedChatRecord fncChatNumbers(const ChatRecord& chat) {
  return {chat.fileno, chat.no, chat.date, chat.vpos, chat.ngflag, chat.lasttime};
}

void fncSetChatNumbers(const PackedChatRecord& numbers, ChatRecord& chat) {
  chat.fileno = numbers.fileno;
  chat.no = numbers.no;
  chat.date = numbers.date;
  chat.vpos = numbers.vpos;
  chat.ngflag = numbers.ngflag;
  chat.lasttime = numbers.lasttime;
}

template <typename Packed>
char* fncPutPacked(char* out, const Packed& packed) {
  std::memcpy(out, &packed, sizeof packed);
  return out + sizeof packed;
}

template <typename Packed>
Packed fncReadPacked(const std::string& bytes, std::size_t& at) {
  Packed packed;
  std::memcpy(&packed, bytes.data() + at, sizeof packed);
  at += sizeof packed;
  return packed;
}

// The room the numbers of any row take at most.
constexpr std::size_t kMostNumbers =
    std::max({sizeof(HeadRecord), sizeof(PackedChatRecord) + sizeof(PackedKeepRecord), sizeof(KeepHeadRecord)});

// The row's numbers at `out`: a chat's as above; the rare header rows'
// whole records. Returns their end.
char* fncPackNumbers(const RowRecord& row, char* out) {
  switch (row.kind) {
    case kRowHead: return fncPutPacked(out, row.head);
    case kRowChat: return fncPutPacked(out, fncChatNumbers(row.chat));
    case kRowKeepChat:
      out = fncPutPacked(out, fncChatNumbers(row.chat));
      return fncPutPacked(out, PackedKeepRecord{row.keep.identityLength, row.keep.attrsLength, row.keep.flags});
    case kRowKeepHead: return fncPutPacked(out, row.keepHead);
  }
  return out;
}

// The numbers packed at `at` into the row of its kind; `at` moves past them.
void fncUnpackNumbers(const std::string& bytes, std::size_t& at, RowRecord& row) {
  switch (row.kind) {
    case kRowHead: row.head = fncReadPacked<HeadRecord>(bytes, at); break;
    case kRowChat:
      row.chat = ChatRecord();
      fncSetChatNumbers(fncReadPacked<PackedChatRecord>(bytes, at), row.chat);
      break;
    case kRowKeepChat: {
      row.chat = ChatRecord();
      fncSetChatNumbers(fncReadPacked<PackedChatRecord>(bytes, at), row.chat);
      const auto keep = fncReadPacked<PackedKeepRecord>(bytes, at);
      row.keep.identityLength = keep.identityLength;
      row.keep.attrsLength = keep.attrsLength;
      row.keep.flags = keep.flags;
      break;
    }
    case kRowKeepHead: row.keepHead = fncReadPacked<KeepHeadRecord>(bytes, at); break;
  }
}

// The row being filled on this parse's thread, before it is packed.
thread_local RowRecord filling;

// The row the parse fills next, taking over the console text printed
// before it.
RowRecord& fncNextRow(RowBatchRecord& batch, RowKind kind) {
  if (!batch.console.runs.empty()) {
    batch.before.push_back(HeldTextRecord{batch.count, ConsoleCaptureRecord()});
    batch.before.back().text.runs.swap(batch.console.runs);
  }
  ++batch.count;
  filling.kind = kind;
  return filling;
}

// The bytes of a parse's last full batch: the next one gets that room at
// once, where growing it by doubling would leave up to half of it unused
// while it waits.
thread_local std::size_t lastBatchBytes = 0;

void fncEmptyBatch(RowBatchRecord& batch, std::size_t limit) {
  batch.count = 0;
  batch.limit = limit;
  batch.bytes.clear();
  batch.bytes.reserve(lastBatchBytes + lastBatchBytes / 16);
  batch.before.clear();
  batch.counted = 0;
}

// Packs the row at the batch's end; once the batch is full, it goes to the
// store's thread and the rows that follow fill the next one. The row is
// measured first and its room made at once: appending its pieces one by
// one was the dearest part of the parse's own work.
void fncKeepRow(RowBatchRecord& batch, RowRecord& row) {
  char numbers[kMostNumbers];
  const auto numbersSize = static_cast<std::size_t>(fncPackNumbers(row, numbers) - numbers);
  std::size_t lengths[kMostTexts];
  std::size_t texts = 0;
  std::size_t size = sizeof(PackedRowRecord) + numbersSize;
  fncEachText(row, [&](const char*& text, int length) {
    lengths[texts] = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    size += lengths[texts++] + 1;
  });
  const std::size_t at = batch.bytes.size();
  batch.bytes.resize(at + size);
  char* out = fncPutPacked(&batch.bytes[at], PackedRowRecord{static_cast<std::uint32_t>(size), row.kind});
  std::memcpy(out, numbers, numbersSize);
  out += numbersSize;
  texts = 0;
  fncEachText(row, [&](const char*& text, int) {
    std::memcpy(out, text, lengths[texts]);
    out += lengths[texts++];
    *out++ = '\0';
  });
  if (batch.count < batch.limit) return;
  const std::size_t limit = std::min(batch.limit * 2, kBatchRows);
  if (limit == batch.limit) lastBatchBytes = batch.bytes.size();
  fncAwaitRoom(batch);
  fncEmptyBatch(*static_cast<RowBatchRecord*>(fncPipePass()), limit);
}

// Points the row's texts at their copies in the batch's bytes.
void fncFindTexts(RowRecord& row, const std::string& bytes) {
  const char* next = bytes.data() + row.at;
  fncEachText(row, [&next](const char*& text, int length) {
    text = next;
    next += (length < 0 ? std::strlen(next) : static_cast<std::size_t>(length)) + 1;
  });
}

// The row packed at `at` into `row`, whose texts are still to be found from
// `row.at` on; returns where the next row is packed.
std::size_t fncUnpackRow(const std::string& bytes, std::size_t at, RowRecord& row) {
  PackedRowRecord packed;
  std::memcpy(&packed, bytes.data() + at, sizeof packed);
  row.kind = packed.kind;
  std::size_t next = at + sizeof packed;
  fncUnpackNumbers(bytes, next, row);
  row.at = next;
  return at + packed.size;
}

// Prints what was printed before row `i` of the batch, where `next` is the
// first text of its `before` not yet printed.
void fncReplayBefore(RowBatchRecord& rows, std::size_t i, std::size_t& next) {
  if (next < rows.before.size() && rows.before[next].row == i) fncConsoleReplay(rows.before[next++].text);
}

void fncRunRow(RowRecord& row, const std::string& bytes) {
  fncFindTexts(row, bytes);
  switch (row.kind) {
    case kRowHead: fncDbInsertHead(row.head); break;
    case kRowChat: fncDbInsertChat(row.chat); break;
    case kRowKeepChat: fncDbInsertKeepChat(row.chat, row.keep); break;
    case kRowKeepHead: fncDbInsertKeepHead(row.keepHead); break;
  }
}

// The store's gang: one hand for each connection the comment rows are
// spread over, each storing the rows of its own connections; null where the
// rows are on one connection or no worker could be had.
PipeGangRecord* gang = nullptr;

// What each hand printed while storing its rows.
std::vector<HeldTextRecord> heldTexts[kMostConnections];

// The connection that holds the row: header elements go with the header.
int fncConnectionOfRow(const RowRecord& row, const std::string& bytes) {
  if (row.kind == kRowChat) return fncDbConnectionOf(row.chat);
  if (row.kind != kRowKeepChat) return 0;
  // The identity is the row's first text; its packed pointer points nowhere.
  KeepChatRecord keep;
  keep.identity = bytes.data() + row.at;
  keep.identityLength = row.keep.identityLength;
  return fncDbConnectionOf(row.chat, keep);
}

// Hand `hand`'s share of the batch, whose first row has the place `first`
// in the store order: the rows of its connections, in batch order, with
// what their writers print held back.
void fncRunShare(RowBatchRecord& rows, sqlite3_int64 first, int hand) {
  const int hands = fncPipeGangSize(gang);
  std::vector<HeldTextRecord>& held = heldTexts[hand];
  held.clear();
  ConsoleCaptureRecord text;
  fncPipeHoldConsole(&text);
  RowRecord row;
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    at = fncUnpackRow(rows.bytes, at, row);
    const int k = fncConnectionOfRow(row, rows.bytes);
    if (k % hands != hand) continue;
    fncFindTexts(row, rows.bytes);
    const sqlite3_int64 order = first + static_cast<sqlite3_int64>(i);
    switch (row.kind) {
      case kRowHead: fncDbInsertHead(row.head); break;
      case kRowChat: fncDbInsertChatOn(k, order, row.chat); break;
      case kRowKeepChat: fncDbInsertKeepChatOn(k, order, row.chat, row.keep); break;
      case kRowKeepHead: fncDbInsertKeepHead(row.keepHead); break;
    }
    if (text.runs.empty()) continue;
    held.push_back(HeldTextRecord{i, ConsoleCaptureRecord()});
    held.back().text.runs.swap(text.runs);
  }
  fncPipeHoldConsole(nullptr);
}

// The batch stored by the gang's hands at once; then each row's console
// text and what its writer printed, in row order, as one thread prints them.
void fncRunSpread(RowBatchRecord& rows) {
  const sqlite3_int64 first = fncDbTakeOrders(static_cast<sqlite3_int64>(rows.count));
  fncPipeGangRun(gang, [&rows, first](int hand) { fncRunShare(rows, first, hand); });
  std::size_t next[kMostConnections] = {};
  std::size_t before = 0;
  const int hands = fncPipeGangSize(gang);
  for (std::size_t i = 0; i < rows.count; ++i) {
    fncReplayBefore(rows, i, before);
    for (int hand = 0; hand < hands; ++hand) {
      std::vector<HeldTextRecord>& held = heldTexts[hand];
      if (next[hand] < held.size() && held[next[hand]].row == i) fncConsoleReplay(held[next[hand]++].text);
    }
  }
}

void fncStoreBatch(RowBatchRecord& rows) {
  if (gang != nullptr) {
    fncRunSpread(rows);
    return;
  }
  RowRecord row;
  std::size_t at = 0;
  std::size_t before = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    at = fncUnpackRow(rows.bytes, at, row);
    fncReplayBefore(rows, i, before);
    fncRunRow(row, rows.bytes);
  }
}

// A batch whose storing failed is not counted off: the step is given up,
// and fncPoolDrained counts off all of its parse's batches at once.
void fncRunBatch(PipeBatchRecord& batch) {
  auto& rows = static_cast<RowBatchRecord&>(batch);
  fncStoreBatch(rows);
  fncBatchStored(rows);
}

// The row goes into the store at once (`insert`) where no batch is being
// filled; otherwise `copy` puts its record into the batch's next row.
template <typename Insert, typename Copy>
void fncStoreRow(RowKind kind, Insert insert, Copy copy) {
  auto* batch = static_cast<RowBatchRecord*>(fncPipeBatch());
  if (batch == nullptr) {
    insert();
    return;
  }
  RowRecord& row = fncNextRow(*batch, kind);
  copy(row);
  fncKeepRow(*batch, row);
}

// The pools of the parses, kept from step to step: with many short inputs,
// getting a pool's room anew each time cost more than some of the files took
// to read.
std::vector<std::unique_ptr<RowBatchRecord[]>> pools;
std::vector<int> poolBatches;  // each pool's length
PipeAheadRecord* ahead = nullptr;  // the run of parses, between its start and its end
std::size_t parses = 0;            // of the run: parse k fills pools[k % slots]
std::size_t slots = 0;

void fncStopGang() {
  if (gang != nullptr) fncPipeGangStop(gang);
  gang = nullptr;
}

}  // namespace

void fncStoreHead(const HeadRecord& head) {
  fncStoreRow(kRowHead, [&head] { fncDbInsertHead(head); }, [&head](RowRecord& row) { row.head = head; });
}

void fncStoreChat(const ChatRecord& chat) {
  fncStoreRow(kRowChat, [&chat] { fncDbInsertChat(chat); }, [&chat](RowRecord& row) { row.chat = chat; });
}

void fncStoreKeepChat(const ChatRecord& chat, const KeepChatRecord& keep) {
  fncStoreRow(
      kRowKeepChat, [&] { fncDbInsertKeepChat(chat, keep); },
      [&](RowRecord& row) {
        row.chat = chat;
        row.keep = keep;
      });
}

void fncStoreKeepHead(const KeepHeadRecord& head) {
  fncStoreRow(kRowKeepHead, [&head] { fncDbInsertKeepHead(head); },
              [&head](RowRecord& row) { row.keepHead = head; });
}

void fncParseAhead(std::size_t count, bool keepall, const std::function<void(std::size_t)>& parse) {
  // One parse for each processor the store's thread leaves, and room for
  // each of them and the one being stored. Under the fault switch the
  // parses run one after the other, so that its counts of calls hold.
  int workers = std::min(kMostParses, std::max(1, fncUsableCores() - 1));
  slots = static_cast<std::size_t>(workers) + 1;
  if (fncFaultPlanned()) {
    workers = 1;
    slots = 1;
  }
  slots = std::max<std::size_t>(1, std::min(slots, count));
  parses = count;
  waitingRoom = keepall ? kKeepWaitingBytes : kWaitingBytes;
  const int batches = static_cast<int>(waitingRoom / kPoolBatchBytes) + kBatches;
  if (pools.size() < slots) {
    pools.resize(slots);
    poolBatches.resize(slots);
  }
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (pools[slot] && poolBatches[slot] == batches) continue;
    pools[slot] = std::make_unique<RowBatchRecord[]>(static_cast<std::size_t>(batches));
    poolBatches[slot] = batches;
    for (int i = 0; i < batches; ++i) pools[slot][i].slot = slot;
  }
  std::vector<std::vector<PipeBatchRecord*>> rooms(slots);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    for (int i = 0; i < batches; ++i) rooms[slot].push_back(&pools[slot][i]);
  }
  {
    const std::lock_guard<std::mutex> guard(waiting.lock);
    waiting.batches.assign(slots, 0);
    waiting.bytes.assign(slots, 0);
    waiting.total = 0;
    waiting.storing = 0;
    waiting.ending = false;
  }
  if (fncDbConnections() > 1) {
    gang = fncPipeGangStart("cmtjoin-store", fncDbConnections());
    if (fncPipeGangSize(gang) == 1) fncStopGang();
  }
  ahead = fncPipeAheadStart("cmtjoin-parse", count, workers, rooms, [parse](std::size_t k) {
    parseIndex = k;
    // The first batch of a parse still holds what an earlier parse put in it.
    if (auto* first = static_cast<RowBatchRecord*>(fncPipeBatch())) {
      fncEmptyBatch(*first, k == 0 ? kFirstBatchRows : kBatchRows);
    }
    parse(k);
  });
}

// A pool that no later parse of the run fills gives its room back at once:
// the last inputs' steps store the most rows.
void fncFreeSpentPool(std::size_t k) {
  if (k + slots < parses) return;
  pools[k % slots].reset();
  fncGiveBackFreed();
}

void fncStoreParsed(std::size_t k) {
  fncStoringParse(k);
  try {
    fncPipeAheadDrain(ahead, k, fncRunBatch);
  } catch (...) {
    fncPoolDrained(k % slots);
    fncFreeSpentPool(k);
    throw;
  }
  fncPoolDrained(k % slots);
  fncFreeSpentPool(k);
}

void fncDiscardParsed(std::size_t k) {
  fncStoringParse(k);
  fncPipeAheadDrain(ahead, k, nullptr);
  fncPoolDrained(k % slots);
  fncFreeSpentPool(k);
}

void fncParseAheadEnd() {
  {
    const std::lock_guard<std::mutex> guard(waiting.lock);
    waiting.ending = true;
  }
  waiting.changed.notify_all();
  if (ahead != nullptr) fncPipeAheadStop(ahead);
  ahead = nullptr;
  fncStopGang();
}

void fncReleaseRowBatches() {
  pools.clear();
  fncGiveBackFreed();
}
