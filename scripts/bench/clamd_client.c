/* A small client of ClamAV's daemon for scan-service.sh: one connection to
 * clamd's unix socket, a session (zIDSESSION), one zSCAN of TEST_FILE that
 * must find a virus, then REQUESTS zSCANs of FILE one at a time, each
 * answered "OK"; then zEND.
 *
 *   clamd_client SOCKET FILE REQUESTS TEST_FILE [AT]
 *
 * AT (seconds since the epoch) starts the REQUESTS scans at that moment, so
 * that several clients started one after another scan side by side.
 * Prints "loop <start> <end> <cpu>": the real-time clock around the
 * REQUESTS scans and the processor seconds this client spent on them (as
 * `pxscanfiles --time` prints them). Exit status 1 on any other answer. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static int fd;
static char buf[8192];
static size_t have;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double cpu_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void send_all(const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) {
      perror("clamd_client: write");
      exit(1);
    }
    data += w;
    n -= (size_t)w;
  }
}

/* One answer (up to its terminating NUL) into `line`. */
static void answer(char* line, size_t size) {
  for (;;) {
    char* end = memchr(buf, '\0', have);
    if (end) {
      size_t n = (size_t)(end - buf);
      snprintf(line, size, "%.*s", (int)n, buf);
      memmove(buf, end + 1, have - n - 1);
      have -= n + 1;
      return;
    }
    if (have == sizeof buf) {
      fprintf(stderr, "clamd_client: answer too long\n");
      exit(1);
    }
    ssize_t r = read(fd, buf + have, sizeof buf - have);
    if (r <= 0) {
      fprintf(stderr, "clamd_client: clamd closed the connection\n");
      exit(1);
    }
    have += (size_t)r;
  }
}

static int ends_with(const char* s, const char* tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: clamd_client SOCKET FILE REQUESTS TEST_FILE [AT]\n");
    return 2;
  }
  long n = atol(argv[3]);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("clamd_client: connect");
    return 1;
  }
  char line[4096], cmd[4200];
  send_all("zIDSESSION", sizeof "zIDSESSION");
  int len = snprintf(cmd, sizeof cmd, "zSCAN %s", argv[4]);
  send_all(cmd, (size_t)len + 1);
  answer(line, sizeof line);
  if (!strstr(line, "FOUND")) {
    fprintf(stderr, "clamd_client: clamd did not find the test virus: %s\n", line);
    return 1;
  }
  len = snprintf(cmd, sizeof cmd, "zSCAN %s", argv[2]);
  double wait = argc == 6 ? atof(argv[5]) - now() : 0;
  if (wait > 0) {
    struct timespec ts = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
    nanosleep(&ts, NULL);
  }
  double start = now(), cpu = cpu_seconds();
  for (long i = 0; i < n; ++i) {
    send_all(cmd, (size_t)len + 1);
    answer(line, sizeof line);
    if (!ends_with(line, ": OK")) {
      fprintf(stderr, "clamd_client: unexpected answer: %s\n", line);
      return 1;
    }
  }
  double end = now();
  cpu = cpu_seconds() - cpu;
  send_all("zEND", sizeof "zEND");
  printf("loop %.6f %.6f %.6f\n", start, end, cpu);
  return 0;
}
