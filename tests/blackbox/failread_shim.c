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
 *             held     after the target was opened as a directory to hold
 *                      (O_DIRECTORY, through "NAME/." or with O_PATH), as the
 *                      walk holds each one
 *             read:N   before the Nth read(2) of the open target (1 = first)
 *             past:N   before the first read(2) of the open target that starts
 *                      at byte N or later, whatever the size of the reads
 *     ACTION: unlink | truncate:SIZE (shrinks, or grows with zeros)
 *             | replace:PATH (renames PATH over the target)
 *             | rmtree:PATH (removes PATH and all below it) | sleep:MS
 *             | interrupt (that read fails with EINTR, as if a signal came)
 *             | short:N (that read asks for N bytes at most)
 *             | emfile (that open fails with EMFILE, as if no descriptor were left)
 *             | enomem (that open fails with ENOMEM, as if no memory were left)
 *             | ringfail (the io_uring submission that holds that open or read
 *               fails as a whole, as a ring that broke would)
 *   HASHTALLY_FAULT_LOG   each read of the target appends here, one a line,
 *                         how many bytes it delivered past those delivered
 *                         before: their sum is what the program got
 *
 * Reads made through io_uring (liburing's io_uring_submit_and_wait and
 * io_uring_peek_batch_cqe) and pread(2) count as reads too: the faults act
 * before a read is submitted, and a failure or an interruption replaces its
 * result.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 1024

static ino_t seenInode[MAX_FDS];
static int readCount[MAX_FDS];
/* The bytes of the target read so far end here: a read that delivers what
 * an earlier one did (io_uring's look for the end of a file that grew) adds
 * nothing to the sum. */
