// Entry and run control: switches, banner, header block, the walk over each
// file specification, statistics and the way out.
#include "run/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "digest/digests.h"
#include "run/audit.h"
#include "run/check.h"
#include "output/lines_in_order.h"
#include "output/progress.h"
#include "run/report.h"
#include "run/run_state.h"
#include "walk/walk.h"
#include "host/host.h"

RunOptions runOptions;
RunTotals runTotals;

namespace {

struct Switch {
  char letter;  // lower case; upper case selects the same switch
  bool RunOptions::*flags[3];
  const char* usageLine;
  bool checksOnly;  // means something only with -c or -a
};

const Switch kSwitches[] = {
    {'a', {&RunOptions::audit}, "-a  Audit: check a digest list, then name what is missing, new or moved\n",
     false},
    {'b', {&RunOptions::bare}, "-b  Bare output, no path headers\n", false},
    {'c', {&RunOptions::checkLists}, "-c  Check the files named in digest lists\n", false},
    {'e', {&RunOptions::exitAtOnce}, "-e  Exit immediately; don't pause before returning\n", false},
    {'n', {&RunOptions::noPercent}, "-n  No percent done indicator\n", false},
    {'p', {&RunOptions::pauseAtEnd}, "-p  Pause before returning (incompatible with -e)\n", false},
    {'r', {&RunOptions::recursive}, "-r  Recurse into subdirectories (links not followed)\n", false},
    {'s', {&RunOptions::showStatistics}, "-s  Display statistics at end (hashing speed)\n", false},
    {'u', {&RunOptions::unixStyle, &RunOptions::bare, &RunOptions::noPercent},
     "-u  Mimic output of UNIX md5 command (implies -b, -n)\n", false},
    {'w', {&RunOptions::warn}, "-w  With -c or -a: name each improperly formatted line\n", true},
};

// Options spelled out after "--", matched whole and in this case only.
struct LongOption {
  const char* name;
  bool RunOptions::*flag;
  const char* usageLine;
  bool checksOnly;
};

const LongOption kLongOptions[] = {
    {"ignore-missing", &RunOptions::ignoreMissing,
     "--ignore-missing  With -c or -a: pass over listed files that do not exist\n", true},
    {"md5", &RunOptions::md5, "--md5             MD5 digests (the default)\n", false},
    {"quiet", &RunOptions::quiet, "--quiet           With -c or -a: write only what is not OK\n", true},
    {"sha256", &RunOptions::sha256, "--sha256          SHA-256 digests\n", false},
    {"status", &RunOptions::status, "--status          With -c or -a: write nothing; the exit status tells\n",
     true},
    {"strict", &RunOptions::strict, "--strict          With -c or -a: an improperly formatted line fails the run\n",
     true},
    {"warn", &RunOptions::warn, "--warn            The same as -w\n", true},
};

const Switch* FindSwitch(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  for (const Switch& candidate : kSwitches) {
    if (candidate.letter == letter) return &candidate;
  }
  return nullptr;
}

const LongOption* FindLongOption(const char* name) {
  for (const LongOption& candidate : kLongOptions) {
    if (std::strcmp(candidate.name, name) == 0) return &candidate;
  }
  return nullptr;
}

// A lone "-" names standard input as a list under -c and -a, and is no switch.
bool IsStandardInput(const char* argument) { return std::strcmp(argument, "-") == 0; }

// Of these, the last one given counts: each sets itself and clears the others.
bool RunOptions::* const kLastCounts[] = {&RunOptions::quiet, &RunOptions::status,
                                          &RunOptions::warn};

void SetOption(bool RunOptions::*flag) {
  if (std::find(std::begin(kLastCounts), std::end(kLastCounts), flag) != std::end(kLastCounts)) {
    for (bool RunOptions::*cleared : kLastCounts) runOptions.*cleared = false;
  }
  runOptions.*flag = true;
}

// Sets the option of one "-" argument. False when it is none: a letter
// outside the table, or a long option not spelled as the table has it.
bool ApplySwitch(const char* argument, bool* checksOnly) {
  if (argument[1] == '-') {
    const LongOption* found = FindLongOption(argument + 2);
    if (found == nullptr) return false;
    SetOption(found->flag);
    *checksOnly = *checksOnly || found->checksOnly;
    return true;
  }
  const Switch* found = FindSwitch(argument[1]);
  if (found == nullptr) return false;
  for (bool RunOptions::*flag : found->flags) {
    if (flag != nullptr) SetOption(flag);
  }
  *checksOnly = *checksOnly || found->checksOnly;
  return true;
}

// Sets the switches of every "-" argument. False at the first one outside
// the tables (the switches met before it stay set), and when an option that
// belongs to checking stands in a run that does not check.
bool ApplySwitches(int argc, char** argv) {
  bool checksOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    if (IsStandardInput(argv[i])) continue;
    if (!ApplySwitch(argv[i], &checksOnly)) return false;
  }
  if (runOptions.md5 && runOptions.sha256) return false;
  bool checking = runOptions.checkLists || runOptions.audit;
  bool standardInputNamed = false;
  for (int i = 1; i < argc; ++i) standardInputNamed = standardInputNamed || IsStandardInput(argv[i]);
  if (standardInputNamed && !checking) return false;
  return checking || !checksOnly;
}

