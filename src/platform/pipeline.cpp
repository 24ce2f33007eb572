// The pipeline's skeleton: fixed pools of batches going round between two
// hand-overs each, so that what is in flight is bounded by the pools, not by
// the files. The tool's own threads start here only, each once for the
// process: a run over hundreds of short inputs would otherwise start one a
// reading step.
#include "platform/pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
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

// An emptied batch goes back to the front, to be filled first: its room is
// warm, and the far end of a large pool is only reached by a fill that runs
// far ahead.
void fncGiveBack(HandoffRecord& handoff, PipeBatchRecord* batch) {
  {
    const std::lock_guard<std::mutex> guard(handoff.lock);
    handoff.batches.push_front(batch);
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

// A worker thread, kept from one pipeline to the next: it waits for a job,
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

// Starts a kept worker with every signal held back but those its own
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

// Up to `wanted` kept workers that no other pipeline has, started on first
// use; fewer (none) when no more threads can be had.
std::vector<KeptWorkerRecord*> fncTakeKeptWorkers(int wanted) {
  static std::mutex& lock = *new std::mutex();
  static std::vector<KeptWorkerRecord*>& kept = *new std::vector<KeptWorkerRecord*>();
  const std::lock_guard<std::mutex> guard(lock);
  std::vector<KeptWorkerRecord*> taken;
  for (KeptWorkerRecord* worker : kept) {
    if (static_cast<int>(taken.size()) == wanted) break;
    const std::lock_guard<std::mutex> busy(worker->lock);
    if (worker->busy) continue;
    worker->busy = true;
    taken.push_back(worker);
  }
  while (static_cast<int>(taken.size()) < wanted) {
    auto* made = new KeptWorkerRecord;
    if (!fncStartKeptWorker(*made)) {
      delete made;
      break;
    }
    made->busy = true;
    kept.push_back(made);
    taken.push_back(made);
  }
  return taken;
}

void fncPostJob(KeptWorkerRecord& kept, const std::function<void()>& job) {
  {
    const std::lock_guard<std::mutex> guard(kept.lock);
    kept.job = job;
  }
  kept.changed.notify_all();
}

// Waits until the job has returned, the pipeline's records then being free
// to go; fncAwaitJob also gives the worker back.
std::unique_lock<std::mutex> fncAwaitDone(KeptWorkerRecord& kept) {
  std::unique_lock<std::mutex> guard(kept.lock);
  kept.changed.wait(guard, [&kept] { return !kept.job; });
  return guard;
}

void fncAwaitJob(KeptWorkerRecord& kept) {
  const std::unique_lock<std::mutex> guard = fncAwaitDone(kept);
  kept.busy = false;
}

}  // namespace

struct PipeAheadRecord {
  const char* name = "";
  std::size_t count = 0;
  std::function<void(std::size_t)> fill;
  std::vector<std::vector<PipeBatchRecord*>> pools;
  std::vector<std::unique_ptr<PipeRecord>> pipes;  // one a pool, as the pools are used
  std::vector<KeptWorkerRecord*> workers;          // none: each fill runs as it is drained
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;     // the fill a worker takes next
  std::size_t drained = 0;  // the fills before it are drained
  bool stopping = false;
};

namespace {

// A worker's job: the next fill not yet taken, once the pool it fills is
// free, until there is none or the fills are stopped. Fills are taken in
// order, so the one the calling thread drains has always been taken or is
// taken next: the fills ahead wait only for room, never for each other.
void fncAheadWorker(PipeAheadRecord& ahead) {
  for (;;) {
    std::size_t k = 0;
    std::size_t pool = 0;
    {
      std::unique_lock<std::mutex> guard(ahead.lock);
      ahead.changed.wait(guard, [&ahead] {
        return ahead.stopping || ahead.next >= ahead.count || ahead.next < ahead.drained + ahead.pools.size();
      });
      if (ahead.stopping || ahead.next >= ahead.count) return;
      k = ahead.next++;
      pool = k % ahead.pools.size();
      // Set while no other thread can tell that fill k has been taken.
      ahead.pipes[pool]->abandoned.store(false, std::memory_order_relaxed);
    }
    // The fill before it on this pool has been drained: all its batches are
    // back, and none is on its way.
    PipeRecord& pipe = *ahead.pipes[pool];
    {
      const std::lock_guard<std::mutex> guard(pipe.empty.lock);
      pipe.empty.batches.assign(ahead.pools[pool].begin(), ahead.pools[pool].end());
    }
    fncWorker(pipe, ahead.name, [&ahead, k] { ahead.fill(k); });
  }
}

void fncMarkDrained(PipeAheadRecord& ahead, std::size_t k) {
  {
    const std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.drained = k + 1;
  }
  ahead.changed.notify_all();
}

// True when no worker has taken fill k yet, which is then never started.
bool fncSkipUntaken(PipeAheadRecord& ahead, std::size_t k) {
  const std::lock_guard<std::mutex> guard(ahead.lock);
  if (ahead.next != k) return false;
  ahead.next = k + 1;
  return true;
}

}  // namespace

PipeAheadRecord* fncPipeAheadStart(const char* name, std::size_t count, int workers,
                                   const std::vector<std::vector<PipeBatchRecord*>>& pools,
                                   const std::function<void(std::size_t)>& fill) {
  auto* ahead = new PipeAheadRecord;
  ahead->name = name;
  ahead->count = count;
  ahead->fill = fill;
  ahead->pools = pools;
  // On one processor the threads would only take turns.
  if (fncUsableCores() <= 1 || count == 0 || pools.empty()) return ahead;
  ahead->workers = fncTakeKeptWorkers(static_cast<int>(std::min<std::size_t>(count, std::max(workers, 0))));
  if (ahead->workers.empty()) return ahead;
  for (std::size_t pool = 0; pool < pools.size(); ++pool) ahead->pipes.push_back(std::make_unique<PipeRecord>());
  for (KeptWorkerRecord* worker : ahead->workers) fncPostJob(*worker, [ahead] { fncAheadWorker(*ahead); });
  return ahead;
}

void fncPipeAheadDrain(PipeAheadRecord* ahead, std::size_t k, const std::function<void(PipeBatchRecord&)>& run) {
  // Only this thread moves `drained`.
  if (ahead->drained > k) return;
  if (ahead->workers.empty()) {
    // No thread to be had: the work is done all the same.
    fncMarkDrained(*ahead, k);
    if (run) ahead->fill(k);
    return;
  }
  if (!run && fncSkipUntaken(*ahead, k)) {
    fncMarkDrained(*ahead, k);
    return;
  }
  PipeRecord& pipe = *ahead->pipes[k % ahead->pools.size()];
  if (!run) pipe.abandoned.store(true, std::memory_order_relaxed);
  std::exception_ptr failure;
  for (bool last = false; !last;) {
    PipeBatchRecord* batch = fncTake(pipe.full);
    if (run && failure == nullptr) {
      try {
        run(*batch);
        fncConsoleReplay(batch->console);
      } catch (...) {
        failure = std::current_exception();
        pipe.abandoned.store(true, std::memory_order_relaxed);
      }
    }
    last = batch->last;
    if (run && last && failure == nullptr) failure = batch->failure;
    fncGiveBack(pipe.empty, batch);
  }
  fncMarkDrained(*ahead, k);
  if (failure != nullptr) std::rethrow_exception(failure);
}

void fncPipeAheadStop(PipeAheadRecord* ahead) {
  std::size_t started = 0;
  {
    const std::lock_guard<std::mutex> guard(ahead->lock);
    ahead->stopping = true;
    started = ahead->next;
  }
  ahead->changed.notify_all();
  for (std::size_t k = ahead->drained; k < started; ++k) fncPipeAheadDrain(ahead, k, nullptr);
  for (KeptWorkerRecord* worker : ahead->workers) fncAwaitJob(*worker);
  delete ahead;
}

void fncPipeRun(const char* name, const std::vector<PipeBatchRecord*>& pool, const std::function<void()>& fill,
                const std::function<void(PipeBatchRecord&)>& run) {
  PipeAheadRecord* const ahead = fncPipeAheadStart(name, 1, 1, {pool}, [&fill](std::size_t) { fill(); });
  try {
    fncPipeAheadDrain(ahead, 0, run);
  } catch (...) {
    fncPipeAheadStop(ahead);
    throw;
  }
  fncPipeAheadStop(ahead);
}

PipeBatchRecord* fncPipeBatch() { return workerBatch; }
PipeBatchRecord* fncPipePass() {
  fncGive(workerPipe->full, workerBatch);
  workerBatch = fncTakeEmpty(*workerPipe);
  return workerBatch;
}

bool fncPipeAbandoned() { return workerPipe != nullptr && workerPipe->abandoned.load(std::memory_order_relaxed); }

namespace {
thread_local ConsoleCaptureRecord* heldConsole = nullptr;
}  // namespace

void fncPipeHoldConsole(ConsoleCaptureRecord* held) { heldConsole = held; }

ConsoleCaptureRecord* fncPipeHeldConsole() {
  if (heldConsole != nullptr) return heldConsole;
  return workerBatch != nullptr ? &workerBatch->console : nullptr;
}

struct PipeStreamsRecord {
  std::vector<std::unique_ptr<PipeRecord>> pipes;  // one a stream
  std::vector<bool> ended;                         // its last batch has been taken
  std::vector<KeptWorkerRecord*> workers;          // one a stream
};

PipeStreamsRecord* fncPipeStreamsStart(const char* name, const std::vector<std::vector<PipeBatchRecord*>>& pools,
                                       const std::function<void(std::size_t)>& fill) {
  if (fncUsableCores() <= 1 || pools.empty()) return nullptr;
  std::vector<KeptWorkerRecord*> workers = fncTakeKeptWorkers(static_cast<int>(pools.size()));
  if (workers.size() < pools.size()) {
    for (KeptWorkerRecord* worker : workers) fncAwaitJob(*worker);
    return nullptr;
  }
  auto* streams = new PipeStreamsRecord;
  streams->workers = workers;
  streams->ended.assign(pools.size(), false);
  for (std::size_t k = 0; k < pools.size(); ++k) {
    streams->pipes.push_back(std::make_unique<PipeRecord>());
    streams->pipes[k]->empty.batches.assign(pools[k].begin(), pools[k].end());
  }
  for (std::size_t k = 0; k < pools.size(); ++k) {
    PipeRecord* pipe = streams->pipes[k].get();
    fncPostJob(*workers[k], [pipe, name, fill, k] { fncWorker(*pipe, name, [&fill, k] { fill(k); }); });
  }
  return streams;
}

PipeBatchRecord* fncPipeStreamTake(PipeStreamsRecord* streams, std::size_t k) {
  PipeBatchRecord* batch = fncTake(streams->pipes[k]->full);
  if (!batch->last) return batch;
  streams->ended[k] = true;
  if (batch->failure == nullptr) return batch;
  const std::exception_ptr failure = batch->failure;
  fncGiveBack(streams->pipes[k]->empty, batch);
  std::rethrow_exception(failure);
}

void fncPipeStreamGive(PipeStreamsRecord* streams, std::size_t k, PipeBatchRecord* batch) {
  fncGiveBack(streams->pipes[k]->empty, batch);
}

void fncPipeStreamsStop(PipeStreamsRecord* streams) {
  for (const std::unique_ptr<PipeRecord>& pipe : streams->pipes) pipe->abandoned.store(true, std::memory_order_relaxed);
  for (std::size_t k = 0; k < streams->pipes.size(); ++k) {
    PipeRecord& pipe = *streams->pipes[k];
    while (!streams->ended[k]) {
      PipeBatchRecord* batch = fncTake(pipe.full);
      streams->ended[k] = batch->last;
      fncGiveBack(pipe.empty, batch);
    }
  }
  for (KeptWorkerRecord* worker : streams->workers) fncAwaitJob(*worker);
  delete streams;
}

struct PipeGangRecord {
  const char* name = "";
  std::vector<KeptWorkerRecord*> workers;  // hands 1 on
};

PipeGangRecord* fncPipeGangStart(const char* name, int count) {
  auto* gang = new PipeGangRecord;
  gang->name = name;
  if (count > 1 && fncUsableCores() > 1) gang->workers = fncTakeKeptWorkers(count - 1);
  return gang;
}

int fncPipeGangSize(const PipeGangRecord* gang) { return static_cast<int>(gang->workers.size()) + 1; }

void fncPipeGangRun(PipeGangRecord* gang, const std::function<void(int)>& job) {
  std::vector<std::exception_ptr> failures(gang->workers.size() + 1);
  const auto run = [&job, &failures](int hand) {
    try {
      job(hand);
    } catch (...) {
      failures[static_cast<std::size_t>(hand)] = std::current_exception();
    }
  };
  for (std::size_t k = 0; k < gang->workers.size(); ++k) {
    const char* name = gang->name;
    const int hand = static_cast<int>(k) + 1;
    fncPostJob(*gang->workers[k], [name, hand, &run] {
      pthread_setname_np(pthread_self(), name);
      run(hand);
    });
  }
  run(0);
  for (KeptWorkerRecord* worker : gang->workers) fncAwaitDone(*worker);
  for (const std::exception_ptr& failure : failures) {
    if (failure != nullptr) std::rethrow_exception(failure);
  }
}

void fncPipeGangStop(PipeGangRecord* gang) {
  for (KeptWorkerRecord* worker : gang->workers) fncAwaitJob(*worker);
  delete gang;
}
