// The per-node handler of the reading step and the parse state it keeps for
// the process (none of it is reset between steps).
#pragma once
#include <libxml/xmlreader.h>

#include "reader/reader.h"

// Which known element started last; no end tag changes it.
enum ParseStateValue { kInPacket = 0, kInThread = 1, kInViewCounter = 2, kInChat = 3 };
extern ParseStateValue ParseState;
// chat start tags, and rejected chats, since the last packet start tag.
extern int chatCount;
extern int ngCount;

// Reacts to the node the reader is on: fills Head (file 1 only) and Chat,
// runs the filters, stores a chat at its end tag and the header at the end
// of packet. Failures raised inside (a bad pattern) pass to the caller.
void fncXmlNode(xmlTextReaderPtr reader, const PlanInputRecord& file, const ReadSettingsRecord& settings);

// Default mode, at message level 1 or more: one line on standard error when
// chats of the step just read held what the merged file leaves out (other
// attributes, empty elements). Starts the count anew for the next step.
void fncLeftOutHint(const char* path, const ReadSettingsRecord& settings);
