// The path-exists test of the host: true for any entry of the file system.
#pragma once

// True when `path` names an existing entry of any kind (file, folder, device,
// a link whose target exists). Opens nothing and tests no access rights.
bool PathFileExistsA(const char* path);
