// The marker id given with -pc, tested before any step runs: it becomes the
// text of an XML comment, so it must be text that such a comment may hold.
#pragma once

// True, after printing why, when `id` (console encoding, as given) holds
// "--", is not text in the console encoding, or holds a character that XML
// does not allow. The empty id (no marker) passes.
bool fncMarkerRefused(const char* id);
