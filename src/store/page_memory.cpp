// The store's page range: the library's page-sized blocks are taken from a
// reserved address range, made usable a few megabytes at a time and handed
// out one after another; a block given back is handed out again first.
#include "store/page_memory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

// Reserved address space costs nothing until it is made usable; a store
// beyond it takes its further pages from the heap.
constexpr std::size_t kRangeBytes = std::size_t{64} << 30;
constexpr std::size_t kGrowBytes = std::size_t{4} << 20;

struct PageRangeRecord {
  sqlite3_mem_methods heap{};  // the library's own methods
  int pageSize = 0;            // requests above this and up to slotBytes take a slot
  int slotBytes = 0;           // a page and its header
  char* base = nullptr;        // the reserved range; fixed once set up
  char* limit = nullptr;
  std::mutex lock;             // the store is used on more than one thread in a run
  char* next = nullptr;        // the first slot never handed out
  char* usable = nullptr;      // the end of the part made usable
  void* freed = nullptr;       // slots given back, each holding the address of the next
};

PageRangeRecord range;

bool fncIsSlotRequest(int bytes) { return bytes > range.pageSize && bytes <= range.slotBytes; }

bool fncIsSlot(const void* block) {
  const auto* at = static_cast<const char*>(block);
  return at >= range.base && at < range.limit;
}

// A slot, or null once the range is used up or cannot be made usable.
void* fncTakeSlot() {
  const std::lock_guard<std::mutex> guard(range.lock);
  void* slot = range.freed;
  if (slot != nullptr) {
    std::memcpy(&range.freed, slot, sizeof slot);
    return slot;
  }
  if (range.next + range.slotBytes > range.usable) {
    if (range.usable + kGrowBytes > range.limit ||
        mprotect(range.usable, kGrowBytes, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    range.usable += kGrowBytes;
  }
  slot = range.next;
  range.next += range.slotBytes;
  return slot;
}

void fncGiveSlot(void* slot) {
  const std::lock_guard<std::mutex> guard(range.lock);
  std::memcpy(slot, &range.freed, sizeof slot);
  range.freed = slot;
}

void* fncRangeMalloc(int bytes) {
  void* slot = fncIsSlotRequest(bytes) ? fncTakeSlot() : nullptr;
  return slot != nullptr ? slot : range.heap.xMalloc(bytes);
}

void fncRangeFree(void* block) {
  if (fncIsSlot(block)) {
    fncGiveSlot(block);
  } else {
    range.heap.xFree(block);
  }
}

int fncRangeSize(void* block) { return fncIsSlot(block) ? range.slotBytes : range.heap.xSize(block); }

void* fncRangeRealloc(void* block, int bytes) {
  const bool slot = fncIsSlot(block);
  if (slot && fncIsSlotRequest(bytes)) return block;
  if (!slot && !fncIsSlotRequest(bytes)) return range.heap.xRealloc(block, bytes);
  void* moved = fncRangeMalloc(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, static_cast<std::size_t>(std::min(fncRangeSize(block), bytes)));
  fncRangeFree(block);
  return moved;
}

int fncRangeRoundup(int bytes) { return fncIsSlotRequest(bytes) ? range.slotBytes : range.heap.xRoundup(bytes); }

int fncRangeInit(void*) { return range.heap.xInit(range.heap.pAppData); }

void fncRangeShutdown(void*) { range.heap.xShutdown(range.heap.pAppData); }

const sqlite3_mem_methods kRangeMethods = {fncRangeMalloc,  fncRangeFree,     fncRangeRealloc, fncRangeSize,
                                           fncRangeRoundup, fncRangeInit,     fncRangeShutdown, nullptr};

}  // namespace

void fncDbUsePageMemory(int pageSize) {
  int header = 0;
  if (range.base != nullptr || sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK ||
      sqlite3_config(SQLITE_CONFIG_GETMALLOC, &range.heap) != SQLITE_OK) {
    return;
  }
  void* reserved = mmap(nullptr, kRangeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return;
  range.base = static_cast<char*>(reserved);
  range.limit = range.base + kRangeBytes;
  range.next = range.base;
  range.usable = range.base;
  range.pageSize = pageSize;
  // Slots stay 8-byte aligned, as the library's own blocks are.
  range.slotBytes = (pageSize + header + 7) & ~7;
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kRangeMethods) != SQLITE_OK) {
    munmap(reserved, kRangeBytes);
    range.base = range.limit = nullptr;
  }
}
