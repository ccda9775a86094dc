/* The least a run of the door must do with a WWIV board, for the board
 * benchmark to time the door against: find the data directory in
 * config.json and the directories' file names in dirs.json (by their keys,
 * no JSON parsed), read status.dat and zlog.dat, add up the bytes of every
 * directory's .dir records uploaded today and yesterday (local days), and
 * print the figures and the names of the area's files of the last 24 hours
 * in the order of their upload times. No error handling beyond the exit
 * code, no check of what the files hold: it only runs on a board the board
 * tool made.
 *
 *   bench_wwiv_anchor WWIV_DIR AREA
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
  kStatusSize = 151,
  kCallsToday = 75,
  kUploadsToday = 83,
  kZlogSize = 21 * 97,
  kRecordSize = 144,
  kDaten = 136,
  kNumBytes = 140,
  kDay = 86400,
};

static char text[64 * 1024];
static unsigned char records[kRecordSize * 512];

/* The file `name` in `dir`, NUL-terminated in `text`: the bytes read, or -1. */
static long ReadText(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 0) return -1;
  text[n] = '\0';
  return n;
}

/* The string after `"key": "` from `at` on, copied into `out`; the place
 * after it, or NULL. */
static const char* StringOf(const char* at, const char* key, char* out, size_t size) {
  at = strstr(at, key);
  if (!at) return NULL;
  at = strchr(at + strlen(key), '"');
  if (!at) return NULL;
  const char* end = strchr(++at, '"');
  size_t len = (size_t)(end - at) < size - 1 ? (size_t)(end - at) : size - 1;
  memcpy(out, at, len);
  out[len] = '\0';
  return end + 1;
}

static uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

struct Listed {
  uint32_t daten;
  uint32_t order;
  char name[13];
};

static int ByTime(const void* a, const void* b) {
  const struct Listed* x = a;
  const struct Listed* y = b;
  if (x->daten != y->daten) return x->daten < y->daten ? -1 : 1;
  return x->order < y->order ? -1 : x->order > y->order;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int root = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || ReadText(root, "config.json") < 0) return 1;
  char dataName[256];
  if (!StringOf(text, "\"datadir\"", dataName, sizeof dataName)) return 1;
  int data = openat(root, dataName, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (data < 0) return 1;

  unsigned char status[kStatusSize], zlog[kZlogSize];
  int fd = openat(data, "status.dat", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, status, sizeof status) != sizeof status) return 1;
  close(fd);
  fd = openat(data, "zlog.dat", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, zlog, sizeof zlog) < 0) return 1;
    close(fd);
  }
  printf("%.8s: %u calls, %u files; %.8s: %u calls, %u files\n", (const char*)status,
         status[kCallsToday] | status[kCallsToday + 1] << 8, status[kUploadsToday] | status[kUploadsToday + 1] << 8,
         (const char*)zlog, zlog[11] | zlog[12] << 8, zlog[19] | zlog[20] << 8);

  const time_t now = time(NULL);
  struct tm day;
  localtime_r(&now, &day);
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  const time_t today = mktime(&day);
  day.tm_mday -= 1;
  day.tm_isdst = -1;
  const time_t yesterday = mktime(&day);
  day.tm_mday += 2;
  day.tm_isdst = -1;
  const time_t tomorrow = mktime(&day);
  const uint32_t since = (uint32_t)(now - kDay);

  if (ReadText(data, "dirs.json") < 0) return 1;
  uint64_t bytes[2] = {0, 0};
  struct Listed* listed = NULL;
  size_t count = 0, room = 0;
  char dirName[256], file[300];
  for (const char* at = text; (at = StringOf(at, "\"filename\"", dirName, sizeof dirName));) {
    snprintf(file, sizeof file, "%s.dir", dirName);
    fd = openat(data, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const int area = strcmp(dirName, argv[2]) == 0;
    uint32_t order = 0;
    for (ssize_t n; (n = read(fd, records, sizeof records)) > 0;) {
      for (ssize_t r = 0; r + kRecordSize <= n; r += kRecordSize, ++order) {
        if (order == 0) continue; /* the header */
        const unsigned char* rec = records + r;
        const uint32_t daten = U32(rec + kDaten);
        if (daten >= today && daten < tomorrow) bytes[0] += U32(rec + kNumBytes);
        if (daten >= yesterday && daten < today) bytes[1] += U32(rec + kNumBytes);
        if (area && daten >= since) {
          if (count == room) listed = realloc(listed, (room = room ? room * 2 : 1024) * sizeof *listed);
          listed[count].daten = daten;
          listed[count].order = order;
          memcpy(listed[count].name, rec, 12);
          listed[count].name[12] = '\0';
          ++count;
        }
      }
    }
    close(fd);
  }
  qsort(listed, count, sizeof *listed, ByTime);
  for (size_t i = 0; i < count; ++i) printf("%s\n", listed[i].name);
  printf("%zu files; %llu MB today, %llu MB yesterday\n", count, (unsigned long long)(bytes[0] >> 20),
         (unsigned long long)(bytes[1] >> 20));
  return 0;
}
