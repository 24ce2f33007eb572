// Work on two threads that looks like work on one: a worker thread fills
// batches that the calling thread runs, in the order filled. The worker's
// console text is held in its batches and printed by the calling thread in
// its place, so every message keeps the order that one thread gives it.
#pragma once
#include <exception>
#include <functional>
#include <vector>

#include "platform/console.h"

// The pipeline's part of a batch; a side's batch record begins with it.
struct PipeBatchRecord {
  ConsoleCaptureRecord console;  // the worker's console text not yet given to an item
  bool last = false;             // the worker's last batch
  std::exception_ptr failure;    // what ended the worker: raised once this batch has run
};

// Runs `fill` on the worker thread, kept for the process and named `name`
// (as top -H shows it) for the time, while
// the calling thread takes each batch of `pool` that it hands over, runs it
// with `run` and then prints its remaining console text. Returns once
// `fill` has returned; raises what `fill` raised, once all before it has run.
// After `run` fails the batches that follow are only taken back, so that the
// worker can end, and that failure is raised. Where one processor is all
// the process may use, or no thread can be had, `fill` runs on the calling
// thread with no batch (fncPipeBatch is null): it then does the work itself.
void fncPipeRun(const char* name, const std::vector<PipeBatchRecord*>& pool, const std::function<void()>& fill,
                const std::function<void(PipeBatchRecord&)>& run);

// The batch that the calling thread fills: null but on a worker thread.
PipeBatchRecord* fncPipeBatch();

// On the worker: hands its batch over and takes the next one, whose
// pipeline part is emptied (the side empties its own part).
PipeBatchRecord* fncPipePass();

// On the worker: true once `run` has failed. What is filled from then on is
// not run, so the worker may as well end.
bool fncPipeAbandoned();

// Where the calling thread's console text is held: its batch's, on a worker
// thread; null elsewhere.
ConsoleCaptureRecord* fncPipeHeldConsole();
