// The one settings record of the process and the identity texts.
#include "cli/run_settings.h"

const char* const kTitle = "Orbisa XML File to Merge";
const char* const kVersion = "0.02";
const char* const kReleaseLabel = "RC 20080115-01";
const char* const kShortName = "cmtjoin";

RunSettingsRecord RunSettings;