// A console sees every write at once; a file or pipe gets large buffered writes.
void PrepareStandardOutput() {
  static char outputBuffer[64 * 1024];
  if (HostOutputIsConsole()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  }
}

// What the banner and the header block say of the run's digest.
struct DigestTitles {
  const char* name;      // in the banner
  const char* standard;  // the digest's size and where it is defined
  const char* column;    // the title of the digest column
};

const DigestTitles kMd5Titles = {"MD5", "128-bit RFC 1321", "MD5 sum"};
const DigestTitles kSha256Titles = {"SHA-256", "256-bit FIPS 180-4", "SHA-256 sum"};

DigestKind RunDigest() { return runOptions.sha256 ? DigestKind::kSha256 : DigestKind::kMd5; }

const DigestTitles& RunTitles() {
  return RunDigest() == DigestKind::kSha256 ? kSha256Titles : kMd5Titles;
}

void WriteBanner() {
  std::printf("hashtally " HASHTALLY_VERSION " - %s digests of files\n", RunTitles().name);
  std::printf("One line per file: its name and its %s digest\n", RunTitles().standard);
}

// The rule spans the name field, the indicator's columns and the digest.
void WriteHeaderBlock() {
  std::printf("[Path] / filename                              %s\n", RunTitles().column);
  size_t ruleLength = 47 + 2 * AlgorithmOf(RunDigest()).size;
  for (size_t i = 0; i < ruleLength; ++i) std::fputs("-", stdout);
}

void WriteStatistics() {
  double seconds = static_cast<double>(runTotals.totalMilliseconds) * 0.001;
  double rate = seconds != 0.0
                    ? static_cast<double>(runTotals.totalBytes) * 9.5367431640625e-07 / seconds
                    : 0.0;
  std::printf("\n%llu bytes, %llu ms = %.2f MB/sec\n",
              static_cast<unsigned long long>(runTotals.totalBytes),
              static_cast<unsigned long long>(runTotals.totalMilliseconds), rate);
}

// What the run does with the files the walk finds: list them, or, with -c,
// check the digest lists they are.
struct Job {
  void (*start)(unsigned workers, const LaneEngine& engine);
  FileSink onFile;
  // Takes an argument instead of the walk: a lone "-" included. False when
  // the walk is to take it.
  bool (*takeArgument)(const char* argument);
  int (*finish)();  // the exit status of a complete run
};

bool LeavesToTheWalk(const char*) { return false; }
int Succeeds() { return 0; }

const Job kListing = {StartReports, ReportFile, LeavesToTheWalk, Succeeds};
const Job kCheck = {StartChecks, CheckList, CheckArgument, FinishChecks};
// -a takes its list and directories itself (Audit), not a file at a time.
const Job kAudit = {StartAudit, nullptr, LeavesToTheWalk, FinishAudit};

const Job& JobOfTheRun() {
  if (runOptions.audit) return kAudit;
  return runOptions.checkLists ? kCheck : kListing;
}

// The arguments that are no switches, in order: under -a the list (a lone
// "-" among them) and the directories.
std::vector<const char*> Operands(int argc, char** argv) {
  std::vector<const char*> operands;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' || IsStandardInput(argv[i])) operands.push_back(argv[i]);
  }
  return operands;
}

// A listing that did not reach its destination is no success.
int CheckOutputThenFinish(Walk& walk, int status) {
  walk.StopReadingAhead();
  FinishPendingLines();
  StopLines();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("\nError: Unable to write to standard output.\n", stderr);
    status = -1;
  }
  return FinishRun(status);
}

