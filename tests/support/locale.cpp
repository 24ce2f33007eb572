// The locale is compiled once per test process into a temporary folder with
// localedef, which needs no root: LOCPATH points the C library at it.
#include "support/locale.h"

#include <cstdlib>
#include <vector>

#include "support/tool_run.h"
#include "text/convert.h"

std::vector<std::string> fncCp932Environment() {
  static const std::vector<std::string> env = [] {
    const std::string dir = fncTempDir();
    const std::string command = "localedef -i ja_JP -f WINDOWS-31J " + dir +
                                "/ja_JP.CP932 >/dev/null 2>&1";
    // localedef reports warnings with status 1 and still writes the locale.
    const int status = std::system(command.c_str());
    if (status == -1 || WEXITSTATUS(status) > 1 || fncReadFile(dir + "/ja_JP.CP932/LC_CTYPE").empty()) {
      return std::vector<std::string>{};
    }
    return std::vector<std::string>{"LOCPATH=" + dir, "LC_ALL=ja_JP.CP932"};
  }();
  return env;
}

std::string fncToCp932(const std::string& utf8) {
  std::vector<char> buffer(utf8.size() * 2 + 1);
  fncConvert(utf8.c_str(), buffer.data(), static_cast<int>(buffer.size()), "UTF-8", "CP932");
  return buffer.data();
}
