// Entry and run control: switches, banner, header block, the job over the
// operands, statistics and the way out.
#include "run/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "digest/digests.h"
#include "output/progress.h"
#include "run/audit.h"
#include "run/check.h"
#include "run/checked_lists.h"
#include "run/job.h"
#include "run/report.h"
#include "run/update.h"
#include "run/run_state.h"
#include "host/host.h"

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
    {"quiet", &RunOptions::quiet, "--quiet           With -c or -a: write only what is not OK\n", true},
    {"status", &RunOptions::status, "--status          With -c or -a: write nothing; the exit status tells\n",
     true},
    {"strict", &RunOptions::strict, "--strict          With -c or -a: an improperly formatted line fails the run\n",
     true},
    {"warn", &RunOptions::warn, "--warn            The same as -w\n", true},
};

// Options that take a value, "--name VALUE" or "--name=VALUE".
struct ValueOption {
  const char* name;
  const char* RunOptions::*value;
  const char* usageLine;
};

const ValueOption kValueOptions[] = {
    {"update", &RunOptions::updateList,
     "--update LIST     Keep LIST, the digests of the DIRECTORY trees, up to date\n"},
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

// A digest's own option, "--md5", "--sha256": each row of the digest table
// brings one.
const DigestAlgorithm* FindDigestOption(const char* name) {
  for (const DigestAlgorithm* row : Digests()) {
    if (std::strcmp(row->option, name) == 0) return row;
  }
  return nullptr;
}

void ChooseDigest(RunOptions* options, const DigestAlgorithm* row) {
  if (options->digest != nullptr && options->digest != row) options->digestsDiffer = true;
  options->digest = row;
}

// Of these, the last one given counts: each sets itself and clears the others.
bool RunOptions::* const kLastCounts[] = {&RunOptions::quiet, &RunOptions::status,
                                          &RunOptions::warn};

void SetOption(RunOptions* options, bool RunOptions::*flag) {
  if (std::find(std::begin(kLastCounts), std::end(kLastCounts), flag) != std::end(kLastCounts)) {
    for (bool RunOptions::*cleared : kLastCounts) options->*cleared = false;
  }
  options->*flag = true;
}

// Sets the option of one "-" argument. False when it is none: a letter
// outside the table, or a long option not spelled as the table has it.
bool ApplySwitch(RunOptions* options, const char* argument, bool* checksOnly) {
  if (argument[1] == '-') {
    const DigestAlgorithm* digest = FindDigestOption(argument + 2);
    if (digest != nullptr) {
      ChooseDigest(options, digest);
      return true;
    }
    const LongOption* found = FindLongOption(argument + 2);
    if (found == nullptr) return false;
    SetOption(options, found->flag);
    *checksOnly = *checksOnly || found->checksOnly;
    return true;
  }
  const Switch* found = FindSwitch(argument[1]);
  if (found == nullptr) return false;
  for (bool RunOptions::*flag : found->flags) {
    if (flag != nullptr) SetOption(options, flag);
  }
  *checksOnly = *checksOnly || found->checksOnly;
  return true;
}

bool Checks(const RunOptions& options) {
  return options.checkLists || options.audit || options.updateList != nullptr;
}

// Takes the options that take a value out of the arguments: `*rest` keeps the
// others, the program's name first. False when a value is missing or empty,
// or when --update stands with -c or -a.
bool TakeValueOptions(RunOptions* options, int argc, char** argv, std::vector<char*>* rest) {
  rest->assign(argv, argv + (argc > 0 ? 1 : 0));
  for (int i = 1; i < argc; ++i) {
    const ValueOption* found = nullptr;
    const char* value = nullptr;
    for (const ValueOption& option : kValueOptions) {
      size_t length = std::strlen(option.name);
      bool named = std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, option.name, length) == 0;
      if (!named) continue;
      const char* after = argv[i] + 2 + length;
      if (*after == '=') {
        found = &option;
        value = after + 1;
      } else if (*after == '\0') {
        found = &option;
        value = i + 1 < argc ? argv[++i] : nullptr;
      }
    }
    if (found == nullptr) {
      rest->push_back(argv[i]);
      continue;
    }
    if (value == nullptr || *value == '\0') return false;
    options->*(found->value) = value;
  }
  return true;
}

// --update goes with -a (one pass that audits and updates), not with -c.
bool UpdateStandsAlone(const RunOptions& options) {
  return options.updateList == nullptr || !options.checkLists;
}

