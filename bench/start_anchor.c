/* The least a run of the door must do with a board's files, for the start-up
 * benchmark to time the door against: open, read whole and close the node's
 * configuration, the drop file, DAYTALLY.CFG, the upload log and every
 * node's statistics file, then write two files back the crash-safe way, each
 * a new file beside the old one renamed over it: the drop file flushed to the
 * disk first, the listing not. Each directory is opened once and its files
 * relative to it. No error handling beyond the exit code: it only runs on a
 * board the board tool made.
 *
 *   SYSTEM=DIR bench_start_anchor NODE   (from the directory holding DAYTALLY.CFG)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
  kConfigSize = 10000,
  kDataDirectory = 0x0AE,
  kLogDirectory = 0x2D3,
  kNodeCount = 0x603,
  kDropSize = 1453,
  kStatsSize = 350,
};

static unsigned char buffer[128 * 1024];

/* Reads the file `name` in `dir` into `buffer`, to its end or, for a record of
 * a fixed size, in one read: the bytes read, or -1. */
static long ReadFile(int dir, const char* name, int toTheEnd) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && (total += n, toTheEnd);) {
  }
  close(fd);
  return total;
}

/* A counted string of the configuration record as a C string in `out`. */
static void CountedText(const unsigned char* record, int at, char* out, size_t size) {
  size_t len = record[at];
  if (len >= size) len = size - 1;
  memcpy(out, record + at + 1, len);
  out[len] = '\0';
}

/* Writes `len` bytes of `bytes` as `name` in `dir` through a new file renamed over it. */
static int Replace(int dir, const char* name, const unsigned char* bytes, size_t len, int durable) {
  char temp[64];
  snprintf(temp, sizeof temp, ".%s.anchor", name);
  int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (len > 0 && write(fd, bytes, len) != (ssize_t)len) return -1;
  if (durable && fsync(fd) != 0) return -1;
  if (close(fd) != 0) return -1;
  return renameat(dir, temp, dir, name);
}

int main(int argc, char** argv) {
  const char* system = getenv("SYSTEM");
  if (argc < 2 || !system) return 2;
  const int node = atoi(argv[1]);
  char name[64];

  int board = open(system, O_PATH | O_DIRECTORY | O_CLOEXEC);
  snprintf(name, sizeof name, "CONFIG.%d", node);
  static unsigned char config[kConfigSize];
  if (ReadFile(board, name, 1) < kConfigSize) return 1;
  memcpy(config, buffer, kConfigSize);
  char dataPath[256], logPath[256];
  CountedText(config, kDataDirectory, dataPath, sizeof dataPath);
  CountedText(config, kLogDirectory, logPath, sizeof logPath);
  int data = open(dataPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int log = open(logPath, O_PATH | O_DIRECTORY | O_CLOEXEC);

  snprintf(name, sizeof name, "KVDOOR.%d", node);
  static unsigned char drop[kDropSize];
  if (ReadFile(data, name, 1) < kDropSize) return 1;
  memcpy(drop, buffer, kDropSize);
  if (ReadFile(AT_FDCWD, "DAYTALLY.CFG", 1) < 0) return 1;
  if (ReadFile(log, "UPLOAD.DAT", 1) < 0) return 1;

  /* Today's calls of every node, so that no read is for nothing. */
  unsigned calls = 0;
  for (int n = 1; n <= config[kNodeCount]; ++n) {
    snprintf(name, sizeof name, "BBS%d.DAT", n);
    if (ReadFile(data, name, 0) >= kStatsSize) calls += buffer[0x0A] | buffer[0x0B] << 8;
  }

  snprintf(name, sizeof name, "KVDOOR.%d", node);
  if (Replace(data, name, drop, kDropSize, 1) != 0) return 1;
  if (Replace(data, "MIDDLE.PCB", NULL, 0, 0) != 0) return 1;
  return calls == 0xFFFFFFFFu;
}
