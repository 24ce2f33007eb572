// The fault switch of the test builds: one planned call number per kind and a
// running count of the calls of each kind.
#include "platform/fault.h"

#ifdef CMTJOIN_FAULTS
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

namespace {

const char* const kKindNames[] = {"exec", "step", "prepare", "bind", "reset", "clear",
                                  "write", "read", "iconv", "sync", "rename"};
static_assert(sizeof kKindNames / sizeof kKindNames[0] == static_cast<int>(FaultKind::Count),
              "one name for each kind");
constexpr int kKinds = static_cast<int>(FaultKind::Count);

struct FaultPlanRecord {
  bool armed = false;
  long planned[kKinds] = {};  // 0: this kind never fails
  long calls[kKinds] = {};
};

FaultPlanRecord plan;

// Reads "kind:N" items separated by commas; an unknown kind is ignored.
void fncReadPlan(const char* text) {
  plan = FaultPlanRecord();
  plan.armed = true;
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    const std::string item = rest.substr(0, rest.find(','));
    rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : "";
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    for (int kind = 0; kind < kKinds; ++kind) {
      if (item.compare(0, colon, kKindNames[kind]) == 0 && std::strlen(kKindNames[kind]) == colon) {
        plan.planned[kind] = std::strtol(item.c_str() + colon + 1, nullptr, 10);
      }
    }
  }
}

// The counts are shared by the threads of a run: each call of a kind counts once.
std::mutex planLock;

}  // namespace

bool fncFault(FaultKind kind) {
  const std::lock_guard<std::mutex> guard(planLock);
  if (!plan.armed) fncReadPlan(std::getenv("CMTJOIN_FAULT"));
  const int at = static_cast<int>(kind);
  return ++plan.calls[at] == plan.planned[at];
}

bool fncFaultPlanned() {
  const std::lock_guard<std::mutex> guard(planLock);
  if (!plan.armed) fncReadPlan(std::getenv("CMTJOIN_FAULT"));
  for (const long planned : plan.planned) {
    if (planned != 0) return true;
  }
  return false;
}

void fncFaultArm(const char* text) {
  const std::lock_guard<std::mutex> guard(planLock);
  fncReadPlan(text);
}
#endif
