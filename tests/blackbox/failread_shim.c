/* Preloaded into hashtally by the tests to make real faults happen at chosen
 * moments: reads that fail midway, and files or directories that change
 * under the program.
 *
 *   HASHTALLY_FAILREAD_NAME      reads of files whose path contains this fail
 *   HASHTALLY_FAILREAD_AT        the first failing read(2) on such a file (1 = first)
 *   HASHTALLY_FAILREAD_SLEEP_MS  pause before each successful read after the
 *                                first, so that a progress display is due
 *
 *   HASHTALLY_FAULT_PATH  the target: a path that contains this text
 *   HASHTALLY_FAULTS      "WHEN=ACTION;WHEN=ACTION..."; each fires once.
 *     WHEN:   open     before the target is opened
 *             chdir    after the target became the working directory
 *             read:N   before the Nth read(2) of the open target (1 = first)
 *             past:N   before the first read(2) of the open target that starts
 *                      at byte N or later, whatever the size of the reads
 *     ACTION: unlink | truncate:SIZE (shrinks, or grows with zeros)
 *             | replace:PATH (renames PATH over the target)
 *             | rmtree:PATH (removes PATH and all below it) | sleep:MS
 *             | interrupt (that read fails with EINTR, as if a signal came)
 *             | short:N (that read asks for N bytes at most)
 *             | emfile (that open fails with EMFILE, as if no descriptor were left)
 *   HASHTALLY_FAULT_LOG   each read(2) of the target appends the count it
 *                         delivered here, one a line
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 1024

static ino_t seenInode[MAX_FDS];
static int readCount[MAX_FDS];

static ssize_t (*RealRead(void))(int, void *, size_t) {
  static ssize_t (*real)(int, void *, size_t);
  if (real == NULL) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  return real;
}

/* ---- faults at chosen moments ---- */

#define MAX_FAULTS 8

struct Fault {
  char when[32];
  char action[4096];
  int fired;
};

static struct Fault faults[MAX_FAULTS];
static int faultCount = -1;
static int targetReads[MAX_FDS]; /* 0: not the target; else 1 + reads so far */
static int interruptRead;         /* set by "interrupt" for the read about to run */
static long shortRead;            /* set by "short:N" for the read about to run */
static int noDescriptor;          /* set by "emfile" for the open about to run */

static void ParseFaults(void) {
  const char *text = getenv("HASHTALLY_FAULTS");
  faultCount = 0;
  while (text != NULL && *text != '\0' && faultCount < MAX_FAULTS) {
    const char *end = strchr(text, ';');
    size_t length = end != NULL ? (size_t)(end - text) : strlen(text);
    const char *equals = memchr(text, '=', length);
    if (equals != NULL) {
      struct Fault *fault = &faults[faultCount++];
      snprintf(fault->when, sizeof fault->when, "%.*s", (int)(equals - text), text);
      snprintf(fault->action, sizeof fault->action, "%.*s", (int)(length - (equals + 1 - text)),
               equals + 1);
    }
    text = end != NULL ? end + 1 : NULL;
  }
}

static int IsTarget(const char *path) {
  const char *wanted = getenv("HASHTALLY_FAULT_PATH");
  return wanted != NULL && path != NULL && strstr(path, wanted) != NULL;
}

static int RemoveOne(const char *path, const struct stat *info, int kind, struct FTW *walk) {
  (void)info;
  (void)kind;
  (void)walk;
  remove(path);
  return 0;
}

