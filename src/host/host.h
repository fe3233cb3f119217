// The operating-system calls hashtally uses, in its own words: files opened,
// read and closed one at a time or many at once, directories held by handle
// and their entries, paths, the clock, the console and threads, with the
// behaviour the program relies on. The files of each platform provide them
// (POSIX: src/host/posix/; Windows: src/host/win32/ and host_win32.cpp, over
// the Windows API); the build picks the files.
//
// Threads. The walk's thread is the one that walks the tree and checks lists:
// it alone opens the directories it walks and reads them. The program never
// changes the working directory: directories are held by handle, and files
// opened relative to them. Workers open, read and close files, each through
// its own ring. Each call below says which threads may make it.
#ifndef HASHTALLY_HOST_HOST_H
#define HASHTALLY_HOST_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files and the clock.

// A file opened for reading; kNoFile when none could be opened.
using HostFile = void*;
inline HostFile const kNoFile = reinterpret_cast<HostFile>(~uintptr_t{0});

// Why a file could not be opened or read: errno on POSIX, the system's
// error code on Windows.
using HostError = uint32_t;

// The file's size, as it was when it was opened. Any thread.
uint64_t HostFileSize(HostFile file);
// Reads up to `toRead` bytes. `*got` is cleared first, then set to the count
// delivered: fewer than `toRead` only at the end of the file. False on
// failure. HostFileSize, HostReadFile and HostCloseFile: any thread, one at a
// time on a given file.
bool HostReadFile(HostFile file, void* buffer, uint32_t toRead, uint32_t* got);
// Closes a file; kNoFile is passed over.
void HostCloseFile(HostFile file);

// A millisecond clock that wraps at 2^32; only differences of two readings
// mean anything. Any thread.
uint32_t HostMilliseconds();

// What the front end needs beyond those calls.

// True when an environment variable of this name exists, with any value; the
// name is compared without regard to letter case. Any thread (none changes
// the environment).
bool HostEnvironmentHas(const char* name);

// True when standard output, or standard input, is an interactive console.
// Any thread.
bool HostOutputIsConsole();
bool HostInputIsConsole();
// True when standard error is an interactive console. Any thread.
bool HostErrorIsConsole();
// The columns of the console standard error shows in, or 80 when that cannot
// be told. Any thread; the width is of the moment (a window can be resized).
unsigned HostErrorConsoleWidth();

// The number of processors this process may run on (its affinity), at least 1.
// Any thread.
unsigned HostProcessorCount();

// Why the calling thread's last failed file open (HostOpenFile) or read
// (HostReadFile) failed: errno on POSIX, the system's last error on Windows. Only
// right after the failure. Any thread, of its own last failure.
HostError HostLastFileError();
// The code of a name too long for the system to open.
extern const HostError kHostNameTooLong;
// The C library's words for a code of HostLastFileError: strerror's text,
// on Windows of the errno the C library gives for that error
// ("No such file or directory"). The walk's thread only.
std::string HostErrorText(HostError code);
// True when `code` says that no file of that name exists (ENOENT). Any thread.
bool HostErrorIsNoFile(HostError code);

// Standard input as a handle to read with HostReadStream, its bytes as they
// come (no text translation); never closed. kNoFile when there
// is none. The walk's thread only.
HostFile HostStandardInput();
// HostReadFile for a file that may be a pipe: on Windows a pipe whose writer
// has gone fails its read, which is taken here as the end of the input.
bool HostReadStream(HostFile file, void* buffer, uint32_t toRead, uint32_t* got);

// How many more files this process may open at once before the system
// refuses: the soft limit on open descriptors less those already open, or
// SIZE_MAX where there is no such limit. Any thread; the count is of the
// moment.
size_t HostFreeFileHandles();

// True when the last open of a file or a directory, or the last read of a
// directory, by the calling thread failed only because the process or the
// system had no file handle or no memory left, so that the same call may
// succeed once other files are closed. Any thread, of its own last open.
bool HostOutOfResources();

