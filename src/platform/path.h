// The path-exists test of the host, and whether two paths name one file.
#pragma once

struct stat;

// True when `path` names an existing entry of any kind (file, folder, device,
// a link whose target exists). Opens nothing and tests no access rights.
bool PathFileExistsA(const char* path);

// True when both paths name one existing file once their symbolic links are
// followed (the same device and inode), however differently they are written.
bool fncNamesOneFile(const char* a, const char* b);

// True when two stat results are of one file (the same device and inode).
bool fncSameFile(const struct stat& a, const struct stat& b);
