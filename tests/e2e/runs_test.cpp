// Whole runs of cmtjoin as a user makes them: one table of runs, each over
// the input files of a folder under tests/fixtures/e2e, with the console
// text and the merged file that the run must produce stored beside them.
//
// Each run folder tests/fixtures/e2e/<run>/ holds expected.out (the whole
// standard output, time figures masked), expected.err where the run writes
// to standard error (which must otherwise stay empty) and, where the run
// leaves a merged file, expected.xml (compared byte for byte). Inputs are every other file of
// the input folder named in the table, copied into a fresh temporary folder
// in which the binary runs. The expected files are rewritten only on
// purpose: with CMTJOIN_REGENERATE=1 in the environment each run writes its
// expected files instead of comparing. Read every rewritten file before
// keeping it.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/locale.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

struct RunCaseRecord {
  const char* name;                   // folder of the expected files
  const char* inputs;                 // folder whose input files are copied in
  std::vector<std::string> args;
  int status;
  const char* output;                 // merged file to check ("" for none)
  const char* absent;                 // a file the run must not leave ("" for none)
  void (*prepare)(const std::string& dir);  // more set-up in the run folder
  int rows;                           // chats of a generated run, -1 otherwise
  bool cp932 = false;                 // run in a Windows-31J console
};

// Test names and failure reports show the run's name, not its bytes.
void PrintTo(const RunCaseRecord& run, std::ostream* os) { *os << run.name; }

