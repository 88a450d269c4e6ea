/* The floor of a request handed to another thread or process and back, for
 * scan-service.sh: PAIRS pairs each hand REQUESTS requests over and back
 * through futexes in shared memory, the answering side doing WORK_US
 * microseconds of work (processor time) on each. What the scan server pays
 * beyond this is its own cost, not the machine's.
 *
 *   pingpong threads|procs|direct PAIRS WORK_US REQUESTS [pinned]
 *   pingpong shared-folder|own-folders PAIRS WORK_US REQUESTS PARENT
 *
 * threads: each pair is two threads of this process; procs: two processes
 * (a fork per side); direct: no hand-over, PAIRS threads do the work of
 * REQUESTS requests themselves. shared-folder and own-folders: as direct,
 * and each request also makes a folder and removes it, as libclamav does
 * for every scan in its engine's temporary folder: in PARENT for every
 * thread (as the threads that scan with one engine do), or in a folder of
 * each thread's own made in PARENT. pinned: both sides of pair i run on
 * processor i (modulo the processors there are), as the scan server puts a
 * worker on its client's processor; without it the scheduler places them.
 * One line per pair:
 *   loop <start> <end> <cpu>
 * the real-time clock when all pairs were let go and when this pair ended,
 * and the processor seconds both its sides spent in between (as
 * `pxscanfiles --time` prints them). */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct pair {
  _Alignas(64) _Atomic uint32_t request; /* number of the last request posted */
  _Alignas(64) _Atomic uint32_t reply;   /* number of the last request answered */
  _Alignas(64) double cpu[2];            /* processor seconds of each side */
  double end;
};

struct shared {
  _Atomic uint32_t go;
  double start;
  struct pair pairs[];
};

static struct shared* sh;
static long requests;
static unsigned long spins_per_us;

static void futex_wait(_Atomic uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT, expected, NULL, NULL, 0);
}
static void futex_wake(_Atomic uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, NULL, NULL, 0); }

static double seconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int pinned;

/* Both sides of pair `index` on one processor. */
static void pin(int index) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET((int)(index % (cpus > 0 ? cpus : 1)), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    perror("pingpong: sched_setaffinity");
    exit(1);
  }
}