// A thread started by HostStartThread.
using HostThread = void*;

// Runs `body(argument)` on a new thread whose stack has `stackSize` bytes
// (rounded up to what the system needs). Returns null when the system gives
// no thread.
HostThread HostStartThread(void (*body)(void*), void* argument, size_t stackSize);
// Waits for the thread to end and releases it. HostStartThread and
// HostJoinThread: any thread; a thread is joined once.
void HostJoinThread(HostThread thread);

// The times the calling thread has given up the processor of its own accord
// (to wait, for the disk or another thread), not counting preemption; 0
// where the system does not count them. A system call: too dear to make for
// every file. Any thread, of itself.
long HostThreadWaits();

// Reading many files at once.

// How files are read: "read" makes a system call for each read and each
// close; "uring" submits the reads and closes of several files together
// through io_uring where the system has it and lets the process use it, and
// reads as "read" does where not. Null or any other value: "uring". Called
// once, before any other thread is started and any file is read.
void HostChooseFileIo(const char* name);

// File handles the chosen way of reading takes for each thread that reads,
// beside the files themselves: 1 for an io_uring ring, else 0. Any thread,
// after HostChooseFileIo.
size_t HostHandlesPerReadingThread();

// Directories, names and paths.

// Appended to a directory to stand for every entry in it: separator and star.
extern const char kHostDirectorySuffix[];
// Between the components of a path.
extern const char kHostSeparator;
// True where the file system names a file the same whatever the case of its
// letters (Windows).
extern const bool kHostNamesIgnoreCase;

// Every call of every platform takes a path shorter than this many bytes
// whole; Windows takes a longer one only in a long form of its own, which
// the calls on held directories use. A pattern of this length or longer
// matches nothing, on every platform.
constexpr size_t kHostPathLimit = 260;

// What a path leads to.
enum class HostKind : unsigned char { kNothing, kFile, kDirectory };

// What `path`, from the working directory, leads to: a directory, anything
// else that exists (a file, a device, a pipe), or nothing. On POSIX symbolic
// links are followed, and one that leads nowhere is nothing. Any thread.
HostKind HostKindOf(const char* path);

// The working directory's absolute path, as the listing names it. False when
// it cannot be read (it was removed). Any thread.
bool HostWorkingDirectory(std::string* path);

// The full path of `path`, joined to `workingDirectory` (as
// HostWorkingDirectory gave it) when it is relative: "." and empty components
// taken out, each ".." taking out the component before it, a separator at its
// end kept. On POSIX it is made from the text alone, so that ".." goes back
// the way the path came, as on Windows, not to the parent of wherever a
// symbolic link led. On Windows the system makes it, drive-relative paths
// included, from the process's working directory, which is `workingDirectory`:
// the program never changes it. False when it cannot be made (on Windows, a
// full path of kHostPathLimit bytes or more). Any thread.
bool HostFullPath(const std::string& workingDirectory, const char* path, std::string* full);

// The path the listing gives the directory `path`, as a working directory
// names itself: on POSIX the kernel's own path of it, symbolic links
// resolved; on Windows its full path; no separator at its end but for a
// root. Writes it into `buffer` when it is shorter than `size` bytes, and
// returns its length: `size` or more when it does not fit; 0 when the
// directory is gone. Any thread.
size_t HostDirectoryPath(const char* path, char* buffer, size_t size);

// Whether the first `length` bytes of two full paths name the same place as
// the file system compares names: byte for byte on POSIX, regardless of
// the case of any letter on Windows. Any thread.
bool HostPathsMatch(const char* a, const char* b, size_t length);

// Where names compare regardless of case (kHostNamesIgnoreCase): `name` in
// `*folded` as the file system compares it, every letter in one case, and
// true; two names fold to the same bytes exactly when the file system takes
// them for one, and "/", "\" and "." stay the bytes they are. The bytes are
// for comparing only, in no code page names come in. False where names
// compare byte for byte, `*folded` untouched. Any thread.
bool HostFoldCase(const char* name, std::string* folded);

