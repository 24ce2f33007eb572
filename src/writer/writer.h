// The writing step: the merged document streamed from the store.
#pragma once

// The step as the run calls it, with the settings of the run: step and time
// messages around fncDb2Xml. Returns fncDb2Xml's result.
int fncOutput(const char* path);

// Writes the header row and every comment row, in the order of `sortby`,
// as one XML document created at exactly `path`. Numbers the comments anew
// when `renumbering` is 1; `plumcomment`, when not empty, names the video in
// a marker comment that replaces the captured one. Returns 0 when the whole
// document was written, 1 after a failure (printed through fncDbError).
int fncDb2Xml(const char* path, int messagelevel, int renumbering, const char* sortby,
              const char* plumcomment);