bool fncRegenerating() {
  const char* value = std::getenv("CMTJOIN_REGENERATE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool fncExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}


void fncGenerate(const std::string& dir, int count) {
  fncWriteFile(dir + "/infile1.xml", fncGeneratedDocument(count));
  fncWriteFile(dir + "/infile2.xml", fncGeneratedDocument(0));
}

void fncRows12000(const std::string& dir) { fncGenerate(dir, 12000); }
void fncRows4999(const std::string& dir) { fncGenerate(dir, 4999); }
void fncFolderNamedInfile2(const std::string& dir) { fs::create_directory(dir + "/folder"); }
void fncInputNamedDash(const std::string& dir) { fs::rename(dir + "/infile2.xml", dir + "/-"); }
// A file that exists but gives an error on the first read, even to root:
// the reading process's own memory at address 0.
void fncUnreadableInput(const std::string& dir) { fs::create_symlink("/proc/self/mem", dir + "/locked.xml"); }

const RunCaseRecord kRuns[] = {
    // Merging: the base file wins a number clash unless renumbering asks for all.
    {"merge", "merge", {}, 0, "outfile.xml", "", nullptr, -1},
    {"merge_rn1", "merge", {"-rn", "1"}, 0, "outfile.xml", "", nullptr, -1},
    {"merge_rn2", "merge", {"-rn", "2"}, 0, "outfile.xml", "", nullptr, -1},
    {"merge_ml1", "merge", {"-ml", "1"}, 0, "outfile.xml", "", nullptr, -1},
    {"merge_ml0", "merge", {"-ml", "0"}, 0, "outfile.xml", "", nullptr, -1},
    {"plumcomment", "merge", {"-pc", "sm1234567"}, 0, "outfile.xml", "", nullptr, -1},
    // The two example files of the project merge as their readers expect.
    {"examples", "../../../examples", {"-o", "merged.xml"}, 0, "merged.xml", "", nullptr, -1},
    // Order of the output.
    {"sort_user_date_desc", "sort", {"-sb", "user_id, date desc"}, 0, "outfile.xml", "", nullptr, -1},
    {"sort_capitals", "sort", {"-sb", "USER_ID, DATE DESC"}, 0, "outfile.xml", "", nullptr, -1},
    {"sort_date_asc", "sort", {"-sb", "date asc"}, 0, "outfile.xml", "", nullptr, -1},
    {"sort_fileno_rn1", "sort", {"-sb", "fileno", "-rn", "1"}, 0, "outfile.xml", "", nullptr, -1},
    // A rejected sort list fails the step, which leaves no merged file.
    {"sort_rejected_title", "sort", {"-sb", "title"}, 1, "", "outfile.xml", nullptr, -1},
    {"sort_rejected_empty", "sort", {"-sb", ""}, 1, "", "outfile.xml", nullptr, -1},
    {"sort_rejected_comma", "sort", {"-sb", "date,"}, 1, "", "outfile.xml", nullptr, -1},
    {"sort_rejected_statement", "sort", {"-sb", "date; DROP TABLE orbdetail"}, 1, "", "outfile.xml", nullptr, -1},
    {"ties", "ties", {"-rn", "1"}, 0, "outfile.xml", "", nullptr, -1},
    // Progress over many rows, on inputs made by the run.
    {"progress_12000", "", {}, 0, "outfile.xml", "", fncRows12000, 12000},
    {"progress_4999", "", {"-o", "out.xml"}, 0, "out.xml", "", fncRows4999, 4999},
    // One file alone: cleaned, filtered, shifted, renumbered, sorted and
    // marked; the second file is neither looked for nor read.
    {"single", "merge", {"-sf"}, 0, "outfile.xml", "", nullptr, -1},
    {"single_filtered", "merge", {"--singlefile", "-ni", "Qx7pL2mN9vB4cR8tY1wE5sA3dF6", "-nc", "わこ"}, 0,
     "outfile.xml", "", nullptr, -1},
    {"single_shift_renumber_sort", "merge", {"-sf", "-at", "1000", "-rn", "1", "-sb", "vpos desc"}, 0,
     "outfile.xml", "", nullptr, -1},
    {"single_marker", "merge", {"-sf", "-pc", "sm7654321", "-ml", "1"}, 0, "outfile.xml", "", nullptr, -1},
    {"single_keepall", "keepall", {"-sf", "-ka", "-rn", "1"}, 0, "outfile.xml", "", nullptr, -1},
    {"single_keepall_shift", "keepall", {"-sf", "-ka", "-at", "1000"}, 0, "outfile.xml", "", nullptr, -1},
    {"single_no_infile2", "merge", {"-sf", "-i2", "absent2.xml"}, 0, "outfile.xml", "", nullptr, -1},
    {"single_no_infile1", "merge", {"-sf", "-i1", "absent1.xml"}, 1, "", "outfile.xml", nullptr, -1},
    // Missing and unreadable inputs.
    {"missing_infile1", "", {"-i1", "absent1.xml", "-i2", "absent2.xml"}, 1, "", "outfile.xml",
     nullptr, -1},
    {"missing_infile2", "merge", {"-i2", "absent2.xml"}, 1, "", "outfile.xml", nullptr, -1},
    {"folder_infile2", "merge", {"-i2", "folder"}, 1, "outfile.xml", "", fncFolderNamedInfile2, -1},
    {"percent_path", "merge", {"-i1", "no%sfile%d.xml"}, 1, "", "outfile.xml", nullptr, -1},
    // Rejection lists echoed at level 2 only.
    {"lists_level2", "merge",
     {"-ni", "Zz0aB1cD2eF3gH4iJ5kL6mN7oP8", "-ni", "3fH9jK2lZ5xC8vB1nM4qW7eR0tY", "-nc", "^わこ"},
     0, "outfile.xml", "", nullptr, -1},
    {"lists_level1", "merge",
     {"-ml", "1", "-ni", "Zz0aB1cD2eF3gH4iJ5kL6mN7oP8", "-ni", "3fH9jK2lZ5xC8vB1nM4qW7eR0tY"}, 0,
     "outfile.xml", "", nullptr, -1},
    // A pattern that does not compile fails the first step whose chats reach
    // it (file 1's chats hold no text): file 2's chat stored before that
    // point goes with the rolled-back step.
    {"pattern_late", "pattern_late", {"-nc", "("}, 1, "outfile.xml", "", nullptr, -1},
    // Paths used exactly as given, and outputs that cannot be written.
    {"unwritable_output", "merge", {"-o", "nodir/out.xml"}, 1, "", "nodir", nullptr, -1},
    {"full_disk", "merge", {"-o", "/dev/full"}, 1, "", "", nullptr, -1},
    {"full_disk_many_rows", "", {"-o", "/dev/full"}, 1, "", "", fncRows12000, -1},
    {"percent_output", "merge", {"-o", "out%41.xml"}, 0, "out%41.xml", "outA.xml", nullptr, -1},
    {"dash_input", "merge", {"-i2", "-"}, 0, "outfile.xml", "", fncInputNamedDash, -1},
    // Texts that need escaping, and an empty mail.
    {"escapes", "escapes", {}, 0, "outfile.xml", "", nullptr, -1},
    // A Windows-31J console: messages in its bytes, values typed in it.
    {"cp932_lists", "merge", {"-ni", "Zz0aB1cD2eF3gH4iJ5kL6mN7oP8", "-nc", fncToCp932("^わこ")}, 0,
     "outfile.xml", "", nullptr, -1, true},
    {"cp932_missing", "merge", {"-i2", fncToCp932("無い.xml")}, 1, "", "outfile.xml", nullptr, -1,
     true},
    {"cp932_rejected_sort", "sort", {"-sb", "title"}, 1, "", "outfile.xml", nullptr, -1, true},
    // Keep-all mode over two threads with clashing numbers, deleted markers
    // in both orders, chats numbered -1 or not at all, and a header of leaf
    // elements and two thread elements; the default mode over the same files.
    {"keepall", "keepall", {"-ka"}, 0, "outfile.xml", "", nullptr, -1},
    {"keepall_store_order", "keepall", {"--keepall", "-sb", "fileno"}, 0, "outfile.xml", "", nullptr, -1},
    {"keepall_composed", "keepall",
     {"-ka", "-rn", "1", "-at", "100", "-ni", "ngUser", "-nc", "NGワード", "-sb", "fileno, vpos desc", "-pc",
      "sm900"},
     0, "outfile.xml", "", nullptr, -1},
    {"keepall_default_mode", "keepall", {}, 0, "outfile.xml", "", nullptr, -1},
    // CDATA texts, namespaces declared on the roots and on a chat, and DTD
    // defaults: keep-all writes what the inputs hold, the default mode as before.
    {"keepall_markup", "keepall_markup", {"-ka"}, 0, "outfile.xml", "", nullptr, -1},
    {"keepall_markup_default_mode", "keepall_markup", {}, 0, "outfile.xml", "", nullptr, -1},
    // More inputs in one run: each read after the second as the second is,
    // the earliest input holding a number wins.
    {"many_three", "many", {"-ia", "add3.xml"}, 0, "outfile.xml", "", nullptr, -1},
    {"many_four_shifted", "many", {"-ia", "add3.xml", "--infileadd", "add4.xml", "-at", "1000"}, 0,
     "outfile.xml", "", nullptr, -1},
    {"many_rn1_by_input", "many", {"-ia", "add3.xml", "-ia", "add4.xml", "-rn", "1", "-sb", "fileno, date"}, 0,
     "outfile.xml", "", nullptr, -1},
    {"many_same_file_twice", "many", {"-ia", "infile2.xml", "-ia", "infile1.xml"}, 0, "outfile.xml", "", nullptr,
     -1},
    {"many_single", "many", {"-sf", "-ia", "add3.xml", "-at", "1000"}, 0, "outfile.xml", "", nullptr, -1},
    // A deleted marker of the first input gives way to the third input's text;
    // each later input adds only the threads no earlier input had.
    {"many_keepall", "many", {"-ka", "-i1", "keep1.xml", "-i2", "keep2.xml", "-ia", "keep3.xml"}, 0,
     "outfile.xml", "", nullptr, -1},
    // Bad added inputs: a missing one stops the run before anything is read;
    // one that cannot be read in full fails its step and the later ones are read.
    {"many_missing_input", "many", {"-ia", "add3.xml", "-ia", "absent4.xml", "-ia", "absent5.xml"}, 1, "",
     "outfile.xml", nullptr, -1},
    {"many_broken_middle", "many", {"-ia", "cut.xml", "-ia", "add4.xml"}, 1, "outfile.xml", "", nullptr, -1},
    {"many_folder", "many", {"-ia", "folder", "-ia", "add4.xml"}, 1, "outfile.xml", "", fncFolderNamedInfile2,
     -1},
    {"many_unreadable", "many", {"-ia", "locked.xml", "-ia", "add4.xml"}, 1, "outfile.xml", "", fncUnreadableInput,
     -1},
    // The default mode says how many comments it leaves out for a number
    // another comment of the same input has: an uploader's thread beside the
    // viewers', chats numbered -1. A number an earlier input holds is the
    // merge rule, not counted; keep-all mode leaves nothing out.
    {"same_number", "same_number", {"-i1", "two_threads.xml", "-i2", "nothread.xml", "-ia", "two_threads.xml", "-ml", "1"},
     0, "outfile.xml", "", nullptr, -1},
    {"same_number_rn1_ml0", "same_number", {"-i1", "two_threads.xml", "-i2", "nothread.xml", "-rn", "1", "-ml", "0"}, 0,
     "outfile.xml", "", nullptr, -1},
    {"same_number_keepall", "same_number", {"-ka", "-i1", "two_threads.xml", "-i2", "nothread.xml", "-ml", "0"}, 0,
     "outfile.xml", "", nullptr, -1},
    // A base file cut short still merges: its header as read before the
    // break, its whole chats; the run fails all the same. In keep-all mode
    // the header element open at the break is not kept, and nothing of it
    // reaches the next input's reading.
    {"cut_base", "cut_base", {}, 1, "outfile.xml", "", nullptr, -1},
    {"cut_base_single", "cut_base", {"-sf"}, 1, "outfile.xml", "", nullptr, -1},
    {"cut_base_keepall", "cut_base", {"-ka", "-i1", "kcut1.xml", "-i2", "kcut2.xml"}, 1, "outfile.xml", "", nullptr,
     -1},
};

std::string fncRunFolder(const RunCaseRecord& run) { return fncFixture(std::string("e2e/") + run.name); }

// Copies the input files of folder `inputs` (every file but the expected ones).
void fncCopyInputs(const char* inputs, const std::string& dir) {
  if (*inputs == '\0') return;
  for (const auto& entry : fs::directory_iterator(fncFixture(std::string("e2e/") + inputs))) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("expected.", 0) != 0) {
      fs::copy_file(entry.path(), dir + "/" + name);
    }
  }
}