// A directory, held so that it can be read and files in it opened by name,
// whatever becomes of its path meanwhile. Null stands for the working
// directory: a name is then a path from there.
using HostDirectory = void*;

// Opens the directory `name` in `parent` (null: `name` is a path from the
// working directory), held once: null when it names no directory that could
// be entered (on POSIX, one that may be read but not searched is refused).
// The walk's thread only.
HostDirectory HostOpenDirectory(HostDirectory parent, const char* name);
// One more hold of `directory` (null stays null), to be given back by
// HostReleaseDirectory; the last hold given back closes it. Any thread.
HostDirectory HostHoldDirectory(HostDirectory directory);
void HostReleaseDirectory(HostDirectory directory);

// What an entry of a directory is.
enum class HostEntryKind : unsigned char {
  kFile,             // a regular file
  kDirectory,        // "." and ".." included
  kLinkToDirectory,  // a symbolic link, or a junction, that leads to a directory
  kOther,            // anything else: a link to a file or to nothing, a device, a pipe
};

// Entries of a directory, in order: their names, a NUL after each, and kinds.
struct HostEntries {
  struct Entry {
    uint32_t name;  // where the name starts in `names`
    HostEntryKind kind;
  };
  std::vector<char> names;
  std::vector<Entry> entries;

  const char* NameOf(const Entry& entry) const { return names.data() + entry.name; }
  void Add(const char* name, size_t length, HostEntryKind kind) {
    entries.push_back({static_cast<uint32_t>(names.size()), kind});
    names.insert(names.end(), name, name + length);
    names.push_back('\0');
  }
  void Clear() {
    names.clear();
    entries.clear();
  }
};

// Reads the entries that `spec` matches into `entries`: `spec` is a pattern
// in its last component ("*" stands for any run of characters, "?" for one),
// after the directories it names below `directory` (null: from the working
// directory), if any. The entries come in the order the listing takes them:
// their names' bytes on POSIX, the file system's own order on Windows, where
// a pattern ignores the case of letters and matches a short name too. A
// pattern without a wildcard looks its one name up alone. False when nothing
// matches or the directory cannot be read; HostOutOfResources then tells
// whether only for want of a handle or memory. On POSIX the kind of an entry
// comes with its name, and a link alone is followed (or an entry whose kind
// the file system does not tell). The walk's thread only, as the reads of a
// held directory move its place.
bool HostReadDirectory(HostDirectory directory, const char* spec, HostEntries* entries);

// Reads the entries of the directory `name` in `parent` (a path below it) and
// forgets them, so that a read of it soon after finds them in memory rather
// than on the disk; appends the names of its subdirectories to
// `subdirectories`, NUL after each. False when it could not be read to its
// end or its entries do not tell which are directories (the names found may
// then be short of them), or where a read costs no more the first time and
// nothing is read. Any thread.
bool HostWarmDirectory(HostDirectory parent, const char* name, std::string* subdirectories);

// Opens the existing regular file `name` in `directory` (null: a path from the
// working directory) for reading, at once. Never blocks: a directory, pipe,
// socket or device gives kNoFile.
// Any thread.
HostFile HostOpenFile(HostDirectory directory, const char* name);

// Opening many files at once.

// How many opens are worth gathering into one HostOpenFiles: 1 where they
// cost as much one by one, and files are best opened at once with HostOpenFile.
// Any thread, of its own ring: the first call sets the ring up.
size_t HostOpenBatch();

// True once the files opened from now on have their data asked of the disk
// at their open, reads having been found to wait for it: files opened ahead
// of their reads then give the disk more to read at once. Any thread.
bool HostOpensAskForData();

