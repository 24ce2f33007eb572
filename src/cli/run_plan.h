// The run plan: the inputs a run reads and the file it writes, worked out
// once from the settings by the driver and handed to the steps.
#pragma once
#include <vector>

#include "reader/reader.h"
#include "writer/writer.h"

struct RunPlanRecord {
  std::vector<PlanInputRecord> inputs;  // in reading order, file numbers from 1
  PlanOutputRecord output;              // the merged file, the last step
};

// The plan of the run that RunSettings asks for. Its texts refer into
// RunSettings, so it is made after the command line is read and used while
// RunSettings stays as it is.
RunPlanRecord fncMakeRunPlan();
