// The capacities of the fixed text buffers, in bytes with the terminating NUL:
// what the reader stores, the filters compare and the writer writes must be cut
// at the same length, so the numbers live here once.
#pragma once

// Thread ids, command strings, user ids, the marker text.
constexpr int kShortText = 2048;
// Comment texts, XML comments, rejection patterns.
constexpr int kLongText = 65535;
