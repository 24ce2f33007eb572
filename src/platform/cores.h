// How many processors this process may run on: work is spread over threads
// only where more than one can run at once.
#pragma once

// The processors of the process's affinity mask (taskset), at least 1.
int fncUsableCores();
