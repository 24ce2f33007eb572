// Where the parse's rows go: into the store at once, or, while the parse runs
// on a thread of its own, as copies into the batch that the store's thread
// runs next, each with the console text printed before it.
#pragma once
#include <functional>

#include "store/records.h"

// Store one row as fncDbInsertHead and the others do, now or on the store's
// thread; the records' texts are copied, so they may change afterwards.
void fncStoreHead(const HeadRecord& head);
void fncStoreChat(const ChatRecord& chat);
void fncStoreKeepChat(const ChatRecord& chat, const KeepChatRecord& keep);
void fncStoreKeepHead(const KeepHeadRecord& head);

// Runs `parse` on a thread of its own while the calling thread, which owns
// the store, stores its rows as they come, and prints its console text in
// its place: every message and row as on one thread. A failure that `parse`
// raises is raised here once all before it has been stored.
void fncParseBesideStore(const std::function<void()>& parse);

// Gives back the room of the batches that the reading steps keep from one
// step to the next, once the last step has read its file.
void fncReleaseRowBatches();
