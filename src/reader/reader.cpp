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
#include "platform/ticks.h"
#include "reader/batch.h"
#include "reader/filters.h"
#include "reader/node.h"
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
// all the same. As options they come with the reader: no separate result.
// Keep-all mode writes a chat's attributes as written, so a DTD's defaults
// stay out there (the reader cannot tell a defaulted attribute from a written
// one); the defaults of namespace declarations still apply, so every prefix
// keeps its meaning.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_DTDATTR | XML_PARSE_NOENT;
constexpr int kKeepReaderOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

// How far before the break the second reading hands its bytes over one at a
// time. At the end of its input libxml2 parses what it still holds in the
// same step that finds the end premature, and drops what that step parsed;
// single bytes leave nothing held. The reader parses at most 512 bytes per
// step, so the step that met the break began well inside this stretch.
constexpr long long kSingleBytes = 16 * 1024;

// The second reading can meet a break of its own before its end (a byte the
// converter refused, found only now in single bytes), and then reads again
// up to that; this many readings at most, since each reads the file anew.
constexpr int kRereadings = 4;

// Refuses every external entity and DTD: nothing is read, no text results.
xmlParserInputPtr fncRefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

struct InputRecord {
  SourceRecord source;
  long long delivered = 0;    // bytes handed to the reader
  long long limit = -1;       // hand over no more than this; -1: all
  long long singleFrom = -1;  // from here on one byte per call; -1: never
  long long breakAt = -1;     // the byte at which libxml2 first found the document not well-formed
  bool ended = false;         // the reader was told the input ends at `limit`
  bool mute = false;          // libxml2's reports are not printed
  int options = kReaderOptions;
  xmlTextReaderPtr reader = nullptr;
};

// What reading the input came to: the reader's last result and whether the
// document was whole.
struct ReadOutcomeRecord {
  int ret = -1;
  bool whole = false;
};

// The parser's place in the bytes handed over (libxml2 counts back through
// its conversion when the document declares another encoding), when the
// first fatal error is reported: the start of what broke the document, or a
// little after it (after an undefined entity's name). A report about an
// entity's own text gives the place of the reference. Before the reader
// exists, all bytes so far. The converter of a declared encoding works on
// whole blocks ahead of the parser, so a byte it cannot convert is told while
// the parser is still before the chats of that block: all that is sure then
// is that the byte was handed over, so the last byte handed over is taken
// and the second reading, in single bytes, finds the byte itself.
long long fncBreakOffset(const InputRecord& input, const xmlError& error) {
  if (input.reader == nullptr) return input.delivered;
  if (error.domain == XML_FROM_I18N && error.code == XML_I18N_CONV_FAILED) return input.delivered - 1;
  const long offset = xmlTextReaderByteConsumed(input.reader);
  return offset >= 0 ? offset : input.delivered;
}

