/* The least a door's line must cost the host: a screen's bytes sent down a
 * socket at the line's rate, one write a group of 100 ms timed on the
 * absolute monotonic clock, then a blocking wait for the caller's key.
 *
 *     ideal_sender SCREEN_FILE BITS_PER_SECOND FD
 *
 * The screen is read whole before the first group; the bytes go to FD (a
 * socket the caller reads), BITS_PER_SECOND / 10 of them a second. Ends with
 * 0 once the caller has sent a byte (or hung up), 1 on a fault. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define GROUP_NANOS 100000000L

static int write_all(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes += n;
    count -= (size_t)n;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: ideal_sender SCREEN_FILE BITS_PER_SECOND FD\n");
    return 1;
  }
  const long bytes_per_second = atol(argv[2]) / 10;
  const int fd = atoi(argv[3]);
  FILE *in = fopen(argv[1], "rb");
  if (!in || bytes_per_second <= 0) {
    perror(argv[1]);
    return 1;
  }
  char *screen = NULL;
  size_t size = 0, room = 0;
  for (;;) {
    if (size == room) {
      room = room ? room * 2 : 65536;
      screen = realloc(screen, room);
      if (!screen) return 1;
    }
    size_t n = fread(screen + size, 1, room - size, in);
    if (n == 0) break;
    size += n;
  }
  fclose(in);

  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  size_t sent = 0;
  for (long group = 1; sent < size; ++group) {
    at.tv_nsec += GROUP_NANOS;
    if (at.tv_nsec >= 1000000000L) {
      at.tv_nsec -= 1000000000L;
      ++at.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
    /* What the line has carried by the end of this group. */
    size_t due = (size_t)(group * bytes_per_second / 10);
    if (due > size) due = size;
    if (write_all(fd, screen + sent, due - sent) != 0) return 1;
    sent = due;
  }
  char key;
  while (read(fd, &key, 1) < 0 && errno == EINTR) {
  }
  free(screen);
  return 0;
}