static volatile uint64_t sink;
static void work_units(unsigned long n) {
  uint64_t x = sink;
  for (unsigned long i = 0; i < n; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  sink = x;
}

/* Units of work per microsecond of processor time: the best of a few tries,
 * so that a try the machine interrupted does not count. */
static unsigned long calibrate(void) {
  unsigned long best = 0, n = 1u << 20;
  for (int i = 0; i < 7; ++i) {
    double a = seconds(CLOCK_THREAD_CPUTIME_ID);
    work_units(n);
    double us = (seconds(CLOCK_THREAD_CPUTIME_ID) - a) * 1e6;
    if (us > 0 && (unsigned long)((double)n / us) > best) best = (unsigned long)((double)n / us);
  }
  return best ? best : 1;
}

static void await_go(void) {
  while (atomic_load(&sh->go) == 0) futex_wait(&sh->go, 0);
}

/* Side 0 posts and waits for the answer; side 1 answers. */
static void run_side(struct pair* p, int side, unsigned long work) {
  await_go();
  double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
  for (uint32_t i = 1; i <= (uint32_t)requests; ++i) {
    if (side == 0) {
      atomic_store(&p->request, i);
      futex_wake(&p->request);
      uint32_t r;
      while ((r = atomic_load(&p->reply)) != i) futex_wait(&p->reply, r);
    } else {
      uint32_t r;
      while ((r = atomic_load(&p->request)) != i) futex_wait(&p->request, r);
      work_units(work);
      atomic_store(&p->reply, i);
      futex_wake(&p->reply);
    }
  }
  p->cpu[side] = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
  if (side == 0) p->end = seconds(CLOCK_REALTIME);
}

/* The parent of the folders each request makes (null: none made), and
 * whether each thread makes its own folder there to make them in. */
static const char* folder_parent;
static int own_folders;

/* The own folder of the thread of pair `index` (own-folders). */
static void thread_folder(char* path, size_t size, int index) {
  if (snprintf(path, size, "%s/thread%d", folder_parent, index) >= (int)size) {
    fprintf(stderr, "pingpong: PARENT is too long\n");
    exit(2);
  }
}

/* Folder `i` of the thread of pair `index`: made and removed. */
static void folder_of_request(int index, long i) {
  char path[4200], own[4096];
  if (own_folders) thread_folder(own, sizeof own, index);
  if (snprintf(path, sizeof path, "%s/scan%d-%ld.tmp", own_folders ? own : folder_parent, index, i) >=
      (int)sizeof path) {
    fprintf(stderr, "pingpong: PARENT is too long\n");
    exit(2);
  }
  if (mkdir(path, 0700) != 0 || rmdir(path) != 0) {
    perror("pingpong: a request's folder");
    exit(1);
  }
}

static void run_direct(struct pair* p, unsigned long work) {
  const int index = (int)(p - sh->pairs);
  if (folder_parent && own_folders) {
    char path[4096];
    thread_folder(path, sizeof path, index);
    if (mkdir(path, 0700) != 0) {
      perror("pingpong: a thread's folder");
      exit(1);
    }
  }
  await_go();
  double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
  for (long i = 0; i < requests; ++i) {
    work_units(work);
    if (folder_parent) folder_of_request(index, i);
  }
  p->cpu[0] = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
  p->end = seconds(CLOCK_REALTIME);
  if (folder_parent && own_folders) {
    char path[4096];
    thread_folder(path, sizeof path, index);
    (void)rmdir(path); /* the benchmark's own folder goes with it */
  }
}

struct job {
  struct pair* p;
  int side;
  unsigned long work;
  int direct;
};
static void* thread_main(void* arg) {
  struct job* j = arg;
  if (pinned) pin((int)(j->p - sh->pairs));
  if (j->direct)
    run_direct(j->p, j->work);
  else
    run_side(j->p, j->side, j->work);
  return NULL;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const int folders = strcmp(mode, "shared-folder") == 0 || strcmp(mode, "own-folders") == 0;
  if (folders ? argc != 6 : argc != 5 && !(argc == 6 && strcmp(argv[5], "pinned") == 0)) {
    fprintf(stderr,
            "usage: pingpong threads|procs|direct PAIRS WORK_US REQUESTS [pinned]\n"
            "       pingpong shared-folder|own-folders PAIRS WORK_US REQUESTS PARENT\n");
    return 2;
  }
  int pairs = atoi(argv[2]);
  double work_us = atof(argv[3]);
  requests = atol(argv[4]);
  pinned = !folders && argc == 6;
  if (folders) {
    folder_parent = argv[5];
    own_folders = strcmp(mode, "own-folders") == 0;
  }
  int procs = strcmp(mode, "procs") == 0, direct = folders || strcmp(mode, "direct") == 0;
  if (pairs < 1 || requests < 1 || work_us < 0 || (!procs && !direct && strcmp(mode, "threads") != 0)) {
    fprintf(stderr, "pingpong: bad arguments\n");
    return 2;
  }
  size_t size = sizeof(struct shared) + (size_t)pairs * sizeof(struct pair);
  sh = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (sh == MAP_FAILED) {
    perror("pingpong: mmap");
    return 1;
  }
  memset(sh, 0, size);
  spins_per_us = calibrate();
  unsigned long work = (unsigned long)(work_us * (double)spins_per_us);

  int sides = direct ? 1 : 2;
  struct job* jobs = calloc((size_t)(pairs * sides), sizeof *jobs);
  pthread_t* threads = calloc((size_t)(pairs * sides), sizeof *threads);
  pid_t* children = calloc((size_t)(pairs * sides), sizeof *children);
  for (int i = 0; i < pairs * sides; ++i) {
    jobs[i] = (struct job){&sh->pairs[i / sides], i % sides, work, direct};
    if (procs) {
      pid_t pid = fork();
      if (pid < 0) {
        perror("pingpong: fork");
        return 1;
      }
      if (pid == 0) {
        thread_main(&jobs[i]);
        _exit(0);
      }
      children[i] = pid;
    } else if (pthread_create(&threads[i], NULL, thread_main, &jobs[i]) != 0) {
      fprintf(stderr, "pingpong: cannot start a thread\n");
      return 1;
    }
  }
  usleep(100000); /* every side is waiting for the start */
  sh->start = seconds(CLOCK_REALTIME);
  atomic_store(&sh->go, 1);
  futex_wake(&sh->go);
  for (int i = 0; i < pairs * sides; ++i) {
    if (procs)
      waitpid(children[i], NULL, 0);
    else
      pthread_join(threads[i], NULL);
  }
  for (int i = 0; i < pairs; ++i) {
    struct pair* p = &sh->pairs[i];
    printf("loop %.6f %.6f %.6f\n", sh->start, p->end, p->cpu[0] + p->cpu[1]);
  }
  return 0;
}
