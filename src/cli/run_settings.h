// The settings of one run, filled from the command line and read by every
// step, and the identity texts of the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "writer/writer.h"

extern const char* const kTitle;         // "Orbisa XML File to Merge"
extern const char* const kVersion;       // "0.02"
extern const char* const kReleaseLabel;  // "RC 20080115-01"
extern const char* const kShortName;     // "cmtjoin"

// A list file of -nif or -ncf: its lines join the list at the place the
// option had among the list's own options once the command line is read.
struct ListFileRecord {
  const char* path;  // as given
  std::size_t at;    // the entries given on the command line before it
};

// Text fields refer to their default literal or to the command-line argument
// that set them (both live for the process); the lists own copies. No value
// is checked for range: each reader tests what it needs.
struct RunSettingsRecord {
  const char* outfile = "outfile.xml";  // -o: the merged file
  const char* infile1 = "infile1.xml";  // -i1: the base file, which gives the header
  const char* infile2 = "infile2.xml";  // -i2: the file merged into it
  std::int32_t addtime = 0;             // -at: added to vpos after the first input (of it when alone)
  std::int32_t renumbering = 0;         // -rn 1: each input its own file number, comments numbered anew
  std::int32_t messagelevel = 2;        // -ml: 0 quiet, 1 steps and times, 2 details too
  const char* sortby = "date";          // -sb: the sort list of the comments
  const char* plumcomment = "";         // -pc: the marker comment's video id; "" none
  std::vector<std::string> ngid;        // -ni: user ids whose comments are rejected
  std::vector<std::string> ngcomment;   // -nc: patterns whose matching comments are rejected
  std::int32_t singlefile = 0;          // -sf: 1, file 1 alone is read and written
  std::int32_t keepall = 0;             // -ka: 1, every chat, attribute and header element is kept
  std::vector<std::string> infileadd;   // -ia: more inputs, read after infile2 in this order
  std::vector<ListFileRecord> ngidfile;       // -nif: files of ngid entries, in command-line order
  std::vector<ListFileRecord> ngcommentfile;  // -ncf: files of ngcomment entries, likewise
  const char* stats = "";               // -st: the run's summary, one JSON line; "" none
};

// Written only by the command-line parser.
extern RunSettingsRecord RunSettings;

// True, after printing why, when a value of the command line is refused
// before anything is read or written: the marker id, then the ngid entries,
// then the ngcomment entries; the first refused value is the one told.
bool fncSettingsRefused();

// The part of RunSettings that each step takes, read once when it starts.
ReadSettingsRecord fncReadSettings();
WriteSettingsRecord fncWriteSettings();
