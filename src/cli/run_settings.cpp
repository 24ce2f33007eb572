// The one settings record of the process and the identity texts.
#include "cli/run_settings.h"

#include "platform/identity.h"
#include "reader/filters.h"
#include "writer/marker.h"

// Defines the identity texts and the RunSettings object, and passes each step the fields it works
// with. The extern declarations in the header give these const pointers external linkage; without
// them each would be private to its source file.
const char* const kTitle = "Orbisa XML File to Merge";
const char* const kVersion = kProgramVersion;
const char* const kReleaseLabel = "RC 20080115-01";
const char* const kShortName = kProgramName;

// fncCmtjoinMain assigns a fresh record before each parse, so nothing carries over between runs in
// one process.
RunSettingsRecord RunSettings;

bool fncSettingsRefused() {
  // The || stops at a refused marker, so the filter entries are then not examined.
  return fncMarkerRefused(RunSettings.plumcomment) ||
         fncFilterEntriesRefused(RunSettings.ngid, RunSettings.ngcomment);
}

ReadSettingsRecord fncReadSettings() {
  ReadSettingsRecord settings;
  settings.messagelevel = RunSettings.messagelevel;
  settings.addtime = RunSettings.addtime;
  settings.renumbering = RunSettings.renumbering;
  settings.ngid = RunSettings.ngid;
  settings.ngcomment = RunSettings.ngcomment;
  settings.keepall = RunSettings.keepall;
  return settings;
}

WriteSettingsRecord fncWriteSettings() {
  WriteSettingsRecord settings;
  settings.messagelevel = RunSettings.messagelevel;
  settings.renumbering = RunSettings.renumbering;
  settings.sortby = RunSettings.sortby;
  settings.plumcomment = RunSettings.plumcomment;
  settings.keepall = RunSettings.keepall;
  return settings;
}
