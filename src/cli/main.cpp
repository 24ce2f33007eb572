// The program: the whole run is the entry's, which tests and fuzz targets
// call in-process too.
#include "cli/entry.h"

int main(int argc, char** argv) { return fncCmtjoinMain(argc, argv); }
