// Runs the built cmtjoin binary as a user would, and helpers for the files
// around such a run.
#pragma once
#include <string>
#include <vector>

struct ToolRunRecord {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs cmtjoin with `args` in the folder `dir`, with standard input closed
// and `env` ("NAME=value") added to the environment (LC_ALL=C.UTF-8 unless
// `env` sets LC_ALL).
ToolRunRecord fncRunTool(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& env = {});

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the process exits.
std::string fncTempDir();

std::string fncReadFile(const std::string& path);
void fncWriteFile(const std::string& path, const std::string& bytes);

// The figures of "time: 0.123 sec" lines (and "total time") replaced by "X".
std::string fncMaskTimes(const std::string& console);

// The path of a fixture file under tests/fixtures.
std::string fncFixture(const std::string& relative);