// Sets the switches of every "-" argument. False at the first one outside
// the tables (the switches met before it stay set), and when an option that
// belongs to checking stands in a run that does not check.
bool ApplySwitches(RunOptions* options, int argc, char** argv) {
  bool checksOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    if (IsStandardInput(argv[i])) continue;
    if (!ApplySwitch(options, argv[i], &checksOnly)) return false;
  }
  if (options->digestsDiffer) return false;
  bool standardInputNamed = false;
  for (int i = 1; i < argc; ++i) standardInputNamed = standardInputNamed || IsStandardInput(argv[i]);
  if (standardInputNamed && !Checks(*options)) return false;
  return Checks(*options) || !checksOnly;
}

void WriteBanner(const RunOptions& options) {
  std::printf("hashtally " HASHTALLY_VERSION " - %s digests of files\n", RunDigest(options).title);
  std::printf("One line per file: its name and its %s digest\n", RunDigest(options).standard);
}

// The rule spans the name field, the indicator's columns and the digest.
void WriteHeaderBlock(const RunOptions& options) {
  std::printf("[Path] / filename                              %s\n", RunDigest(options).column);
  size_t ruleLength = 47 + 2 * RunDigest(options).size;
  for (size_t i = 0; i < ruleLength; ++i) std::fputs("-", stdout);
}

void WriteStatistics(const RunTotals& totals) {
  double seconds = static_cast<double>(totals.totalMilliseconds) * 0.001;
  double rate = seconds != 0.0
                    ? static_cast<double>(totals.totalBytes) * 9.5367431640625e-07 / seconds
                    : 0.0;
  std::printf("\n%llu bytes, %llu ms = %.2f MB/sec\n",
              static_cast<unsigned long long>(totals.totalBytes),
              static_cast<unsigned long long>(totals.totalMilliseconds), rate);
}

// The job of the run: a listing, or a check of lists with -c or -a.
std::unique_ptr<Job> JobOfTheRun(const RunParts& parts) {
  if (parts.options.updateList != nullptr) return std::unique_ptr<Job>(new Update(parts));
  if (parts.options.audit) return std::unique_ptr<Job>(new Audit(parts));
  if (parts.options.checkLists) return std::unique_ptr<Job>(new Check(parts));
  return std::unique_ptr<Job>(new Listing(parts));
}

