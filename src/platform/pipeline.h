// Work on several threads that looks like work on one: worker threads fill
// batches that the calling thread runs, in the order filled. A worker's
// console text is held in its batches and printed by the calling thread in
// its place, so every message keeps the order that one thread gives it.
#pragma once
#include <cstddef>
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

// Several fills in a row, the later ones started ahead on more workers: fill
// k fills batches of a pool of its own while the calling thread runs the
// batches of an earlier fill, and the calling thread runs fill k's batches
// when it drains k, in order of k. Every console text of the fills keeps
// the order of one thread running them one after the other.
struct PipeAheadRecord;

// Starts `count` fills, fill(k) for k from 0 in order, on up to `workers`
// kept worker threads named `name`; at most pools.size() fills are started
// and not yet drained, fill k using the batches of pools[k % pools.size()].
// Where one processor is all the process may use, or no thread can be had,
// no fill starts here: each runs on the calling thread, with no batch, when
// it is drained. Never null.
PipeAheadRecord* fncPipeAheadStart(const char* name, std::size_t count, int workers,
                                   const std::vector<std::vector<PipeBatchRecord*>>& pools,
                                   const std::function<void(std::size_t)>& fill);

// On the calling thread, for k = 0, 1, ... in turn: runs each batch of fill
// k with `run` and then prints its remaining console text, as fncPipeRun
// does; returns once fill k has ended, raising what it raised. With no `run`
// fill k is given up: its batches are taken back unrun and its text is not
// printed, and a fill that was not started is not run. A fill drained
// already is left alone.
void fncPipeAheadDrain(PipeAheadRecord* ahead, std::size_t k, const std::function<void(PipeBatchRecord&)>& run);

// Ends the fills and frees `ahead`: a fill started and not drained is
// abandoned (its batches are taken back unrun) and waited for; one not
// started never starts. The workers are free for the next pipeline.
void fncPipeAheadStop(PipeAheadRecord* ahead);

// One fill of the above: runs `fill` on a kept worker thread named `name`
// (as top -H shows it) for the time, while the calling thread takes each
// batch of `pool` that it hands over, runs it with `run` and then prints its
// remaining console text. Returns once `fill` has returned; raises what
// `fill` raised, once all before it has run. After `run` fails the batches
// that follow are only taken back, so that the worker can end, and that
// failure is raised. Where one processor is all the process may use, or no
// thread can be had, `fill` runs on the calling thread with no batch
// (fncPipeBatch is null): it then does the work itself.
void fncPipeRun(const char* name, const std::vector<PipeBatchRecord*>& pool, const std::function<void()>& fill,
                const std::function<void(PipeBatchRecord&)>& run);

// The batch that the calling thread fills: null but on a worker thread.
PipeBatchRecord* fncPipeBatch();

// On the worker: hands its batch over and takes the next one, whose
// pipeline part is emptied (the side empties its own part).
PipeBatchRecord* fncPipePass();

// On the worker: true once `run` has failed or the fill was abandoned. What
// is filled from then on is not run, so the worker may as well end.
bool fncPipeAbandoned();

// Streams: fill(k) for every k of `pools` at once, each on a kept worker of
// its own named `name`, filling the batches of pools[k], while the calling
// thread takes each stream's batches in their order, from whichever stream
// it needs next. Null where a worker for each cannot be had or one
// processor is all the process may use: the caller then does the work.
struct PipeStreamsRecord;
PipeStreamsRecord* fncPipeStreamsStart(const char* name, const std::vector<std::vector<PipeBatchRecord*>>& pools,
                                       const std::function<void(std::size_t)>& fill);

// The next batch of stream k, once it is filled; raises what fill(k)
// raised, at its last batch. A batch taken goes back with
// fncPipeStreamGive before the stream's next one may be taken.
PipeBatchRecord* fncPipeStreamTake(PipeStreamsRecord* streams, std::size_t k);
void fncPipeStreamGive(PipeStreamsRecord* streams, std::size_t k, PipeBatchRecord* batch);

// Gives up what no one took, waits for the fills and frees `streams`.
void fncPipeStreamsStop(PipeStreamsRecord* streams);

// A gang: `count` hands doing one job at once, hand 0 on the calling thread
// and the others on kept workers held from the gang's start to its stop, so
// that a job handed out again and again costs no thread start. Where fewer
// workers can be had the gang is smaller (fncPipeGangSize tells); it is never
// null and always has hand 0.
struct PipeGangRecord;
PipeGangRecord* fncPipeGangStart(const char* name, int count);
int fncPipeGangSize(const PipeGangRecord* gang);

// Runs job(hand) for every hand of the gang at once and returns when all
// have returned; what a hand raised is then raised, the lowest hand's first.
void fncPipeGangRun(PipeGangRecord* gang, const std::function<void(int)>& job);

// Gives the gang's workers back and frees it.
void fncPipeGangStop(PipeGangRecord* gang);

// Holds the calling thread's console text in `held` until it is called
// again with null: a gang's hand gathers what it prints, and the calling
// thread prints it in the order one thread would have.
void fncPipeHoldConsole(ConsoleCaptureRecord* held);

// Where the calling thread's console text is held: its batch's, on a worker
// thread; null elsewhere.
ConsoleCaptureRecord* fncPipeHeldConsole();
