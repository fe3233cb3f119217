// The walk of one file specification: find its directory, announce it, and
// hand on each matching file with the directory it is in, held by a handle.
// The working directory never changes: files are opened relative to their
// directory's handle, so that the files of many directories can wait to be
// opened together. With -r the directories below follow, depth first, each
// opened relative to its parent.
#include "walk/walk.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "output/lines_in_order.h"
#include "pipeline/io_budget.h"
#include "run/run_state.h"

namespace {

const char kDummy[] = "dummy";
// The longest specification that leaves room for the suffixes appended to it.
constexpr size_t kLongestSpec = kPathBufferSize - 10;

bool HasWildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

bool IsSeparator(char c) { return c == '/' || c == kHostSeparator; }

// True when the directory part of `spec` has a ".." component.
bool StepsUp(const char* spec) {
  size_t end = 0;
  for (size_t i = 0; spec[i] != '\0'; ++i) {
    if (IsSeparator(spec[i])) end = i;
  }
  for (size_t start = 0; start < end;) {
    size_t length = 0;
    while (start + length < end && !IsSeparator(spec[start + length])) ++length;
    if (length == 2 && spec[start] == '.' && spec[start + 1] == '.') return true;
    start += length + 1;
  }
  return false;
}

bool HasDotComponent(const char* path) {
  for (const char* start = path; *start != '\0';) {
    size_t length = std::strcspn(start, "/\\");
    bool dots = (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
    if (dots) return true;
    start += length;
    if (*start != '\0') ++start;
  }
  return false;
}

// Where the directory part of `spec` ends, as written: after its last
// separator, or the colon of a drive.
size_t DirectoryPartLength(const char* spec) {
  size_t length = 0;
  for (size_t i = 0; spec[i] != '\0'; ++i) {
    if (spec[i] == '/' || spec[i] == '\\' || spec[i] == ':') length = i + 1;
  }
  return length;
}

// A name looked up alone that leads to a directory, or may: it is opened as
// one.
bool LeadsToADirectory(const HostEntries& entries) {
  HostEntryKind kind = entries.entries.front().kind;
  return kind == HostEntryKind::kDirectory || kind == HostEntryKind::kLinkToDirectory;
}

bool IsFile(HostEntryKind kind) { return kind == HostEntryKind::kFile || kind == HostEntryKind::kOther; }

// Links and junctions are not entered: no loop can arise.
bool IsSubdirectory(const char* name, HostEntryKind kind) {
  bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  return kind == HostEntryKind::kDirectory && !dots;
}

void AppendComponent(std::string* path, const char* name) {
  path->append(name);
  path->push_back(kHostSeparator);
}

// One directory on the way down (-r): the names of its subdirectories, NUL
// after each, the next one to walk, and where its paths end in the tree's
// strings. Its handle is in the walk's HeldPath.
struct Level {
  std::string subdirectories;
  size_t next;
  size_t directoryLength;
  size_t relativeLength;
};

}  // namespace

Walk::Walk(LinesInOrder& lines, std::string workingDirectory, bool bare)
    : lines(lines), workingDirectory(std::move(workingDirectory)), bare(bare) {
  lines.TakeHandlesFrom({GiveBackOne, this});
}

Walk::~Walk() { lines.TakeHandlesFrom({nullptr, nullptr}); }

// The directories the walk keeps on its way down are the handles it can give
// back to a file or a directory that finds none free.
bool Walk::GiveBackOne(void* walk) {
  HeldPath* path = static_cast<Walk*>(walk)->path;
  return path != nullptr && path->GiveBackOne();
}

// Runs `open`, a host call that returns `failed` when it opened nothing,
// again while it fails for want of a file handle or memory: after room is
// made, and once more when none can be, since other threads give theirs
// back too.
template <typename Open, typename Result>
Result Walk::WithRoomForHandles(Open open, Result failed) {
  Result result = open();
  bool roomMade = true;
  while (result == failed && roomMade && HostOutOfResources()) {
    roomMade = lines.MakeRoomForHandles();
    result = open();
  }
  return result;
}

bool Walk::Read(HostDirectory directory, const char* spec, HostEntries* entries) {
  return WithRoomForHandles(
      [=] { return HostReadDirectory(directory, spec, entries); }, false);
}

HostDirectory Walk::OpenDirectory(HostDirectory parent, const char* name) {
  return WithRoomForHandles([=] { return HostOpenDirectory(parent, name); },
                                       HostDirectory{nullptr});
}

// OpenDirectory for the walk's HeldPath.
HostDirectory Walk::Reopen(void* walk, HostDirectory parent, const char* name) {
  return static_cast<Walk*>(walk)->OpenDirectory(parent, name);
}

// Lines still pending for earlier files go out first, so that the listing
// stands complete when a message ends the run.
bool Walk::Fail(const char* message) {
  lines.FinishPending();
  std::fputs(message, stderr);
  return false;
}

bool Walk::FailUnreadable(const char* spec) {
  lines.FinishPending();
  std::fprintf(stderr, "\nError: Unable to read file/directory %s\n", spec);
  return false;
}

// The directory handles kept on the way down: decided at the first descent,
// from the file handles free then.
size_t Walk::HeldDirectories() {
  if (heldDirectories == 0) heldDirectories = HeldDirectoriesFor(HostFreeFileHandles());
  return heldDirectories;
}

// For a directory argument: the specification becomes the directory's
// absolute path, followed by the separator and a star. kTooLong when that
// text and the "dummy" appended later would not fit; kGone when the
// directory was removed right after it was opened.
Walk::Spelling Walk::SpellDirectorySpec(const char* spec, std::string* workSpec) {
  std::string current(kPathBufferSize, '\0');
  size_t length = HostDirectoryPath(spec, &current[0], kPathBufferSize);
  if (length == 0) return Spelling::kGone;
  size_t needed = length + std::strlen(kHostDirectorySuffix) + std::strlen(kDummy);
  if (needed >= kPathBufferSize) return Spelling::kTooLong;
  workSpec->assign(current, 0, length).append(kHostDirectorySuffix);
  return Spelling::kDone;
}

// Makes the full path of the specification with "dummy" appended, and cuts
// it after its last separator into specDirectory and, without "dummy",
// specPattern. True when it fits the program's paths.
bool Walk::ResolveSpecDirectory(std::string workSpec) {
  specDirectory.clear();
  specPattern.clear();
  workSpec += kDummy;
  std::string full;
  if (!HostFullPath(workingDirectory, workSpec.c_str(), &full)) return false;
  size_t cut = full.rfind(kHostSeparator);
  if (cut == std::string::npos || full.size() - cut - 1 < std::strlen(kDummy)) return false;
  specDirectory.assign(full, 0, cut + 1);
  specPattern.assign(full, cut + 1, full.size() - cut - 1 - std::strlen(kDummy));
  return full.size() < kPathBufferSize;
}

// Searches for `spec` from the working directory as written, but for a
// directory part that steps up: then by its full path, so that ".." leads
// where the directory line says, not to the parent of wherever a symbolic
// link led.
bool Walk::SearchAsWritten(const char* spec, HostEntries* entries) {
  std::string path = StepsUp(spec) && !specDirectory.empty() ? specDirectory + specPattern : spec;
  return Read(nullptr, path.c_str(), entries);
}

// A specification whose directory could not be opened: when nothing matches
// it as written, it cannot be read; when something does, its directory
// cannot be used.
bool Walk::FailOpening(const char* spec, bool matched) {
  if (!matched) return FailUnreadable(spec);
  return Fail(resolved ? "\nError: Unable to set current directory.\n"
                       : "\nError: Unable to parse path name.\n");
}

// Whether the directories below the specification's are walked: with -r,
// for a directory or a pattern.
bool Walk::Descends() const { return recursive && HasWildcards(specPattern.c_str()); }

// How a specification is listed when it walks no directories below:
//   kOpen       its directory is opened, and its files are opened in it by name;
//   kHere       it has no directory part: the working directory is its own;
//   kFullPaths  one file elsewhere, opened by its full path.
// A file named by a path, or a pattern or file with no directory part, is
// listed without opening its directory: shell-expanded names then cost no
// directory each. Full paths stay within what every host opens.
Walk::Place Walk::PlaceOf(const char* spec, bool directoryArgument) const {
  if (directoryArgument || Descends()) return Place::kOpen;
  if (DirectoryPartLength(spec) == 0) return Place::kHere;
  bool fits = specDirectory.size() + specPattern.size() < kHostPathLimit;
  return !HasWildcards(specPattern.c_str()) && fits ? Place::kFullPaths : Place::kOpen;
}

void Walk::AnnounceDirectory(const std::string& directory) {
  if (directory == lastHeader) return;
  if (!bare) lines.AddText(false, "\n[" + directory + "]\n");
  lastHeader = directory;
}

const char* Walk::NameToOpen(const char* name) {
  if (!openByPath) return name;
  if (pathAsWritten != nullptr) return pathAsWritten;
  fullPath.assign(specDirectory).append(name);
  return fullPath.c_str();
}

// With no directory lines, a file is shown by its path below specDirectory,
// so that a -u list checks from there.
const char* Walk::LabelOf(const char* name) {
  if (!bare || treeRelative.empty()) return name;
  label.assign(treeRelative).append(name);
  return label.c_str();
}

void Walk::BeginTree() {
  treeDirectory = specDirectory;
  treeRelative.clear();
  filesListed = 0;
}

// Hands on the files among `entries`, in `directory`, when `reportFiles` is
// set, under the directory line of treeDirectory, and appends the names of
// the subdirectories to be walked, each followed by a NUL, to
// `subdirectories` when it is not null.
void Walk::HandOn(const HostEntries& entries, HostDirectory directory, bool reportFiles,
                  std::string* subdirectories) {
  for (const HostEntries::Entry& entry : entries.entries) {
    const char* name = entries.NameOf(entry);
    if (IsFile(entry.kind)) {
      if (!reportFiles) continue;
      AnnounceDirectory(treeDirectory);
      (*onFile)(directory, NameToOpen(name), LabelOf(name));
      ++filesListed;
    } else if (subdirectories != nullptr && IsSubdirectory(name, entry.kind)) {
      subdirectories->append(name, std::strlen(name) + 1);
    }
  }
}

// The subdirectories of `directory` into `subdirectories`, and with
// `listFiles` its files as well. False when it cannot be read.
bool Walk::ReadDirectory(HostDirectory directory, bool listFiles, std::string* subdirectories) {
  HostEntries entries;
  DirectoryReadTimer timer = readAhead.TimeRead();
  bool read = Read(directory, "*", &entries);
  timer.Stop();
  if (!read) return false;
  HandOn(entries, directory, listFiles, subdirectories);
  readAhead.NoteRead(timer, entries.entries.size());
  return true;
}

// A directory that is not listed: its message follows the lines before it,
// and the run will end in failure.
void Walk::WarnMissed(const std::string& path) {
  lines.AddText(true, "\nError: Unable to read directory " + path + "\n");
  directoriesMissed = true;
}

// Lists `directory`, treeDirectory: its directory line first when
// `everyDirectory` is set, else before its first file that matches
// specPattern. False when it cannot be read.
bool Walk::ListTreeDirectory(HostDirectory directory, bool everyDirectory,
                             std::string* subdirectories) {
  if (!ReadDirectory(directory, everyDirectory, subdirectories)) return false;
  if (everyDirectory) {
    AnnounceDirectory(treeDirectory);  // also without files
    return true;
  }
  HostEntries matches;
  if (Read(directory, specPattern.c_str(), &matches)) HandOn(matches, directory, true, nullptr);
  return true;
}

// Walks the directories below treeDirectory, held as `top`, whose
// subdirectories are `subdirectories`, depth first. No recursion: one small
// level per directory on the way down, whatever the depth, and no directory
// read stays open.
void Walk::WalkTree(Held top, std::string subdirectories, bool everyDirectory) {
  readAhead.Of(top.get(), std::string(), subdirectories);
  HeldPath held(specDirectory.c_str(), std::move(top), HeldDirectories(), {Reopen, this});
  path = &held;
  std::vector<Level> levels;
  levels.push_back({std::move(subdirectories), 0, treeDirectory.size(), 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.subdirectories.size()) {
      levels.pop_back();
      held.Leave();
      continue;
    }
    const char* name = level.subdirectories.c_str() + level.next;
    level.next += std::strlen(name) + 1;
    treeDirectory.resize(level.directoryLength);
    treeRelative.resize(level.relativeLength);
    AppendComponent(&treeDirectory, name);
    AppendComponent(&treeRelative, name);
    HostDirectory parent = held.Deepest();
    Held directory(parent != nullptr ? OpenDirectory(parent, name) : nullptr);
    if (directory.get() == nullptr) {
      WarnMissed(treeDirectory);
      continue;
    }
    // Entered before it is listed: the walk is in it, and the directories
    // above may be given back to its files.
    HostDirectory entered = directory.get();
    held.Enter(name, std::move(directory));
    std::string below;
    if (!ListTreeDirectory(entered, everyDirectory, &below)) {
      held.Leave();
      WarnMissed(treeDirectory);
      continue;
    }
    readAhead.Of(entered, treeRelative, below);
    levels.push_back({std::move(below), 0, treeDirectory.size(), treeRelative.size()});
  }
  path = nullptr;
}

// With -r, a pattern that matched nothing in its own directory, `directory`:
// false when it matches nothing below it either.
bool Walk::WalkBelowOnly(Held directory) {
  BeginTree();
  std::string subdirectories;
  if (!ReadDirectory(directory.get(), false, &subdirectories)) return false;
  WalkTree(std::move(directory), std::move(subdirectories), false);
  return filesListed > 0;
}

bool Walk::FileSpec(const char* spec, bool recursive, const FileFound& onFile) {
  if (std::strlen(spec) > kLongestSpec) return Fail("\nError: File specification too long\n");
  this->recursive = recursive;
  this->onFile = &onFile;

  // A name is looked up as written: what it leads to tells whether it may be
  // a directory, and where nothing in its path steps up, the look-up is its
  // search. A pattern may name a directory too.
  bool named = !HasWildcards(spec);
  bool searched = named && !StepsUp(spec);
  HostEntries entries;
  bool matched = named && Read(nullptr, spec, &entries);
  bool mayBeDirectory = !matched || LeadsToADirectory(entries);
  Held directory(mayBeDirectory ? OpenDirectory(nullptr, spec) : nullptr);
  bool directoryArgument = directory.get() != nullptr;
  std::string workSpec = spec;
  if (directoryArgument) {
    switch (SpellDirectorySpec(spec, &workSpec)) {
      case Spelling::kDone: break;
      case Spelling::kTooLong: return Fail("\nError: File specification too long\n");
      case Spelling::kGone: return FailUnreadable(spec);
    }
  }
  resolved = ResolveSpecDirectory(workSpec);
  // A directory's spelled path is its full path: it cannot fail to fit.
  if (directoryArgument && !resolved) return FailUnreadable(spec);
  Place place = resolved ? PlaceOf(spec, directoryArgument) : Place::kOpen;
  if (place == Place::kOpen && !directoryArgument) {
    if (resolved) directory.Reset(OpenDirectory(nullptr, specDirectory.c_str()));
    if (directory.get() == nullptr) {
      if (!searched) matched = SearchAsWritten(spec, &entries);
      return FailOpening(spec, matched);
    }
  }

  if (place == Place::kOpen) {
    matched = Read(directory.get(), specPattern.c_str(), &entries);
  } else if (!searched) {
    matched = SearchAsWritten(spec, &entries);
  }
  if (!matched) {
    // With -r a pattern may match only below its own directory.
    if (directoryArgument || !Descends() || !WalkBelowOnly(std::move(directory))) {
      return FailUnreadable(spec);
    }
    return true;
  }

  AnnounceDirectory(specDirectory);
  BeginTree();
  // A directory's own read gives its subdirectories too; a pattern's takes
  // a read of its own.
  bool descends = Descends();
  std::string subdirectories;
  openByPath = place == Place::kFullPaths;
  // A list to check is named in its messages by the path it is opened by:
  // as written, or its full path.
  pathAsWritten = openByPath && !HasDotComponent(spec) ? spec : nullptr;
  HandOn(entries, directory.get(), true, descends && directoryArgument ? &subdirectories : nullptr);
  openByPath = false;
  entries = HostEntries();
  if (descends) {
    if (directoryArgument || ReadDirectory(directory.get(), false, &subdirectories)) {
      WalkTree(std::move(directory), std::move(subdirectories), directoryArgument);
    } else {
      WarnMissed(specDirectory);
    }
  }
  return true;
}
