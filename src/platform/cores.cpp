// The processor count from the affinity mask, which taskset and cgroup
// cpusets narrow, rather than the processors the machine has.
#include "platform/cores.h"

#include <sched.h>

int fncUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}