// libxml2's reports arrive here in pieces and are printed as libxml2 prints
// them. The first fatal one marks the break.
__attribute__((format(printf, 2, 3))) void fncLibraryReport(void* context, const char* format, ...) {
  auto* input = static_cast<InputRecord*>(context);
  const xmlError* error = xmlGetLastError();
  // What the second reading meets once it was told the input ends is the
  // end it was given, not a break.
  if (input->breakAt < 0 && !input->ended && error != nullptr && error->level == XML_ERR_FATAL) {
    input->breakAt = fncBreakOffset(*input, *error);
  }
  if (input->mute) return;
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

// The reader's read callback: the source, or only its first bytes.
int fncHandOver(void* context, char* buffer, int length) {
  auto* input = static_cast<InputRecord*>(context);
  long long want = length;
  if (input->limit >= 0) {
    want = std::min(want, input->limit - input->delivered);
    want = input->delivered >= input->singleFrom ? std::min(want, 1LL)
                                                 : std::min(want, input->singleFrom - input->delivered);
  }
  if (input->limit >= 0 && want <= 0) input->ended = true;
  const int got = want > 0 ? fncSourceRead(input->source, buffer, static_cast<int>(want)) : 0;
  if (got > 0) input->delivered += got;
  return got;
}

// Creates the reader on the open source, with libxml2's reports passing
// through this step.
void fncOpenReader(const char* path, InputRecord& input) {
  input.delivered = 0;
  xmlSetGenericErrorFunc(&input, fncLibraryReport);
  input.reader = xmlReaderForIO(fncHandOver, nullptr, &input, path, nullptr, input.options);
}

void fncCloseReader(InputRecord& input) {
  if (input.reader != nullptr) xmlFreeTextReader(input.reader);
  input.reader = nullptr;
  xmlSetGenericErrorFunc(nullptr, nullptr);
}

void fncCloseInput(InputRecord& input) {
  fncCloseReader(input);
  fncSourceClose(input.source);
}

// Hands every node after the first `skip` to fncXmlNode; `nodes` counts
// the nodes read. Returns 0 at the end of the document, -1 when it could
// not be read in full (or no reader was created).
int fncReadAll(xmlTextReaderPtr reader, ParseRecord& parse, long long skip, long long& nodes) {
  if (reader == nullptr) return -1;
  int ret = xmlTextReaderRead(reader);
  while (ret == 1) {
    if (++nodes > skip) fncXmlNode(reader, parse);
    ret = xmlTextReaderRead(reader);
  }
  return ret;
}

// At a break, libxml2's reader gives up on the nodes it had parsed in the
// same step but not yet handed over (a chat that ends just before a NUL
// byte). The second reading takes the same bytes up to where the break was
// met, the last stretch one byte per step, so that each node is handed over
// before the step that meets the break or the end; the nodes already
// handled are skipped and nothing is reported again; the parse state goes
// on from where the first reading left it. The end must be the
// break itself, not later: after the packet end tag the reader reads on to
// the end of the document before it hands that tag over. Only a regular
// file is read again: a pipe gives its bytes once, so from a pipe the nodes
// lost at the break stay lost. A break that the second reading meets before
// its end lies nearer; the reading is done again up to it.
void fncReadBeforeBreak(ParseRecord& parse, InputRecord& input, long long handled) {
  input.mute = true;
  for (int reading = 0; reading < kRereadings; ++reading) {
    fncCloseReader(input);
    if (input.breakAt <= 0 || !fncSourceRewind(input.source)) return;
    input.limit = input.breakAt;
    input.singleFrom = std::max(0LL, input.breakAt - kSingleBytes);
    input.breakAt = -1;
    input.ended = false;
    fncOpenReader(parse.file->path, input);
    long long nodes = 0;
    fncReadAll(input.reader, parse, handled, nodes);
    handled = std::max(handled, nodes);
    if (input.breakAt >= input.limit) return;
  }
}

// Reads the file into the store. A failure raised on the way closes the
// input and passes on.
ReadOutcomeRecord fncReadInput(ParseRecord& parse) {
  const char* path = parse.file->path;
  // libxml2 keeps its last error per thread.
  xmlResetLastError();
  InputRecord input;
  input.options = parse.settings->keepall != 0 ? kKeepReaderOptions : kReaderOptions;
  ReadOutcomeRecord outcome;
  try {
    if (fncSourceOpen(path, input.source)) fncOpenReader(path, input);
    long long nodes = 0;
    outcome.ret = fncReadAll(input.reader, parse, 0, nodes);
    // Damaged compressed data fails the step even where what came before it
    // was a whole document.
    outcome.whole = outcome.ret == 0 && !input.source.broken;
    if (outcome.ret != 0 && input.reader != nullptr) fncReadBeforeBreak(parse, input, nodes);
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
    if (settings.keepall == 0) fncDbClashesBegin();
    storing = true;
    fncStoreParsed(k);
    if (settings.keepall == 0) sameNumber = fncDbClashes();
    // What was read before a break is kept, but the step did not do its job.
    fncDbCommit();
    fncCountStep(*parsed.parse, parsed.outcome.whole,
                 settings.keepall != 0 ? fncDbKeptChats() - keptBefore : fncDbChatsAdded(), sameNumber);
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
  fncParseAhead(inputs.size(), fncParseInput);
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
