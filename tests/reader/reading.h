// Helpers of the reading-step tests: a fresh store under a UTF-8 console,
// one captured reading step, and the stored rows as text.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_plan.h"
#include "cli/run_settings.h"
#include "reader/reader.h"
#include "store/store.h"
#include "store/tables.h"
#include "support/capture.h"
#include "support/tool_run.h"

// Default settings at `messagelevel`, both tables empty, console UTF-8.
inline void fncFreshStore(int messagelevel = 0) {
  setenv("LC_ALL", "C.UTF-8", 1);
  RunSettings = RunSettingsRecord();
  RunSettings.messagelevel = messagelevel;
  ASSERT_EQ(fncDbCreateTables(), 0);
}

struct StepRecord {
  int result = -1;
  std::string console;  // standard output of the step, time figures masked
};

// Reads `path` as input `step` of a two-file run planned from RunSettings.
inline StepRecord fncStep(const std::string& path, int step) {
  const RunSettingsRecord saved = RunSettings;
  RunSettings.infile1 = RunSettings.infile2 = path.c_str();
  const PlanInputRecord input = fncMakeRunPlan().inputs.at(static_cast<std::size_t>(step - 1));
  StepRecord record;
  StdoutCapture capture;
  record.result = fncXml2Db(input, fncReadSettings());
  RunSettings = saved;
  record.console = fncMaskTimes(capture.Text());
  return record;
}

// Every row of `sql`, its columns joined by "|" (NULL as "NULL").
inline std::vector<std::string> fncQuery(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(StoreHandle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(StoreHandle) << " in " << sql;
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (i > 0) row += "|";
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// A comment file whose packet holds a header and the given chat elements.
inline std::string fncPacket(const std::string& chats) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet>\n"
         "<thread last_res=\"1\" resultcode=\"0\" thread=\"1300000001\" ticket=\"1\"/>\n"
         "<view_counter video=\"1\"/>\n" +
         chats + "</packet>\n";
}

// `bytes` written as a file of a fresh folder; returns its path.
inline std::string fncTempFile(const std::string& name, const std::string& bytes) {
  const std::string path = fncTempDir() + "/" + name;
  fncWriteFile(path, bytes);
  return path;
}
