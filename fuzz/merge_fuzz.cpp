// Arbitrary bytes as a comment file: read as both inputs into a fresh store,
// in either mode, then written as the merged file. Whatever the bytes,
// nothing may crash, hang or leak, and a merged file reported as written
// must parse as XML. A whole run with its files; the reader target goes
// deeper into the reading alone.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/run_plan.h"
#include "cli/run_settings.h"
#include "reader/reader.h"
#include "store/tables.h"
#include "support.h"
#include "writer/writer.h"

namespace {

std::string inputPath;
std::string outputPath;

// True when the file at `path` is a well-formed document. Read from memory:
// the reading step refuses every external load, the document's own file too.
bool fncParsesBack(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  xmlDocPtr document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "merged.xml",
                                     nullptr, XML_PARSE_NONET);
  if (document == nullptr) return false;
  xmlFreeDoc(document);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fncFuzzQuiet();
  inputPath = fncFuzzPath("input.xml");
  outputPath = fncFuzzPath("merged.xml");
  fncFuzzReadingSettings(inputPath.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fncFuzzWrite(inputPath, data, size);
  if (fncDbCreateTables() != 0 || fncDbCreateKeepTables() != 0) fncFuzzFail("tables not created");
  // Both merge rules in turn, the key clash of the second input and the
  // renumbering, and both modes.
  fncFuzzPickMode(size);
  for (const PlanInputRecord& input : fncMakeRunPlan().inputs) fncXml2Db(input, fncReadSettings());
  const int written = fncDb2Xml(outputPath.c_str(), RunSettings.messagelevel, RunSettings.renumbering,
                                "user_id, date desc", "", RunSettings.keepall);
  if (written == 0 && !fncParsesBack(outputPath)) fncFuzzFail("the merged file does not parse");
  return 0;
}
