// The pipeline's skeleton: a fixed pool of batches going round between two
// hand-overs, so that what is in flight is bounded by the pool, not by a
// file. The tool's own thread starts here only, once for the process: a run
// over hundreds of short inputs would otherwise start one a reading step.
#include "platform/pipeline.h"

#include <pthread.h>
#include <signal.h>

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

// The worker thread, kept from one pipeline to the next: it waits for a job,
// runs it and tells it is done. Made once and never freed, so that the
// thread, waiting at the process's end, outlives nothing it uses.
struct KeptWorkerRecord {
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> job;  // the job to run; empty once it has run
  bool busy = false;          // a pipeline is using the worker
};

void fncKeptLoop(KeptWorkerRecord& kept) {
  std::unique_lock<std::mutex> guard(kept.lock);
  for (;;) {
    kept.changed.wait(guard, [&kept] { return static_cast<bool>(kept.job); });
    const std::function<void()> job = kept.job;
    guard.unlock();
    job();
    guard.lock();
    kept.job = nullptr;
    kept.changed.notify_all();
  }
}

// Starts the kept worker with every signal held back but those its own
// faults raise: a signal sent to the process then always reaches the
// calling thread, which holds the stop signals back while a temporary file
// comes or goes and for good once the output is in place.
bool fncStartKeptWorker(KeptWorkerRecord& kept) {
  sigset_t held;
  sigfillset(&held);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &held, &saved);
  bool started = true;
  try {
    std::thread(fncKeptLoop, std::ref(kept)).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}

// The kept worker, started on first use; null when no thread can be had or
// another pipeline has it.
KeptWorkerRecord* fncTakeKeptWorker() {
  static KeptWorkerRecord* const kept = [] {
    auto* made = new KeptWorkerRecord;
    if (fncStartKeptWorker(*made)) return made;
    delete made;
    return static_cast<KeptWorkerRecord*>(nullptr);
  }();
  if (kept == nullptr) return nullptr;
  const std::lock_guard<std::mutex> guard(kept->lock);
  if (kept->busy) return nullptr;
  kept->busy = true;
  return kept;
}

void fncPostJob(KeptWorkerRecord& kept, const std::function<void()>& job) {
  {
    const std::lock_guard<std::mutex> guard(kept.lock);
    kept.job = job;
  }
  kept.changed.notify_all();
}

// Waits until the job has returned, the pipeline's records then being free
// to go, and gives the worker back.
void fncAwaitJob(KeptWorkerRecord& kept) {
  std::unique_lock<std::mutex> guard(kept.lock);
  kept.changed.wait(guard, [&kept] { return !kept.job; });
  kept.busy = false;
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
  KeptWorkerRecord* const kept = fncTakeKeptWorker();
  if (kept == nullptr) {
    // No thread to be had: the work is done all the same.
    fill();
    return;
  }
  fncPostJob(*kept, [&pipe, name, &fill] { fncWorker(pipe, name, fill); });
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
  fncAwaitJob(*kept);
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