static long long deliveredEnd[MAX_FDS];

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
static int openError;             /* set by "emfile", "enomem" for the open about to run */
static int ringFailure;           /* set by "ringfail" for the submission being made */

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
    openError = EMFILE;
  } else if (strcmp(action, "enomem") == 0) {
    openError = ENOMEM;
  } else if (strcmp(action, "ringfail") == 0) {
    ringFailure = 1;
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

/* How the walk opens a directory to hold it: through "NAME/.", for reading
   or, where it may not be read, with O_PATH. */
static int IsHold(const char *path, int flags) {
  size_t length = strlen(path);
  int throughDot = length >= 2 && strcmp(path + length - 2, "/.") == 0;
  return (flags & O_DIRECTORY) && (throughDot || (flags & O_PATH));
}

static int (*RealOpenat(void))(int, const char *, int, ...) {
  static int (*real)(int, const char *, int, ...);
  if (real == NULL) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
  return real;
}

/* open(2) and openat(2) alike: AT_FDCWD stands for the working directory. */
static int OpenWithFaults(int directory, const char *path, int flags, mode_t mode) {
  int target = IsTarget(path);
  int fd;
  if (target) FireFaults("open", path);
  if (openError != 0) {
    errno = openError;
    openError = 0;
    return -1;
  }
  fd = RealOpenat()(directory, path, flags, mode);
  if (fd >= 0 && fd < MAX_FDS) {
    targetReads[fd] = target ? 1 : 0;
    deliveredEnd[fd] = 0;
  }
  if (fd >= 0 && target && IsHold(path, flags)) FireFaults("held", path);
  return fd;
}

/* The mode, which follows the flags only when a file may be created. */
#define MODE_AFTER(flags, mode)                 \
  do {                                          \
    if ((flags) & (O_CREAT | O_TMPFILE)) {      \
      va_list arguments;                        \
      va_start(arguments, flags);               \
      (mode) = va_arg(arguments, mode_t);       \
      va_end(arguments);                        \
    }                                           \
  } while (0)

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_AFTER(flags, mode);
  return OpenWithFaults(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int openat(int directory, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_AFTER(flags, mode);
  return OpenWithFaults(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) __attribute__((alias("openat")));


/* Fires the read faults of the target open on `fd`, for a read at `offset`. */
static void BeforeTargetRead(int fd, long long offset) {
  char when[32], link[64], path[4096];
  ssize_t length;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  snprintf(when, sizeof when, "read:%d", targetReads[fd]++);
  FireFaultsAt(when, offset, path);
}


static void LogTargetRead(int fd, long long offset, ssize_t delivered) {
  const char *log = getenv("HASHTALLY_FAULT_LOG");
  long long added = 0;
  FILE *file;
  if (delivered > 0 && offset + delivered > deliveredEnd[fd]) {
    added = offset + delivered - (offset > deliveredEnd[fd] ? offset : deliveredEnd[fd]);
    deliveredEnd[fd] = offset + delivered;
  }
  if (log == NULL || (file = fopen(log, "a")) == NULL) return;
  fprintf(file, "%lld\n", added);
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

/* What happens to a read of `count` bytes at `offset` on `fd`, decided
 * before it is made: 0 to make it (perhaps shortened to *count, with
 * *logged set when its result goes to the log), or the -errno it fails with
 * instead. */
static int DecideRead(int fd, long long offset, size_t *count, int *logged) {
  *logged = 0;
  if (fd >= 0 && fd < MAX_FDS && targetReads[fd] > 0) {
    BeforeTargetRead(fd, offset);
    if (interruptRead) {
      interruptRead = 0;
      return -EINTR;
    }
    if (shortRead > 0 && *count > (size_t)shortRead) *count = (size_t)shortRead;
    shortRead = 0;
    *logged = 1;
    return 0;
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
    if (readCount[fd] >= (at ? atoi(at) : 1)) return -EIO;
    if (readCount[fd] > 1 && sleepMs != NULL) {
      struct timespec pause = {atoi(sleepMs) / 1000, (atoi(sleepMs) % 1000) * 1000000L};
      nanosleep(&pause, NULL);
    }
  }
  return 0;
}

ssize_t read(int fd, void *buffer, size_t count) {
  int logged;
  long long offset = fd >= 0 && fd < MAX_FDS && targetReads[fd] > 0 ? (long long)lseek(fd, 0, SEEK_CUR) : -1;
  int failure = DecideRead(fd, offset, &count, &logged);
  ssize_t delivered;
  if (failure != 0) {
    errno = -failure;
    return -1;
  }
  delivered = RealRead()(fd, buffer, count);
  if (logged) LogTargetRead(fd, offset, delivered);
  return delivered;
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  (void)size;
  return read(fd, buffer, count);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void *, size_t, off_t);
  int logged;
  int failure = DecideRead(fd, (long long)offset, &count, &logged);
  ssize_t delivered;
  if (real == NULL) real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  if (failure != 0) {
    errno = -failure;
    return -1;
  }
  delivered = real(fd, buffer, count, offset);
  if (logged) LogTargetRead(fd, (long long)offset, delivered);
  return delivered;
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) __attribute__((alias("pread")));

/* ---- reads through io_uring ---- */

#if __has_include(<liburing.h>)
#include <liburing.h>

/* Ring reads whose completion the shim changes or logs, by user data. */
#define MAX_MARKS 1024

struct Mark {
  unsigned long long data;
  int fd;
  long long offset;
  int failure; /* the result it gets instead, or 0 */
  int logged;
  int open;    /* an open: 1 + whether of the target */
};

static struct Mark marks[MAX_MARKS];
static int markCount;
static pthread_mutex_t markLock = PTHREAD_MUTEX_INITIALIZER;

static void PrepareRingRead(struct io_uring_sqe *sqe) {
  size_t count = sqe->len;
  int logged;
  int failure = DecideRead(sqe->fd, (long long)sqe->off, &count, &logged);
  sqe->len = failure != 0 ? 0 : (unsigned)count; /* a failed read reads nothing */
  if ((failure != 0 || logged) && markCount < MAX_MARKS) {
    struct Mark mark = {sqe->user_data, sqe->fd, (long long)sqe->off, failure, logged, 0};
    marks[markCount++] = mark;
  }
}

/* An open fires the open faults of the target; one that is to find no
 * descriptor or memory left opens nothing and fails with EMFILE or ENOMEM. */
static void PrepareRingOpen(struct io_uring_sqe *sqe) {
  const char *path = (const char *)(uintptr_t)sqe->addr;
  int target = IsTarget(path);
  struct Mark mark = {sqe->user_data, -1, -1, 0, 0, 1 + target};
  if (target) FireFaults("open", path);
  if (openError != 0) {
    sqe->opcode = IORING_OP_NOP;
    mark.failure = -openError;
    openError = 0;
  }
  if (markCount < MAX_MARKS) marks[markCount++] = mark;
}

static int TargetSqe(const struct io_uring_sqe *sqe) {
  if (sqe->opcode == IORING_OP_OPENAT) return IsTarget((const char *)(uintptr_t)sqe->addr);
  if (sqe->opcode != IORING_OP_READ || sqe->fd < 0 || sqe->fd >= MAX_FDS) return 0;
  return targetReads[sqe->fd] > 0 || Targeted(sqe->fd);
}

/* A fault acts at the moment of its target's open or read, as it would among
 * calls made one by one: what the submission holds before the target is
 * submitted, and done, first. */
int io_uring_submit_and_wait(struct io_uring *ring, unsigned wait_nr) {
  static int (*real)(struct io_uring *, unsigned);
  unsigned mask = *ring->sq.kring_mask, i;
  if (real == NULL) real = (int (*)(struct io_uring *, unsigned))dlsym(RTLD_NEXT, "io_uring_submit_and_wait");
  pthread_mutex_lock(&markLock);
  for (i = ring->sq.sqe_head; i != ring->sq.sqe_tail; ++i) {
    struct io_uring_sqe *sqe = &ring->sq.sqes[i & mask];
    if (i != ring->sq.sqe_head && TargetSqe(sqe)) {
      unsigned tail = ring->sq.sqe_tail, before = i - ring->sq.sqe_head;
      ring->sq.sqe_tail = i;
      real(ring, before);
      ring->sq.sqe_tail = tail;
      wait_nr = wait_nr > before ? wait_nr : before;
    }
    if (sqe->opcode == IORING_OP_READ) PrepareRingRead(sqe);
    if (sqe->opcode == IORING_OP_OPENAT) PrepareRingOpen(sqe);
    if (sqe->opcode == IORING_OP_CLOSE && sqe->fd >= 0 && sqe->fd < MAX_FDS) targetReads[sqe->fd] = 0;
  }
  if (ringFailure) {
    ringFailure = 0;
    pthread_mutex_unlock(&markLock);
    return -EBADF;
  }
  pthread_mutex_unlock(&markLock);
  return real(ring, wait_nr);
}

unsigned io_uring_peek_batch_cqe(struct io_uring *ring, struct io_uring_cqe **cqes, unsigned count) {
  static unsigned (*real)(struct io_uring *, struct io_uring_cqe **, unsigned);
  unsigned got, i;
  int m;
  if (real == NULL) {
    real = (unsigned (*)(struct io_uring *, struct io_uring_cqe **, unsigned))dlsym(
        RTLD_NEXT, "io_uring_peek_batch_cqe");
  }
  got = real(ring, cqes, count);
  pthread_mutex_lock(&markLock);
  for (i = 0; i < got; ++i) {
    for (m = 0; m < markCount; ++m) {
      if (marks[m].data != cqes[i]->user_data) continue;
      if (marks[m].failure != 0) cqes[i]->res = marks[m].failure;
      if (marks[m].open && cqes[i]->res >= 0 && cqes[i]->res < MAX_FDS) {
        targetReads[cqes[i]->res] = marks[m].open - 1;
        deliveredEnd[cqes[i]->res] = 0;
      }
      if (marks[m].logged) LogTargetRead(marks[m].fd, marks[m].offset, cqes[i]->res);
      marks[m] = marks[--markCount];
      break;
    }
  }
  pthread_mutex_unlock(&markLock);
  return got;
}
#endif
