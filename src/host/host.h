// The operating-system calls hashtally uses, under the Windows API's names and
// with the behaviour the program relies on. On Windows they are the API itself;
// elsewhere the files of each platform provide them (POSIX: src/host/posix/).
// The build picks the files.
//
// Threads. The walk's thread is the one that walks the tree and checks lists:
// it alone resolves paths, opens directories and searches them, and the POSIX
// host keeps what those calls learned (the working directory's path, the last
// look-up of a name) for that thread without locks. The program never
// changes the working directory: directories are held by handle, and files
// opened relative to them. Workers open, read and close files, each through
// its own ring. Each call below says which threads may make it.
#ifndef HASHTALLY_HOST_HOST_H
#define HASHTALLY_HOST_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>


#else

#include <cstdint>

using DWORD = uint32_t;
using BOOL = int;
using HANDLE = void*;

// Returned by FindFirstFileA when nothing could be opened.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// A symbolic link met by a search with wildcards: set together with
// FILE_ATTRIBUTE_DIRECTORY when it leads to a directory, as Windows sets it
// for a directory link or junction.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD MAX_PATH = 260;

// One entry of a file search.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  char cFileName[MAX_PATH];  // the entry's name alone, NUL-terminated
};

// Copies the working directory's absolute path into `buffer` and returns its
// length. Returns 0 when it cannot be read (it was removed), and the size it
// needs, `length` or more, when it does not fit in `length` bytes, as the
// Windows API does. The walk's thread only: it keeps the path it read.
DWORD GetCurrentDirectoryA(DWORD length, char* buffer);

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_NORMAL for
// anything else that exists (symbolic links followed), and
// INVALID_FILE_ATTRIBUTES when `path` reaches nothing. The walk's thread
// only: it keeps its look-up for the search that follows.
DWORD GetFileAttributesA(const char* path);

// Makes `path` the working directory. Non-zero on success; zero, with the
// working directory unchanged, when `path` names no directory that can be entered.
// The walk's thread only.
BOOL SetCurrentDirectoryA(const char* path);

// Starts a search for `spec`, whose last component may hold "*" and "?".
// Returns a search handle with the first match in `record`, or
// INVALID_HANDLE_VALUE when nothing matches or the search cannot start.
// The walk's thread only: it takes up the look-up of GetFileAttributesA and
// resolves against the working directory's kept path.
HANDLE FindFirstFileA(const char* spec, WIN32_FIND_DATAA* record);
// Non-zero with the next match in `record`; zero when there is none.
// The thread that started the search, as FindClose.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* record);
BOOL FindClose(HANDLE search);

// Writes the absolute form of `path` into `buffer` (relative paths against the
// working directory; "." and ".." and repeated separators removed) and points
// `*filePart` at its final component, or sets it to null when the path ends
// in a separator. Returns the length written; when the result does not fit in
// `length` bytes returns the size it needs (at least `length`) and writes
// nothing; 0 on failure. The walk's thread only: a relative path is resolved
// against the working directory's kept path.
DWORD GetFullPathNameA(const char* path, DWORD length, char* buffer, char** filePart);


#endif  // _WIN32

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

// Appended to a directory to stand for every entry in it: separator and star.
extern const char kHostDirectorySuffix[];
// Between the components of a path.
extern const char kHostSeparator;
// True where the file system names a file the same whatever the case of its
// letters (Windows).
extern const bool kHostNamesIgnoreCase;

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

// True when the last HostOpenFile or FindFirstFileA of the calling thread
// failed only because the process or the system had no file handle or no
// memory left, so that the same call may succeed once other files are closed.
// Any thread, of its own last open.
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

// Directories held by handle.

// A directory, held so that it can be searched and files in it opened by
// name, whatever becomes of its path meanwhile. Null stands for the working
// directory: a name is then a path from there.
using HostDirectory = void*;

// Opens the directory `name` in `parent` (null: `name` is a path from the
// working directory), held once, as SetCurrentDirectoryA would enter it: null
// when it names no directory that can be entered. The walk's thread only.
HostDirectory HostOpenDirectory(HostDirectory parent, const char* name);
// One more hold of `directory` (null stays null), to be given back by
// HostReleaseDirectory; the last hold given back closes it. Any thread.
HostDirectory HostHoldDirectory(HostDirectory directory);
void HostReleaseDirectory(HostDirectory directory);

// What GetCurrentDirectoryA would return once `path`, a directory, was made
// the working directory, as it returns it: the length, 0 when the directory
// is gone, or the size needed when it does not fit. The walk's thread only.
DWORD HostDirectoryPath(const char* path, DWORD length, char* buffer);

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

// A search in a held directory, as FindFirstFileA(pattern) would search it as
// the working directory, continued by HostFindNext and ended by
// HostFindClose. The walk's thread only.
HANDLE HostFindFirstIn(HostDirectory directory, const char* pattern, WIN32_FIND_DATAA* record);
// FindFirstFileA(spec), as a search that HostFindNext and HostFindClose go on
// with. The walk's thread only.
HANDLE HostFindFirst(const char* spec, WIN32_FIND_DATAA* record);
BOOL HostFindNext(HANDLE search, WIN32_FIND_DATAA* record);
BOOL HostFindClose(HANDLE search);

// Reads the entries of the directory `name` in `parent` (a path below it) and
// forgets them, so that a search of it soon after finds them in memory rather
// than on the disk; appends the names of its subdirectories to
// `subdirectories`, NUL after each. False when it could not be read to its
// end or its entries do not tell which are directories (the names found may
// then be short of them), or where a search costs no more the first time and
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

// How many bytes of `name`, which is longer than `limit` bytes, to keep when it
// is cut to at most `limit`: `limit`, or fewer where the cut would split a
// character. Characters are those of the encoding names come in: UTF-8 on
// POSIX, the active ANSI code page on Windows. Any thread.
size_t HostCharacterCut(const char* name, size_t limit);

#endif
