/* Preloaded into hashtally by the tests to make reads of chosen files fail
 * for real, midway through the file.
 *
 *   HASHTALLY_FAILREAD_NAME      reads of files whose path contains this fail
 *   HASHTALLY_FAILREAD_AT        the first failing read(2) on such a file (1 = first)
 *   HASHTALLY_FAILREAD_SLEEP_MS  pause before each successful read after the
 *                                first, so that a progress display is due
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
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
