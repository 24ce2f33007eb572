// The one place that decides which inputs a run reads, which of them addtime
// shifts and under which file number each one's comments are stored.
#include "cli/run_plan.h"

#include "cli/run_settings.h"

namespace {

// The base file, the addition unless the base is read alone, then the added
// inputs in command-line order.
std::vector<const char*> fncInputPaths() {
  std::vector<const char*> paths{RunSettings.infile1};
  if (RunSettings.singlefile != 1) paths.push_back(RunSettings.infile2);
  for (const std::string& added : RunSettings.infileadd) paths.push_back(added.c_str());
  return paths;
}

}  // namespace

RunPlanRecord fncMakeRunPlan() {
  const std::vector<const char*> paths = fncInputPaths();
  // Each input read is a step, and so is the writing.
  const auto steps = static_cast<std::int32_t>(paths.size() + 1);
  RunPlanRecord plan;
  for (std::int32_t fileno = 1; fileno < steps; ++fileno) {
    PlanInputRecord input;
    input.path = paths[static_cast<std::size_t>(fileno - 1)];
    input.fileno = fileno;
    input.steps = steps;
    // Every input after the base is shifted; a base read alone is too.
    input.shifted = fileno > 1 || steps == 2;
    // Renumbering keeps every input's comments apart, so none is dropped
    // for a number an earlier input holds.
    input.storedFileno = fileno > 1 && RunSettings.renumbering == 1 ? fileno : 1;
    plan.inputs.push_back(input);
  }
  plan.output.path = RunSettings.outfile;
  plan.output.step = steps;
  return plan;
}
