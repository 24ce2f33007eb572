// The command-line parser: one table of options searched in order, each with
// the kind of value it takes and where the value goes.
#include "cli/args.h"

#include <cstdio>
#include <cstring>

#include "cli/run_settings.h"
#include "platform/console.h"
#include "text/number.h"

namespace {

// Turns argv into RunSettings and an outcome, then acts on that outcome. fncParseArgs calls
// fncReadArgs, which looks each option up in kOptions and stores its value through the pointers of
// the matching row. Reading stops at the first argument that ends the run, and what was stored
// before it stays in RunSettings. Only after that is a usage, version or error text printed and an
// exit status chosen.
const char* const kUsageText =
    "Usage: %s [Options]\n"
    " Options (全て省略可能)\n"
    "   -o --output (初期値 outfile.xml)\n"
    "       出力 XML File\n"
    "   -i1 --infile1 (初期値 infile1.xml)\n"
    "       入力 XML File1, 出力 XML File のベース\n"
    "   -i2 --infile2 (初期値 infile2.xml)\n"
    "       入力 XML File2, ベースに追加\n"
    "   -ia --infileadd (初期値 無し)\n"
    "       入力 XML File を更に追加 (infile2 の後に指定順に読み込む)\n"
    "       複数指定可能、指定追加毎にオプションを追加\n"
    "   -at --addtime (初期値 0)\n"
    "       入力 XML File2 のコメント時間に一律加算する秒 (1秒=100)\n"
    "   -rn --renumbering (初期値 0, 0:NO 1:YES)\n"
    "       XML内のNoを1番から振り直すか\n"
    "       ※このオプションは入力File1,2での同一NOに対する扱いも決定します\n"
    "         0=file2の同一Noコメントを無視 1=Noを変更して出力対象に\n"
    "   -ml --messagelevel (初期値 2, 0:なし 1:処理時間だけ 2:詳細表示)\n"
    "       処理中のメッセージ表示頻度\n"
    "   -sb --sortby (初期値 date, 指定可能列: fileno, date, no, vpos, user_id)\n"
    "       出力 XML File のソート順序指定\n"
    "       複数指定はコンマ(,)で区切る, 逆順指定可能 (desc)\n"
    "       列:fileno はinfile1,infile2の出力順を指定 (renumbering 時に有効)\n"
    "         例. -sb \"user_id, date desc\"\n"
    "            (ユーザID昇順で日付逆順毎に出力)\n"
    "   -pc --plumcomment (初期値 無し)\n"
    "       PLUMTREE用のXMLコメント(VIDEO ID)をその有無に関わらず手動付与\n"
    "         例. -pc \"sm1234567\"\n"
    "            (<!-- PlumtreeData=sm1234567 --> を出力XMLに付与)\n"
    "   -ni --ngid (初期値 無し)\n"
    "       入力File1,2 共に user_id 固定値でNG指定 (出力対象としない)\n"
    "       複数指定可能、指定追加毎にオプションを追加\n"
    "         例. -ni \"abcdefghijklmn\" -ni \"1234567890\"\n"
    "   -nc --ngcomment (初期値 無し)\n"
    "       入力File1,2 共に コメント欄の内容を正規表現でNG指定 (出力対象としない)\n"
    "       複数指定可能、指定追加毎にオプションを追加\n"
    "         例. -nc \"^[wWｗＷ].+$\" -nc \"^コメン.+$\"\n"
    "   -nif --ngidfile / -ncf --ngcommentfile (初期値 無し)\n"
    "       -ni / -nc の指定をファイルから読み込む (1行に1件)\n"
    "   -ka --keepall (初期値 無し)\n"
    "       全ての属性・スレッド・削除コメントを保持して出力する\n"
    "         (同一コメントは thread, fork, no の組で判定)\n"
    "   -sf --singlefile (初期値 無し)\n"
    "       入力 XML File1 のみで各変換処理を行い出力する\n"
    "   -st --stats (初期値 無し)\n"
    "       処理結果の集計を JSON で指定ファイルに出力\n"
    "   -h --help\n"
    "       ヘルプ表示 (このメッセージ)\n"
    "   -v --version\n"
    "       バージョン表示\n"
    "\n";

// The three places take kTitle, kVersion and kReleaseLabel, in that order.
const char* const kVersionText = "%s Version %s %s\n";
// Carries no line end, unlike the other texts: fncUnknownOption writes the line feeds itself.
const char* const kUnknownOption = "ERR: 未知のオプションが指定されています。";

// The kind settles how many arguments an option uses up: Flag one; Text, Number, List and ListFile
// two. Help and Version end the reading at once.
enum class OptionKind { Text, Number, List, ListFile, Flag, Help, Version };

// One row of the table. Only the pointers that the row's kind names are set, and they are
// dereferenced without a null test, so a new row must pair its kind with the right ones.
struct OptionRecord {
  const char* shortForm;
  const char* longForm;
  OptionKind kind;
  // The field receives the argv pointer itself, not a copy, so argv has to outlive the settings.
  const char** text;            // OptionKind::Text
  std::int32_t* number;         // OptionKind::Number, OptionKind::Flag (set to 1)
  // For ListFile only the list's size is read during parsing; the file's lines are inserted later
  // by fncListFilesRead.
  std::vector<std::string>* list;  // OptionKind::List; OptionKind::ListFile, the list it adds to
  // The default lets rows of the other kinds leave this last member out.
  std::vector<ListFileRecord>* files = nullptr;  // OptionKind::ListFile
};

// Searched in this order; within a row the short form is compared first.
// "--output" (the name the usage text shows) is deliberately not a form.
const OptionRecord kOptions[] = {
    {"-o", "--outfile", OptionKind::Text, &RunSettings.outfile, nullptr, nullptr},
    {"-i1", "--infile1", OptionKind::Text, &RunSettings.infile1, nullptr, nullptr},
    {"-i2", "--infile2", OptionKind::Text, &RunSettings.infile2, nullptr, nullptr},
    {"-at", "--addtime", OptionKind::Number, nullptr, &RunSettings.addtime, nullptr},
    {"-rn", "--renumbering", OptionKind::Number, nullptr, &RunSettings.renumbering, nullptr},
    {"-ml", "--messagelevel", OptionKind::Number, nullptr, &RunSettings.messagelevel, nullptr},
    {"-sb", "--sortby", OptionKind::Text, &RunSettings.sortby, nullptr, nullptr},
    {"-pc", "--plumcomment", OptionKind::Text, &RunSettings.plumcomment, nullptr, nullptr},
    {"-ni", "--ngid", OptionKind::List, nullptr, nullptr, &RunSettings.ngid},
    {"-nc", "--ngcomment", OptionKind::List, nullptr, nullptr, &RunSettings.ngcomment},
    {"-sf", "--singlefile", OptionKind::Flag, nullptr, &RunSettings.singlefile, nullptr},
    {"-h", "--help", OptionKind::Help, nullptr, nullptr, nullptr},
    {"-v", "--version", OptionKind::Version, nullptr, nullptr, nullptr},
    {"-ka", "--keepall", OptionKind::Flag, nullptr, &RunSettings.keepall, nullptr},
    {"-ia", "--infileadd", OptionKind::List, nullptr, nullptr, &RunSettings.infileadd},
    {"-st", "--stats", OptionKind::Text, &RunSettings.stats, nullptr, nullptr},
    {"-nif", "--ngidfile", OptionKind::ListFile, nullptr, nullptr, &RunSettings.ngid, &RunSettings.ngidfile},
    {"-ncf", "--ngcommentfile", OptionKind::ListFile, nullptr, nullptr, &RunSettings.ngcomment,
     &RunSettings.ngcommentfile},
};

// Matches whole arguments, case included: "-i" finds nothing although "-i1" exists, and "-o=x" is
// not taken for "-o". The result points into the static table, or is null for an unknown argument.
const OptionRecord* fncFindOption(const char* argument) {
  for (const OptionRecord& option : kOptions) {
    if (std::strcmp(argument, option.shortForm) == 0 || std::strcmp(argument, option.longForm) == 0) {
      return &option;
    }
  }
  return nullptr;
}

int fncUnknownOption() {
  // Flushed first so that text already waiting on standard output appears before the error.
  std::fflush(stdout);
  const std::string text = fncConsoleText(kUnknownOption);
  std::fputs(text.c_str(), stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  return 1;
}

// Takes the value exactly as typed, even one that looks like an option: "-o -h" names the output
// file "-h". A repeated Text or Number option overwrites the earlier value, while List and
// ListFile add up.
void fncApplyValue(const OptionRecord& option, char* value) {
  switch (option.kind) {
    case OptionKind::Text: *option.text = value; break;
    case OptionKind::Number: *option.number = fncDecimal(value); break;
    case OptionKind::List: option.list->emplace_back(value); break;
    // The list's present size marks the place for the file's entries. With "-ni a -nif f -ni b" it
    // is 1, so the lines of f end up between a and b.
    case OptionKind::ListFile: option.files->push_back({value, option.list->size()}); break;
    // Flag, Help and Version are dealt with in fncReadArgs and do not get here.
    default: break;
  }
}

int fncUsage() {
  // The usage text is a printf format, so a literal percent sign added to it must be doubled.
  fncConsolePrint(kUsageText, kShortName);
  return 0;
}

int fncVersion() {
  fncConsolePrint(kVersionText, kTitle, kVersion, kReleaseLabel);
  return 0;
}

}  // namespace

ArgsOutcome fncReadArgs(int argc, char** argv) {
  int position = 1;
  while (position < argc) {
    const OptionRecord* option = fncFindOption(argv[position]);
    // Order decides between endings: "-x -h" is Unknown, while "-h -x" gives Usage because "-x" is
    // not reached.
    if (option == nullptr) return ArgsOutcome::Unknown;
    if (option->kind == OptionKind::Help) return ArgsOutcome::Usage;
    if (option->kind == OptionKind::Version) return ArgsOutcome::Version;
    if (option->kind == OptionKind::Flag) {
      *option->number = 1;
      position += 1;
      continue;
    }
    // A value-taking option with nothing after it shows the usage, as -h does.
    if (position == argc - 1) return ArgsOutcome::Usage;
    // The test above guarantees that this index is at most argc - 1.
    fncApplyValue(*option, argv[position + 1]);
    position += 2;
  }
  // Also reached with no options at all, which runs on the defaults.
  return ArgsOutcome::Run;
}

int fncParseArgs(int argc, char** argv) {
  switch (fncReadArgs(argc, argv)) {
    case ArgsOutcome::Usage: return fncUsage();
    case ArgsOutcome::Version: return fncVersion();
    case ArgsOutcome::Unknown: return fncUnknownOption();
    case ArgsOutcome::Run: break;
  }
  // Being -1, it cannot be confused with the 0 or 1 of the other outcomes; the caller goes on only
  // when it sees this value.
  return kArgsRun;
}
