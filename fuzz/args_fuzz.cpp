// Arbitrary argument vectors through the option table (the arguments are
// the input split at NUL bytes). fncReadArgs is the parser without its
// endings, so nothing here exits. After any vector every text setting still
// refers to its default or to one of the arguments, no value is taken from
// past the end of the vector, and every number reads as a saturating atol.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/run_settings.h"
#include "support.h"
#include "text/number.h"

namespace {

const std::size_t kMostArguments = 64;

// atol's reading, held within the signed 32-bit range.
std::int32_t fncReferenceDecimal(const char* text) {
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

bool fncIsOneOf(const char* text, const char* fallback, const std::vector<char*>& argv) {
  if (text == fallback) return true;
  for (const char* argument : argv) {
    if (text == argument) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fncFuzzQuiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts{"cmtjoin"};
  std::string current;
  for (std::size_t i = 0; i < size && texts.size() < kMostArguments; ++i) {
    if (data[i] == '\0') {
      texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (texts.size() < kMostArguments) texts.push_back(current);
  // Each argument in an allocation of its exact size, so that a read past
  // one is a sanitizer report; the vector ends in a null, as main's does.
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& text : texts) storage.emplace_back(text.c_str(), text.c_str() + text.size() + 1);
  for (std::vector<char>& bytes : storage) argv.push_back(bytes.data());
  argv.push_back(nullptr);

  for (const std::string& text : texts) {
    if (fncDecimal(text.c_str()) != fncReferenceDecimal(text.c_str())) fncFuzzFail("a number reads wrong");
  }

  const RunSettingsRecord defaults;
  RunSettings = RunSettingsRecord();
  fncReadArgs(static_cast<int>(texts.size()), argv.data());
  const bool textsKept = fncIsOneOf(RunSettings.outfile, defaults.outfile, argv) &&
                         fncIsOneOf(RunSettings.infile1, defaults.infile1, argv) &&
                         fncIsOneOf(RunSettings.infile2, defaults.infile2, argv) &&
                         fncIsOneOf(RunSettings.sortby, defaults.sortby, argv) &&
                         fncIsOneOf(RunSettings.plumcomment, defaults.plumcomment, argv);
  if (!textsKept) fncFuzzFail("a text setting refers to something else");
  if (RunSettings.ngid.size() + RunSettings.ngcomment.size() > texts.size() / 2) {
    fncFuzzFail("more list items than values");
  }
  return 0;
}
