// A Windows-31J (CP932) locale made at test time, for the runs that check
// what a Japanese Windows-style console gets.
#pragma once
#include <string>
#include <vector>

// The environment entries (LOCPATH, LC_ALL) that select the locale, or an
// empty list when it cannot be made here (no localedef): the caller skips.
std::vector<std::string> fncCp932Environment();

// `utf8` converted to CP932 bytes.
std::string fncToCp932(const std::string& utf8);