// Parses the merged file, no network, and counts its chat elements; -1 when
// it is not well-formed.
int fncChatCount(const std::string& path) {
  const std::string bytes = fncReadFile(path);
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return -1;
  int count = 0;
  const xmlNode* root = xmlDocGetRootElement(doc);
  for (const xmlNode* n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), "chat") == 0) {
      ++count;
    }
  }
  xmlFreeDoc(doc);
  return count;
}

void fncCompareOrWrite(const std::string& expectedPath, const std::string& actual,
                       const std::string& what) {
  if (fncRegenerating()) {
    fncWriteFile(expectedPath, actual);
    return;
  }
  ASSERT_TRUE(fncExists(expectedPath)) << expectedPath << " is missing; run with CMTJOIN_REGENERATE=1";
  EXPECT_EQ(actual, fncReadFile(expectedPath)) << what;
}

void fncCheckMergedFile(const RunCaseRecord& run, const std::string& dir) {
  const std::string expectedPath = fncRunFolder(run) + "/expected.xml";
  const std::string outPath = dir + "/" + run.output;
  const bool written = fncExists(outPath);
  if (run.status == 0) {
    ASSERT_TRUE(written) << "a run that succeeds leaves its merged file";
    const int chats = fncChatCount(outPath);
    EXPECT_GE(chats, 0) << "the merged file is not well-formed XML";
    if (run.rows >= 0) {
      EXPECT_EQ(chats, run.rows);
    }
  }
  if (run.rows >= 0) return;  // generated runs keep no copy of their output
  if (fncRegenerating() && !written) {
    fs::remove(expectedPath);
    return;
  }
  if (!fncRegenerating() && !fncExists(expectedPath)) {
    EXPECT_FALSE(written) << "the run left a merged file that was not expected";
    return;
  }
  fncCompareOrWrite(expectedPath, fncReadFile(outPath), "merged file");
}

