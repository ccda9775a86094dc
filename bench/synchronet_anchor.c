/* The least a run of the door must do with a Synchronet board, for the board
 * benchmark to time the door against: read ctrl/dsts.ini whole for today's
 * Date and [Today]'s Logons, Uploads and UploadB, the last line of
 * ctrl/csts.tab (its last 4 KiB) for yesterday's, find the first record of
 * the area's .sid index added in the last 24 hours by a binary search on the
 * add times, read the records from there to the end, and print the figures
 * and the names. No error handling beyond the exit code, no check of what
 * the files hold: it only runs on a board the board tool made.
 *
 *   bench_synchronet_anchor SBBS_DIR AREA
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum {
  kRecordSize = 128,
  kTimeAt = 16,
  kNameAt = 20,
  kNameLength = 64,
  kTailBytes = 4096,
  kDay = 86400,
};

static char text[64 * 1024];

/* The file `name` in `dir`, or its last `fromEnd` bytes when that is more
 * than 0, NUL-terminated in `text`: the bytes read, or -1. */
static long ReadText(int dir, const char* name, off_t fromEnd) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  off_t start = 0;
  if (fromEnd > 0) {
    off_t size = lseek(fd, 0, SEEK_END);
    start = size > fromEnd ? size - fromEnd : 0;
  }
  ssize_t n = pread(fd, text, sizeof text - 1, start);
  close(fd);
  if (n < 0) return -1;
  text[n] = '\0';
  return n;
}

/* The value after "key =" on the first line of `from` on that holds it. */
static const char* Value(const char* from, const char* key) {
  const char* at = strstr(from, key);
  if (!at) return "";
  at = strchr(at, '=');
  return at ? at + 1 : "";
}

/* A byte count as dsts.ini writes it: digits, or a number with K, M or G. */
static double Bytes(const char* s) {
  char* end;
  double n = strtod(s, &end);
  while (*end == ' ') ++end;
  switch (*end) {
    case 'K': return n * 1024;
    case 'M': return n * 1048576;
    case 'G': return n * 1073741824;
    default: return n;
  }
}

static uint32_t TimeAt(int fd, int64_t record) {
  unsigned char t[4];
  if (pread(fd, t, sizeof t, record * kRecordSize + kTimeAt) != sizeof t) exit(1);
  return t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int sbbs = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (sbbs < 0) return 1;
  const time_t now = time(NULL);

  if (ReadText(sbbs, "ctrl/dsts.ini", 0) < 0) return 1;
  char date[32] = "";
  sscanf(Value(text, "Date"), " %31[^\n]", date);
  const char* today = strstr(text, "[Today]");
  if (!today) return 1;
  printf("%s: today %ld calls, %ld files, %.0f MB\n", date, strtol(Value(today, "Logons"), NULL, 10),
         strtol(Value(today, "Uploads"), NULL, 10), Bytes(Value(today, "UploadB")) / 1048576);

  long got = ReadText(sbbs, "ctrl/csts.tab", kTailBytes);
  if (got <= 0) return 1;
  char* end = text + got;
  if (end > text && end[-1] == '\n') *--end = '\0';
  char* last = strrchr(text, '\n');
  last = last ? last + 1 : text;
  long field[5] = {0};
  for (int i = 0; i < 5 && *last; ++i) {
    field[i] = strtol(last, &last, 10);
    if (*last == '\t') ++last;
  }
  printf("%ld: yesterday %ld calls, %ld files, %ld MB\n", field[0], field[1], field[3], field[4] / 1048576);

  char path[256];
  snprintf(path, sizeof path, "data/dirs/%s.sid", argv[2]);
  int sid = openat(sbbs, path, O_RDONLY | O_CLOEXEC);
  if (sid < 0) return 1;
  const int64_t count = lseek(sid, 0, SEEK_END) / kRecordSize;
  const uint32_t since = (uint32_t)(now - kDay);
  int64_t lo = 0, hi = count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (TimeAt(sid, mid) < since)
      lo = mid + 1;
    else
      hi = mid;
  }
  static unsigned char records[64 * 1024];
  size_t listed = 0;
  for (off_t at = lo * kRecordSize;;) {
    ssize_t n = pread(sid, records, sizeof records - sizeof records % kRecordSize, at);
    if (n <= 0) break;
    for (ssize_t r = 0; r + kRecordSize <= n; r += kRecordSize) {
      printf("%.*s\n", kNameLength, (const char*)records + r + kNameAt);
      ++listed;
    }
    at += n;
  }
  close(sid);
  printf("%zu files\n", listed);
  return 0;
}
