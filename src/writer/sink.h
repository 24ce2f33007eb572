// The merged file on its way to the output file when the output's name asks
// for it compressed (".gz", ".xz", ".zst"): one small encoder per format
// behind libxml2's write callback, passing what it makes to the file's own
// output buffer.
#pragma once
#include <libxml/xmlIO.h>

struct SinkRecord;

// Whether the output `path` is written compressed: its name ends in one of
// the three suffixes, compared byte for byte in lower case.
bool fncSinkWanted(const char* path);

// An encoder of the format `path` names, writing through `file`'s callback.
// Null when it cannot be set up.
SinkRecord* fncSinkOpen(const char* path, xmlOutputBufferPtr file);

// libxml2's write callback on a sink: `length` bytes compressed; `length`,
// or -1 when the file could not take the compressed bytes.
int fncSinkWrite(void* sink, const char* bytes, int length);

// The next write carries the document's last bytes and ends the stream.
void fncSinkLast(SinkRecord* sink);

// With `finish`, ends the stream of a document whose last write was
// announced, where no write has ended it yet. False when the stream is not
// whole in the file. Frees the sink.
bool fncSinkClose(SinkRecord* sink, bool finish);
