// Where a parse's rows go: into the store at once, or, while the parse runs
// on a thread of its own, as copies into the batch that the store's thread
// runs next, each with the console text printed before it.
#pragma once
#include <cstddef>
#include <functional>

#include "store/records.h"

// Store one row as fncDbInsertHead and the others do, now or on the store's
// thread; the records' texts are copied, so they may change afterwards.
void fncStoreHead(const HeadRecord& head);
void fncStoreChat(const ChatRecord& chat);
void fncStoreKeepChat(const ChatRecord& chat, const KeepChatRecord& keep);
void fncStoreKeepHead(const KeepHeadRecord& head);

// Starts the parses of a run's `count` inputs, parse(k) for k from 0, on
// threads of their own: a few at once, each ahead of the store by at most
// its own bounded room of batches, where it waits while the room is full.
// With one processor, or no thread to be had, none starts here: each runs
// on the calling thread when it is stored. One such run at a time. Keep-all
// mode's (`keepall`) rows are larger, and more room is theirs.
void fncParseAhead(std::size_t count, bool keepall, const std::function<void(std::size_t)>& parse);

// On the calling thread, which owns the store, for k = 0, 1, ... in turn:
// stores the rows of parse k as they come and prints its console text in
// its place, every message and row as on one thread. Returns once parse k
// has ended; a failure that it raised is raised here once all before it
// has been stored.
void fncStoreParsed(std::size_t k);

// Gives parse k up where fncStoreParsed(k) has not stored it: none of its
// rows are stored and none of its text is printed.
void fncDiscardParsed(std::size_t k);

// Ends the run of parses: those not stored are given up and waited for.
void fncParseAheadEnd();

// Gives back the room of the batches that the reading steps keep from one
// step to the next, once the last step has read its file.
void fncReleaseRowBatches();