void fncCheckStandardError(const RunCaseRecord& run, const std::string& err) {
  const std::string expectedPath = fncRunFolder(run) + "/expected.err";
  if (fncRegenerating() && err.empty()) {
    fs::remove(expectedPath);
  } else if (fncRegenerating() || fncExists(expectedPath)) {
    fncCompareOrWrite(expectedPath, err, "standard error");
  } else {
    EXPECT_EQ(err, "") << "standard error";
  }
}

class Runs : public testing::TestWithParam<RunCaseRecord> {};

TEST_P(Runs, ConsoleTextStatusAndMergedFileAreAsStored) {
  const RunCaseRecord& run = GetParam();
  const std::vector<std::string> env = run.cp932 ? fncCp932Environment() : std::vector<std::string>();
  if (run.cp932 && env.empty()) GTEST_SKIP() << "no Windows-31J locale can be made here";
  const std::string dir = fncTempDir();
  if (fncRegenerating()) fs::create_directories(fncRunFolder(run));
  fncCopyInputs(run.inputs, dir);
  if (run.prepare != nullptr) run.prepare(dir);

  const ToolRunRecord result = fncRunTool(run.args, dir, env);
  EXPECT_EQ(result.status, run.status) << result.out;
  fncCompareOrWrite(fncRunFolder(run) + "/expected.out", fncMaskTimes(result.out), "standard output");
  fncCheckStandardError(run, result.err);
  if (*run.output != '\0') fncCheckMergedFile(run, dir);
  if (*run.absent != '\0') {
    EXPECT_FALSE(fncExists(dir + "/" + run.absent)) << run.absent;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(E2e, Runs, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<RunCaseRecord>& info) {
                           return std::string(info.param.name);
                         });

// --- Checks of what the stored files cannot say by themselves -------------

struct MergedRecord {
  xmlDocPtr doc = nullptr;
  ~MergedRecord() { xmlFreeDoc(doc); }
};

// Runs the tool over an input folder and parses the merged file.
void fncMerge(const char* inputs, const std::vector<std::string>& args, MergedRecord& merged) {
  const std::string dir = fncTempDir();
  fncCopyInputs(inputs, dir);
  ASSERT_EQ(fncRunTool(args, dir).status, 0);
  const std::string bytes = fncReadFile(dir + "/outfile.xml");
  merged.doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "outfile.xml", nullptr,
                             XML_PARSE_NONET);
  ASSERT_NE(merged.doc, nullptr);
  fs::remove_all(dir);
}

