// The reading step: one comment file streamed into the store, node by node,
// inside one store transaction.
#pragma once

// Reads the file at `path` (used exactly as given) as file `step` (1 or 2).
// Returns 0 when the whole document was read, 1 when it could not be read in
// full (the rows before the break stay) or a failure was raised (the step's
// rows are rolled back). A failed rollback is raised to the caller.
int fncXml2Db(const char* path, int step);
