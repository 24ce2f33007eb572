// The reading step. The file is opened here, not by libxml2, so that a path
// is always that file ("-" is no standard input), and no external entity or
// DTD is ever loaded: a comment file cannot pull another file or a URL into
// the merged output.
#include "reader/reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/pipeline.h"
#include "platform/ticks.h"
#include "reader/batch.h"
#include "reader/filters.h"
#include "reader/node.h"
#include "reader/sax.h"
#include "reader/source.h"
#include "store/records.h"
#include "store/store.h"
#include "store/tables.h"

namespace {

const char* const kStepFailed = "error fncXml2Db.\n";
const char* const kSameNumber =
    "%s: %d comments left out: another comment of this file has the same number (a second thread, comments "
    "without a number); -ka keeps them";

// Entities and the defaults of attributes declared in the document's own
// DTD are substituted; the loader below keeps any external DTD or entity out
// all the same. Keep-all mode writes a chat's attributes as written, so a
// DTD's defaults stay out there; the defaults of namespace declarations
// still apply, so every prefix keeps its meaning.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_DTDATTR | XML_PARSE_NOENT;
constexpr int kKeepParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

// The parser is given the bytes in fixed pieces: the first four (from which
// it guesses the encoding), then pieces of 512 out of reads of 4096, and the
// rest at the end. Where the parser stops at a break and the context line of
// its report (what it holds of the line) depend on the pieces, so changing
// their sizes changes what a broken file reports.
constexpr int kFirstBytes = 4;
constexpr int kReadSize = 4096;
constexpr std::size_t kPieceSize = 512;

// Refuses every external entity and DTD: nothing is read, no text results.
xmlParserInputPtr fncRefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

struct InputRecord {
  SourceRecord source;
  bool sourceEnded = false;  // a read gave nothing: no more is asked for
  int options = kParseOptions;
  std::string bytes;   // read from the source; those from `at` on are not parsed yet
  std::size_t at = 0;
  SaxParseRecord sax;
};

// What reading the input came to: the parse's last result and whether the
// document was whole.
struct ReadOutcomeRecord {
  int ret = -1;
  bool whole = false;
};

// libxml2's reports arrive here in pieces and are printed as libxml2 prints
// them. Its report function is the thread's own: a parse on another thread
// prints through its own.
__attribute__((format(printf, 2, 3))) void fncLibraryReport(void*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length <= 0) return;
  if (static_cast<std::size_t>(length) < sizeof text) {
    fncConsoleEmit(true, text, static_cast<std::size_t>(length));
    return;
  }
  // A piece longer than the buffer (a long context line) is formatted again
  // at its full length.
  std::string whole(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  fncConsoleEmit(true, whole.data(), static_cast<std::size_t>(length));
}

// Reads up to `length` more bytes behind those not parsed yet. After a read
// that gave nothing or failed, the source is not asked again.
int fncReadMore(InputRecord& input, int length) {
  if (input.sourceEnded) return 0;
  input.bytes.erase(0, input.at);
  input.at = 0;
  const std::size_t size = input.bytes.size();
  input.bytes.resize(size + static_cast<std::size_t>(length));
  const int got = fncSourceRead(input.source, input.bytes.data() + size, length);
  input.bytes.resize(size + static_cast<std::size_t>(std::max(got, 0)));
  if (got <= 0) input.sourceEnded = true;
  return got;
}

// Parses the next `size` bytes; false once the document is found not
// well-formed. What a node's handler raised is raised here.
bool fncParsePiece(InputRecord& input, std::size_t size, bool last) {
  const int ret = xmlParseChunk(input.sax.ctxt, input.bytes.data() + input.at, static_cast<int>(size), last ? 1 : 0);
  input.at += size;
  fncSaxRaise(input.sax);
  if (ret != 0) input.sax.ctxt->wellFormed = 0;
  return input.sax.ctxt->wellFormed != 0;
}

// Creates the parser on the source's first bytes, with libxml2's reports
// passing through this step and its nodes going to the node handler.
bool fncOpenParser(ParseRecord& parse, InputRecord& input) {
  input.sax.parse = &parse;
  xmlSetGenericErrorFunc(nullptr, fncLibraryReport);
  fncReadMore(input, kFirstBytes);
  const bool first = input.bytes.size() >= static_cast<std::size_t>(kFirstBytes);
  input.at = first ? kFirstBytes : 0;
  return fncSaxCreate(input.sax, first ? input.bytes.data() : nullptr, first ? kFirstBytes : 0, parse.file->path,
                      input.options) != nullptr;
}

void fncCloseParser(InputRecord& input) {
  fncSaxFree(input.sax);
  xmlSetGenericErrorFunc(nullptr, nullptr);
}

void fncCloseInput(InputRecord& input) {
  fncCloseParser(input);
  fncSourceClose(input.source);
}

// Parses the whole source. Returns 0 at the end of the document, -1 when it
// could not be read in full (or no parser was created). A read that fails
// once the document has begun ends the parse where it is. A parse ahead
// that has been given up (its step failed, or the run is ending early)
// reads no further: no more of its rows are stored and none of its text is
// printed, and a long file or a slow pipe would otherwise hold the end back.
int fncParseAll(ParseRecord& parse, InputRecord& input) {
  if (!fncOpenParser(parse, input)) return -1;
  bool lastPiece = false;
  while (!lastPiece) {
    if (fncPipeAbandoned()) return -1;
    if (input.bytes.size() - input.at < kPieceSize) {
      if (input.sourceEnded) break;
      const int got = fncReadMore(input, kReadSize);
      if (got == 0) break;
      if (got < 0 && input.sax.ctxt->myDoc != nullptr) return -1;
      // A failed read before the document began: what was read is parsed to its end.
      lastPiece = got < 0;
    }
    const std::size_t held = input.bytes.size() - input.at;
    if (!fncParsePiece(input, std::min(held, kPieceSize), false)) return -1;
  }
  return fncParsePiece(input, input.bytes.size() - input.at, true) ? 0 : -1;
}

// Reads the file into the store. A failure raised on the way closes the
// input and passes on.
ReadOutcomeRecord fncReadInput(ParseRecord& parse) {
  const char* path = parse.file->path;
  InputRecord input;
  input.options = parse.settings->keepall != 0 ? kKeepParseOptions : kParseOptions;
  ReadOutcomeRecord outcome;
  try {
    if (fncSourceOpen(path, input.source)) outcome.ret = fncParseAll(parse, input);
    // Damaged compressed data fails the step even where what came before it
    // was a whole document.
    outcome.whole = outcome.ret == 0 && !input.source.broken;
    if (!outcome.whole) fncParseBreak(parse);
  } catch (...) {
    fncCloseInput(input);
    throw;
  }
  fncCloseInput(input);
  return outcome;
}

// One input's parse and what reading came to, from its parse to the end of
// its step.
struct ParsedInputRecord {
  std::unique_ptr<ParseRecord> parse;
  ReadOutcomeRecord outcome;
};

// The run of steps whose inputs are parsed ahead.
struct ReadAheadRecord {
  bool active = false;
  std::vector<PlanInputRecord> inputs;
  const ReadSettingsRecord* settings = nullptr;
  std::vector<ParsedInputRecord> parsed;  // by input
  std::size_t next = 0;                   // the input that the next step reads
};

ReadAheadRecord ahead;

// Parses input k, on a thread of its own or in its step. Its parse state is
// fresh and its own: nothing of an earlier or later parse reaches it. Not
// zeroed (each buffer is filled before anything refers to it): a short file
// would otherwise spend more on getting and clearing its 200 KB than on being
// read.
void fncParseInput(std::size_t k) {
  ParsedInputRecord& parsed = ahead.parsed[k];
  parsed.parse.reset(new ParseRecord);
  fncParseBegin(*parsed.parse, ahead.inputs[k], *ahead.settings);
  parsed.outcome = fncReadInput(*parsed.parse);
}

void fncStepSettingsLines(const ReadSettingsRecord& settings) {
  fncConsolePrint("addtime: %d sec\n", settings.addtime);
  fncConsolePrint("renumbering: %s\n", settings.renumbering != 0 ? "Yes" : "No");
}

// What the store kept of the step: `stored` of its chats, and `sameNumber`
// left out for a number of their own input; the rest of what the filters
// let through was held by an earlier input (keep-all: by an earlier copy).
void fncCountStep(const ParseRecord& parse, bool whole, long long stored, int sameNumber) {
  StepCounts = parse.counts;
  StepCounts.read = whole;
  StepCounts.stored = stored;
  StepCounts.leftOut = sameNumber;
  StepCounts.heldBefore = StepCounts.chats - StepCounts.rejectedNgid - StepCounts.rejectedNgcomment -
                          StepCounts.leftOut - StepCounts.stored;
}

// The step of input k, begun at `t0`: its rows stored in one transaction as
// its parse gives them, then its closing lines.
int fncReadStep(std::size_t k, std::uint32_t t0) {
  const PlanInputRecord& file = ahead.inputs[k];
  const ReadSettingsRecord& settings = *ahead.settings;
  ParsedInputRecord& parsed = ahead.parsed[k];
  int result = 0;
  int sameNumber = 0;  // the default mode's chats left out for a number of their own input
  StepCounts = InputCountsRecord();
  const long long keptBefore = fncDbKeptChats();
  bool storing = false;  // the parse's rows and text are being given out
  try {
    fncDbBegin();
    fncDbClashesBegin(k + 1 < ahead.inputs.size());
    storing = true;
    fncStoreParsed(k);
    const long long added = settings.keepall != 0 ? fncDbKeptChats() - keptBefore : fncDbChatsAdded();
    if (settings.keepall == 0) sameNumber = fncDbClashes(added);
    // What was read before a break is kept, but the step did not do its job.
    fncDbCommit();
    fncDbClashesEnd(true);
    fncCountStep(*parsed.parse, parsed.outcome.whole, added, sameNumber);
    if (!parsed.outcome.whole) {
      result = 1;
      fncConsoleWrite(kStepFailed);
    }
  } catch (...) {
    // A step that failed before its rows were stored tells nothing of its
    // parse, as if it had never run.
    if (!storing) {
      fncDiscardParsed(k);
      parsed.parse.reset();
    }
    StepCounts = InputCountsRecord();
    fncDbClashesEnd(false);
    fncDbRollback();
    result = 1;
    fncConsoleWrite(kStepFailed);
  }

  const double seconds = fncSecondsSince(t0);
  if (file.shifted && settings.messagelevel > 1) fncStepSettingsLines(settings);
  if (parsed.parse) fncLeftOutHint(*parsed.parse);
  // At every level: a run at -ml 0 loses these comments too.
  if (sameNumber > 0) fncConsoleWarn(kSameNumber, file.path, sameNumber);
  if (settings.messagelevel > 0) fncPrintStepTime(seconds);
  // Its room goes back while later inputs are read.
  parsed.parse.reset();
  return result;
}

}  // namespace