std::vector<std::string> fncTopComments(const MergedRecord& merged) {
  std::vector<std::string> comments;
  for (const xmlNode* n = merged.doc->children; n != nullptr; n = n->next) {
    if (n->type == XML_COMMENT_NODE) comments.emplace_back(reinterpret_cast<const char*>(n->content));
  }
  return comments;
}

std::vector<const xmlNode*> fncChats(const MergedRecord& merged) {
  std::vector<const xmlNode*> chats;
  for (const xmlNode* n = xmlDocGetRootElement(merged.doc)->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) {
      if (std::strcmp(reinterpret_cast<const char*>(n->name), "chat") == 0) chats.push_back(n);
    }
  }
  return chats;
}

std::string fncText(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

std::string fncAttributeOf(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return "(absent)";
  std::string result(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

TEST(MergedFile, MarkerCommentReplacesTheCapturedOne) {
  MergedRecord marked;
  fncMerge("merge", {"-pc", "sm1234567"}, marked);
  EXPECT_EQ(fncTopComments(marked), std::vector<std::string>{" PlumtreeData=sm1234567 "});

  MergedRecord captured;
  fncMerge("merge", {}, captured);
  EXPECT_EQ(fncTopComments(captured), std::vector<std::string>{" first fetch "});
}

TEST(MergedFile, WithoutAnyCommentPacketFollowsTheDeclarationLine) {
  const std::string dir = fncTempDir();
  fncCopyInputs("sort", dir);
  ASSERT_EQ(fncRunTool({}, dir).status, 0);
  const std::string bytes = fncReadFile(dir + "/outfile.xml");
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packet><thread ", 0), 0u) << bytes;
  fs::remove_all(dir);
}

TEST(MergedFile, MarkupCharactersAndLineBreaksRoundTrip) {
  MergedRecord merged;
  fncMerge("escapes", {}, merged);
  const std::vector<const xmlNode*> chats = fncChats(merged);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(fncText(chats[0]), "A&B <tag> \"引用\" 'x'\tタブ\r復帰\n改行");
  EXPECT_EQ(fncAttributeOf(chats[0], "mail"), "(absent)") << "an empty mail is left out";
  EXPECT_EQ(fncAttributeOf(chats[1], "user_id"), "a&b<c>\"d\"0123456789012345678");
  EXPECT_EQ(fncText(chats[1]), "属性にも&");
}

}  // namespace
