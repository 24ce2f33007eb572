// A bounded hand-over of items from one thread to another, in order. The
// taker waits while there is nothing to take and the giver never waits: the
// items are the buffers of a fixed pool going round between two such
// hand-overs, so what is in flight is bounded by the pool, not by a file.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

template <typename Item>
struct HandoffRecord {
  std::mutex lock;
  std::condition_variable filled;
  std::deque<Item> items;
};

template <typename Item>
void fncHandoffGive(HandoffRecord<Item>& handoff, Item item) {
  {
    const std::lock_guard<std::mutex> guard(handoff.lock);
    handoff.items.push_back(item);
  }
  handoff.filled.notify_one();
}

template <typename Item>
Item fncHandoffTake(HandoffRecord<Item>& handoff) {
  std::unique_lock<std::mutex> guard(handoff.lock);
  handoff.filled.wait(guard, [&handoff] { return !handoff.items.empty(); });
  Item item = handoff.items.front();
  handoff.items.pop_front();
  return item;
}