InputCountsRecord StepCounts;

void fncReadAheadBegin(const std::vector<PlanInputRecord>& inputs, const ReadSettingsRecord& settings) {
  // What the parses share is made here, before any of them starts, and only
  // read by them.
  xmlInitParser();
  xmlSetExternalEntityLoader(fncRefuseExternal);
  fncConsoleInit();
  fncFiltersPrepare(settings.ngid, settings.ngcomment);
  ahead.inputs = inputs;
  ahead.settings = &settings;
  ahead.parsed.clear();
  ahead.parsed.resize(inputs.size());
  ahead.next = 0;
  ahead.active = true;
  fncParseAhead(inputs.size(), settings.keepall != 0, fncParseInput);
}

void fncReadAheadEnd() {
  fncParseAheadEnd();
  ahead.active = false;
  ahead.parsed.clear();
  ahead.inputs.clear();
}

int fncXml2Db(const PlanInputRecord& file, const ReadSettingsRecord& settings) {
  const std::uint32_t t0 = timeGetTime();
  if (settings.messagelevel > 0) fncPrintStepStart(file.fileno, file.steps, file.path);
  const bool alone = !ahead.active;
  if (alone) fncReadAheadBegin({file}, settings);
  int result = 1;
  try {
    result = fncReadStep(ahead.next++, t0);
  } catch (...) {
    if (alone) fncReadAheadEnd();
    throw;
  }
  if (alone) fncReadAheadEnd();
  return result;
}