static void Act(const char *action, const char *target) {
  if (strcmp(action, "unlink") == 0) {
    unlink(target);
  } else if (strncmp(action, "truncate:", 9) == 0) {
    if (truncate(target, atoll(action + 9)) != 0) perror("shim truncate");
  } else if (strncmp(action, "replace:", 8) == 0) {
    if (rename(action + 8, target) != 0) perror("shim replace");
  } else if (strncmp(action, "rmtree:", 7) == 0) {
    nftw(action + 7, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  } else if (strcmp(action, "interrupt") == 0) {
    interruptRead = 1;
  } else if (strcmp(action, "emfile") == 0) {
    noDescriptor = 1;
  } else if (strncmp(action, "short:", 6) == 0) {
    shortRead = atol(action + 6);
  } else if (strncmp(action, "sleep:", 6) == 0) {
    long ms = atol(action + 6);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
}

static int Due(const struct Fault *fault, const char *when, long long offset) {
  if (strncmp(fault->when, "past:", 5) == 0) return offset >= 0 && offset >= atoll(fault->when + 5);
  return strcmp(fault->when, when) == 0;
}

/* `offset` is where the read about to run starts, or -1 for other moments. */
static void FireFaultsAt(const char *when, long long offset, const char *target) {
  int i;
  if (faultCount < 0) ParseFaults();
  for (i = 0; i < faultCount; ++i) {
    if (!faults[i].fired && Due(&faults[i], when, offset)) {
      faults[i].fired = 1;
      Act(faults[i].action, target);
    }
  }
}

static void FireFaults(const char *when, const char *target) { FireFaultsAt(when, -1, target); }

static int (*RealOpen(void))(const char *, int, ...) {
  static int (*real)(const char *, int, ...);
  if (real == NULL) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  return real;
}

static int OpenWithFaults(const char *path, int flags, mode_t mode) {
  int target = IsTarget(path);
  int fd;
  if (target) FireFaults("open", path);
  if (noDescriptor) {
    noDescriptor = 0;
    errno = EMFILE;
    return -1;
  }
  fd = RealOpen()(path, flags, mode);
  if (fd >= 0 && fd < MAX_FDS) targetReads[fd] = target ? 1 : 0;
  return fd;
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return OpenWithFaults(path, flags, mode);
}

int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int chdir(const char *path) {
  static int (*real)(const char *);
  int result;
  if (real == NULL) real = (int (*)(const char *))dlsym(RTLD_NEXT, "chdir");
  result = real(path);
  if (result == 0 && IsTarget(path)) FireFaults("chdir", path);
  return result;
}

/* Fires the read faults of the target open on `fd`; after the read, logs
 * what it delivered. */
static void BeforeTargetRead(int fd) {
  char when[32], link[64], path[4096];
  ssize_t length;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  snprintf(when, sizeof when, "read:%d", targetReads[fd]++);
  FireFaultsAt(when, (long long)lseek(fd, 0, SEEK_CUR), path);
}

static void LogTargetRead(ssize_t delivered) {
  const char *log = getenv("HASHTALLY_FAULT_LOG");
  FILE *file;
  if (log == NULL || (file = fopen(log, "a")) == NULL) return;
  fprintf(file, "%zd\n", delivered);
  fclose(file);
}

static int Targeted(int fd) {
  const char *wanted = getenv("HASHTALLY_FAILREAD_NAME");
  char link[64], path[4096];
  ssize_t length;
  if (wanted == NULL || fd < 0 || fd >= MAX_FDS) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  return strstr(path, wanted) != NULL;
}

ssize_t read(int fd, void *buffer, size_t count) {
  if (fd >= 0 && fd < MAX_FDS && targetReads[fd] > 0) {
    ssize_t delivered;
    BeforeTargetRead(fd);
    if (interruptRead) {
      interruptRead = 0;
      errno = EINTR;
      return -1;
    }
    if (shortRead > 0 && count > (size_t)shortRead) count = (size_t)shortRead;
    shortRead = 0;
    delivered = RealRead()(fd, buffer, count);
    LogTargetRead(delivered);
    return delivered;
  }
  if (Targeted(fd)) {
    struct stat info;
    const char *at = getenv("HASHTALLY_FAILREAD_AT");
    const char *sleepMs = getenv("HASHTALLY_FAILREAD_SLEEP_MS");
    if (fstat(fd, &info) == 0 && info.st_ino != seenInode[fd]) {
      seenInode[fd] = info.st_ino;
      readCount[fd] = 0;
    }
    readCount[fd]++;
    if (readCount[fd] >= (at ? atoi(at) : 1)) {
      errno = EIO;
      return -1;
    }
    if (readCount[fd] > 1 && sleepMs != NULL) {
      struct timespec pause = {atoi(sleepMs) / 1000, (atoi(sleepMs) % 1000) * 1000000L};
      nanosleep(&pause, NULL);
    }
  }
  return RealRead()(fd, buffer, count);
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  (void)size;
  return read(fd, buffer, count);
}