// One open of HostOpenFiles.
struct HostOpenRequest {
  HostDirectory directory;  // where `name` is, as held (null: the working directory)
  const char* name;
  HostFile file;        // out: as HostOpenFile gives it
  uint64_t size;        // out: the file's size, when it was opened
  bool outOfResources;  // out: it failed only for want of a handle or memory
  HostError error;      // out: why it failed, as HostLastFileError gives it; 0 when opened
};

// Opens each of `count` files as HostOpenFile would open it in its held
// directory, together where the system allows. Any thread, each on its own
// ring.
void HostOpenFiles(HostOpenRequest* requests, size_t count);

// One read of HostReadFiles: what HostReadFile takes and gives, for one file.
struct HostReadRequest {
  HostFile file;
  void* buffer;
  uint32_t toRead;
  uint32_t got;     // out: fewer than toRead only at the end of the file
  bool ok;          // out: false when the read failed
  HostError error;  // out: why, when it failed, as HostLastFileError gives it
};

// Makes each of `count` reads as HostReadFile would make it, on different files,
// together where the system allows. A handle read this way is read only this
// way until it is closed. Any thread, each on its own ring, with handles no
// other thread reads at the same time.
void HostReadFiles(HostReadRequest* requests, size_t count);

// Closes each of `count` files as HostCloseFile would, together where the
// system allows. Any thread, each on its own ring.
void HostCloseFiles(HostFile* files, size_t count);

// What a file's directory entry says of it, to tell whether it changed since
// a digest was made of it without reading it.
struct HostFileStamp {
  uint64_t size;
  int64_t modified;  // the last write, in nanoseconds since 1970 (Windows: to 100 ns)
  int64_t changed;   // the last change of its entry (POSIX ctime; Windows: 0)
  uint64_t identity; // the file's number on its volume (POSIX inode; Windows: 0)
};

// The stamp of the regular file `name` in `directory` (null: a path from the
// working directory), links followed. False when it is not a regular file or
// cannot be looked at. The walk's thread only.
bool HostStampFile(HostDirectory directory, const char* name, HostFileStamp* stamp);

// The time now, in nanoseconds since 1970, as file stamps count it. Any thread.
int64_t HostNowNanoseconds();

// Writing a file whole in place of another: the data goes to a new file
// beside `path`, which is flushed to the disk with its directory and only
// then renamed over `path`, so that a reader, or the disk after a crash,
// finds either the old file or the new one, whole.
using HostReplacement = void*;

// Begins the replacement of `path`. Null, with `*error` set, when `path` is
// a symbolic link or not a regular file (an error of its own,
// kHostNotARegularFile), or when nothing can be created beside it. The
// walk's thread only, as are the calls below.
HostReplacement HostBeginReplacing(const char* path, HostError* error);
extern const HostError kHostNotARegularFile;
// Appends `size` bytes. False, with `*error` set, when they cannot be
// written (a full disk); the replacement must then be abandoned.
bool HostWriteReplacement(HostReplacement replacement, const void* data, size_t size,
                          HostError* error);
// Flushes the new file and its directory and renames it over `path`. False,
// with `*error` set, when that fails: `path` is then as it was, and the new
// file is gone.
bool HostFinishReplacing(HostReplacement replacement, HostError* error);
// Removes the new file; `path` stays as it was.
void HostAbandonReplacing(HostReplacement replacement);
// True when `name` in `directory` (null: a path from the working directory)
// is the file being replaced or the new one, so that a walk of the tree they
// are in passes over them.
bool HostReplacementConcerns(HostReplacement replacement, HostDirectory directory, const char* name);

// How many bytes of `name`, which is longer than `limit` bytes, to keep when it
// is cut to at most `limit`: `limit`, or fewer where the cut would split a
// character. Characters are those of the encoding names come in: UTF-8 on
// POSIX, the active ANSI code page on Windows. Any thread.
size_t HostCharacterCut(const char* name, size_t limit);

#endif