// Worker threads that hash files side by side: HASHTALLY_THREADS, a positive
// number, or one per processor the process may run on. One thread means no
// workers: each file is hashed as its line is written.
unsigned WorkerCount() {
  constexpr unsigned long kMostWorkers = 64;
  unsigned long count = HostProcessorCount();
  const char* setting = std::getenv("HASHTALLY_THREADS");
  bool isNumber = setting != nullptr && *setting != '\0' &&
                  std::strspn(setting, "0123456789") == std::strlen(setting);
  if (isNumber) {
    unsigned long requested = std::strtoul(setting, nullptr, 10);
    if (requested == 1) return 0;
    if (requested > 1) count = requested;
  }
  return static_cast<unsigned>(std::min(count, kMostWorkers));
}

}  // namespace

int FinishRun(int status) {
  StopProgress();
  if (!runOptions.exitAtOnce && runOptions.pauseAtEnd) {
    std::printf("\nPress ENTER to exit");
    std::fflush(stdout);
    std::getchar();
  }
  return status;
}

int PrintUsage(const char* programName) {
  std::fprintf(stderr, "\nUsage: %s [OPTION] filespec1 [filespec2 ...]\n\n", programName);
  std::fputs("OPTION switches:\n", stderr);
  for (const Switch& entry : kSwitches) std::fputs(entry.usageLine, stderr);
  for (const LongOption& entry : kLongOptions) std::fputs(entry.usageLine, stderr);
  std::fputs("\nExamples:\n", stderr);
  std::fputs("hashtally c:\\temp\n", stderr);
  std::fputs("hashtally original.doc copy*.doc backup*.doc\n", stderr);
  std::fputs("hashtally -n -e d:\\incoming > log\n", stderr);
  return FinishRun(-1);
}

namespace {

// A console window opened for the program alone (no PROMPT, and a person at
// its keyboard and screen) would close before the listing could be read.
// A redirected run, or one started from a shell that sets no PROMPT, does
// not wait and gets no prompt in its output.
bool PauseIsDue() {
  return !HostEnvironmentHas("PROMPT") && HostInputIsConsole() && HostOutputIsConsole();
}

void WriteHint(const char* programName) {
  if (runOptions.bare) {
    std::printf("\n");
  } else {
    std::printf("Type %s -h for help\n\n", programName);
  }
}

// A check with --status: no banner, no hint, no result line.
bool WritesNothing() { return runOptions.status && (runOptions.checkLists || runOptions.audit); }

int Run(int argc, char** argv) {
  const char* programName = argc > 0 ? argv[0] : "hashtally";
  PrepareStandardOutput();
  if (PauseIsDue()) runOptions.pauseAtEnd = true;
  // The banner names the digest the switches chose; --status writes none.
  bool switchesApply = ApplySwitches(argc, argv);
  if (!switchesApply || !WritesNothing()) WriteBanner();
  if (argc < 2 || !switchesApply) return PrintUsage(programName);
  std::vector<const char*> operands = Operands(argc, argv);
  // An audit needs its list.
  if (runOptions.audit && operands.empty()) return PrintUsage(programName);

  if (!WritesNothing()) WriteHint(programName);
  std::string startDirectory;
  if (!HostWorkingDirectory(&startDirectory) || startDirectory.size() >= kPathBufferSize) {
    std::fputs("\nError: Unable to determine current directory.\n", stderr);
    return FinishRun(-1);
  }
  // A check writes result lines only: no header block, no directory lines.
  // An audit's walk of its trees (as -r walks them) writes none either.
  if (runOptions.checkLists || runOptions.audit) runOptions.bare = true;
  if (!runOptions.bare) WriteHeaderBlock();
  Walk walk(startDirectory, {runOptions.bare, runOptions.recursive});
  unsigned workers = WorkerCount();
  LaneEngine engine = SelectLaneEngine(RunDigest(), std::getenv("HASHTALLY_SIMD"));
  HostChooseFileIo(std::getenv("HASHTALLY_IO"));
  const Job& job = JobOfTheRun();
  job.start(workers, engine);
  StartProgress();

  if (runOptions.audit) {
    if (!Audit(&walk, operands)) return CheckOutputThenFinish(walk, -1);
  } else {
    for (const char* operand : operands) {
      if (job.takeArgument(operand)) continue;
      if (!walk.FileSpec(operand, job.onFile)) return CheckOutputThenFinish(walk, -1);
    }
  }
  ProgressWalkEnded();
  if (runOptions.showStatistics) {
    FinishPendingLines();
    WriteStatistics();
  }
  int status = job.finish();
  return CheckOutputThenFinish(walk, walk.MissedDirectories() ? -1 : status);
}

}  // namespace

int RunHashtally(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Even one file at a time could not get the little memory it needs.
    std::fflush(stdout);
    ClearProgressBeforeError();
    std::fputs("\nError: Not enough memory.\n", stderr);
    return FinishRun(-1);
  }
}
