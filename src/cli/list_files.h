// The list files of -nif and -ncf: NG lists of tens of thousands of entries,
// which no command line holds, read into the lists once the line is read.
#pragma once

// Reads every list file of RunSettings into its list, each line (without its
// line end; empty lines skipped) an entry at the place the option had among
// the list's own options, the ngid files first. False, after telling why,
// when a file cannot be read: the lists are then left as they are.
bool fncListFilesRead();