// A run of -r, -c or -a shows the progress line, unless -n (which -u
// implies) or --status.
bool ShowsProgress(const RunOptions& options) {
  bool job = options.recursive || Checks(options);
  return job && !options.noPercent && !options.status;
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

// A console window opened for the program alone (no PROMPT, and a person at
// its keyboard and screen) would close before the listing could be read.
// A redirected run, or one started from a shell that sets no PROMPT, does
// not wait and gets no prompt in its output.
bool PauseIsDue() {
  return !HostEnvironmentHas("PROMPT") && HostInputIsConsole() && HostOutputIsConsole();
}

void WriteHint(const RunOptions& options, const char* programName) {
  if (options.bare) {
    std::printf("\n");
  } else {
    std::printf("Type %s -h for help\n\n", programName);
  }
}

// A check with --status: no banner, no hint, no result line.
bool WritesNothing(const RunOptions& options) { return options.status && Checks(options); }

// The long options' lines, the digests' among them, in the order of their names.
void WriteLongOptionsUsage() {
  std::vector<std::pair<const char*, const char*>> lines;
  for (const LongOption& entry : kLongOptions) lines.emplace_back(entry.name, entry.usageLine);
  for (const ValueOption& entry : kValueOptions) lines.emplace_back(entry.name, entry.usageLine);
  for (const DigestAlgorithm* row : Digests()) lines.emplace_back(row->option, row->usageLine);
  std::sort(lines.begin(), lines.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
  for (const auto& line : lines) std::fputs(line.second, stderr);
}

void WriteUsage(const char* programName) {
  std::fprintf(stderr, "\nUsage: %s [OPTION] filespec1 [filespec2 ...]\n\n", programName);
  std::fputs("OPTION switches:\n", stderr);
  for (const Switch& entry : kSwitches) std::fputs(entry.usageLine, stderr);
  WriteLongOptionsUsage();
  std::fputs("\nExamples:\n", stderr);
  std::fputs("hashtally c:\\temp\n", stderr);
  std::fputs("hashtally original.doc copy*.doc backup*.doc\n", stderr);
  std::fputs("hashtally -n -e d:\\incoming > log\n", stderr);
}

// One run of the program: its options, totals and progress line, the job
// over its operands, and the buffer of standard output.
class Run {
 public:
  Run() = default;
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The run over the command line; its exit status.
  int Execute(int argc, char** argv);
  // The way out when even one file at a time could not get the little memory
  // it needs.
  int EndForWantOfMemory();

 private:
  void PrepareStandardOutput();
  int Hash(const std::vector<const char*>& operands, bool bare);
  int CheckOutputThenFinish(int status);
  int FinishRun(int status);
  int PrintUsage(const char* programName);

  std::unique_ptr<char[]> outputBuffer;
  RunOptions options;
  RunTotals totals;
  ProgressLine progress{totals};
  std::string workingDirectory;  // where the run started, and relative operands start
  std::unique_ptr<Job> job;
};

// Standard output lets go of the run's buffer before it goes; nothing is
// written to it after the run.
Run::~Run() {
  if (!outputBuffer) return;
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// A console sees every write at once; a file or pipe gets large buffered
// writes, in a buffer of the run's (or, without the memory for it, the C
// library's own).
void Run::PrepareStandardOutput() {
  constexpr size_t kOutputBuffer = 64 * 1024;
  if (HostOutputIsConsole()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return;
  }
  outputBuffer.reset(new (std::nothrow) char[kOutputBuffer]);
  if (outputBuffer) std::setvbuf(stdout, outputBuffer.get(), _IOFBF, kOutputBuffer);
}

// The one way out after the banner: pauses when the run asks for it and
// returns `status` unchanged.
int Run::FinishRun(int status) {
  progress.Stop();
  if (!options.exitAtOnce && options.pauseAtEnd) {
    std::printf("\nPress ENTER to exit");
    std::fflush(stdout);
    std::getchar();
  }
  return status;
}

int Run::PrintUsage(const char* programName) {
  WriteUsage(programName);
  return FinishRun(-1);
}

// A listing that did not reach its destination is no success.
int Run::CheckOutputThenFinish(int status) {
  if (job) {
    job->StopReadingAhead();
    job->Lines().FinishPending();
    job->Lines().Stop();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("\nError: Unable to write to standard output.\n", stderr);
    status = -1;
  }
  return FinishRun(status);
}

int Run::Execute(int argc, char** argv) {
  const char* programName = argc > 0 ? argv[0] : "hashtally";
  PrepareStandardOutput();
  if (PauseIsDue()) options.pauseAtEnd = true;
  // The banner names the digest the switches chose; --status writes none.
  std::vector<char*> rest;
  bool valuesApply = TakeValueOptions(&options, argc, argv, &rest);
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  bool switchesApply = valuesApply && ApplySwitches(&options, argc, argv) && UpdateStandsAlone(options);
  if (!switchesApply || !WritesNothing(options)) WriteBanner(options);
  bool nothingToDo = argc < 2 && options.updateList == nullptr;
  if (nothingToDo || !switchesApply) return PrintUsage(programName);
  std::vector<const char*> operands = Operands(argc, argv);
  // An audit needs its list.
  if (options.audit && options.updateList == nullptr && operands.empty()) {
    return PrintUsage(programName);
  }

  if (!WritesNothing(options)) WriteHint(options, programName);
  // The working directory is read once, as a path of the program's length.
  if (!HostWorkingDirectory(&workingDirectory) || workingDirectory.size() >= kPathBufferSize) {
    std::fputs("\nError: Unable to determine current directory.\n", stderr);
    return FinishRun(-1);
  }
  // A check writes result lines only: no header block, no directory lines.
  // An audit's walk of its trees (as -r walks them) writes none either.
  bool bare = options.bare || Checks(options);
  if (!bare) WriteHeaderBlock(options);
  return Hash(operands, bare);
}

// The job takes the operands, its files hashed by the workers or in one
// stream; then the statistics and the status.
int Run::Hash(const std::vector<const char*>& operands, bool bare) {
  unsigned workers = WorkerCount();
  LaneEngine engine = RunDigest(options).select(std::getenv("HASHTALLY_SIMD"));
  HostChooseFileIo(std::getenv("HASHTALLY_IO"));
  job = JobOfTheRun({options, {progress, totals, workers, engine}, bare, workingDirectory});
  progress.Start(ShowsProgress(options));

  if (!job->TakeOperands(operands)) return CheckOutputThenFinish(-1);
  progress.WalkEnded();
  if (options.showStatistics) {
    job->Lines().FinishPending();
    WriteStatistics(totals);
  }
  int status = job->Finish();
  return CheckOutputThenFinish(job->MissedDirectories() ? -1 : status);
}

int Run::EndForWantOfMemory() {
  std::fflush(stdout);
  progress.ClearBeforeError();
  std::fputs("\nError: Not enough memory.\n", stderr);
  return FinishRun(-1);
}

}  // namespace

int RunHashtally(int argc, char** argv) {
  Run run;
  try {
    return run.Execute(argc, argv);
  } catch (const std::bad_alloc&) {
    return run.EndForWantOfMemory();
  }
}
