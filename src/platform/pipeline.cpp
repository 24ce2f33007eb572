// The pipeline's skeleton: a fixed pool of batches going round between two
// hand-overs, so that what is in flight is bounded by the pool, not by a
// file. The tool's own threads start and end here only.
#include "platform/pipeline.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cores.h"

namespace {

// Batches from one thread to the other, in order. The taker waits while
// there is none; the giver never waits, the pool bounding what is queued.
struct HandoffRecord {
  std::mutex lock;
  std::condition_variable filled;
  std::deque<PipeBatchRecord*> batches;
};

struct PipeRecord {
  HandoffRecord full;   // to the calling thread
  HandoffRecord empty;  // back to the worker
  std::atomic<bool> abandoned{false};
};

void fncGive(HandoffRecord& handoff, PipeBatchRecord* batch) {
  {
    const std::lock_guard<std::mutex> guard(handoff.lock);
    handoff.batches.push_back(batch);
  }
  handoff.filled.notify_one();
}

PipeBatchRecord* fncTake(HandoffRecord& handoff) {
  std::unique_lock<std::mutex> guard(handoff.lock);
  handoff.filled.wait(guard, [&handoff] { return !handoff.batches.empty(); });
  PipeBatchRecord* batch = handoff.batches.front();
  handoff.batches.pop_front();
  return batch;
}

// The worker's pipeline and the batch it fills; null on every other thread.
thread_local PipeRecord* workerPipe = nullptr;
thread_local PipeBatchRecord* workerBatch = nullptr;

PipeBatchRecord* fncTakeEmpty(PipeRecord& pipe) {
  PipeBatchRecord* batch = fncTake(pipe.empty);
  batch->console.runs.clear();
  batch->last = false;
  batch->failure = nullptr;
  return batch;
}

void fncWorker(PipeRecord& pipe, const char* name, const std::function<void()>& fill) {
  pthread_setname_np(pthread_self(), name);
  workerPipe = &pipe;
  workerBatch = fncTakeEmpty(pipe);
  try {
    fill();
  } catch (...) {
    workerBatch->failure = std::current_exception();
  }
  workerBatch->last = true;
  fncGive(pipe.full, workerBatch);
  workerBatch = nullptr;
  workerPipe = nullptr;
}

}  // namespace

void fncPipeRun(const char* name, const std::vector<PipeBatchRecord*>& pool, const std::function<void()>& fill,
                const std::function<void(PipeBatchRecord&)>& run) {
  // On one processor the two threads would only take turns.
  if (fncUsableCores() <= 1) {
    fill();
    return;
  }
  PipeRecord pipe;
  for (PipeBatchRecord* batch : pool) fncGive(pipe.empty, batch);
  std::thread worker;
  try {
    worker = std::thread(fncWorker, std::ref(pipe), name, std::cref(fill));
  } catch (const std::system_error&) {
    // No thread to be had: the work is done all the same.
    fill();
    return;
  }
  std::exception_ptr failure;
  for (bool last = false; !last;) {
    PipeBatchRecord* batch = fncTake(pipe.full);
    if (failure == nullptr) {
      try {
        run(*batch);
        fncConsoleReplay(batch->console);
      } catch (...) {
        failure = std::current_exception();
        pipe.abandoned.store(true, std::memory_order_relaxed);
      }
    }
    last = batch->last;
    if (last && failure == nullptr) failure = batch->failure;
    fncGive(pipe.empty, batch);
  }
  worker.join();
  if (failure != nullptr) std::rethrow_exception(failure);
}

PipeBatchRecord* fncPipeBatch() { return workerBatch; }

PipeBatchRecord* fncPipePass() {
  fncGive(workerPipe->full, workerBatch);
  workerBatch = fncTakeEmpty(*workerPipe);
  return workerBatch;
}

bool fncPipeAbandoned() { return workerPipe != nullptr && workerPipe->abandoned.load(std::memory_order_relaxed); }

ConsoleCaptureRecord* fncPipeHeldConsole() { return workerBatch != nullptr ? &workerBatch->console : nullptr; }
