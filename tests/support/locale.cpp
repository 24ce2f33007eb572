// The locale is compiled with localedef (tests/support/make-cp932-locale).
// Under CTest a fixture makes it once per suite run and names its folder in
// CMTJOIN_CP932_LOCPATH; a test program started by hand makes its own once.
#include "support/locale.h"

#include <cstdlib>
#include <vector>

#include "support/tool_run.h"
#include "text/convert.h"

std::vector<std::string> fncCp932Environment() {
  static const std::vector<std::string> env = [] {
    const char* made = std::getenv("CMTJOIN_CP932_LOCPATH");
    std::string dir;
    if (made != nullptr && *made != '\0') {
      dir = made;
    } else {
      dir = fncTempDir();
      const std::string command = std::string("'") + CMTJOIN_MAKE_CP932_LOCALE + "' '" + dir + "' >/dev/null 2>&1";
      const int status = std::system(command.c_str());  // the folder tells the outcome
      (void)status;
    }
    // An empty folder (no localedef, or it failed) means: skip.
    if (fncReadFile(dir + "/ja_JP.CP932/LC_CTYPE").empty()) return std::vector<std::string>{};
    return std::vector<std::string>{"LOCPATH=" + dir, "LC_ALL=ja_JP.CP932"};
  }();
  return env;
}

std::string fncToCp932(const std::string& utf8) {
  std::vector<char> buffer(utf8.size() * 2 + 1);
  fncConvert(utf8.c_str(), buffer.data(), static_cast<int>(buffer.size()), "UTF-8", "CP932");
  return buffer.data();
}
