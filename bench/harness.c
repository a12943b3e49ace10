/* The interleaved benchmark harness behind `make bench` (bench/run.sh builds
 * everything and calls it).
 *
 *   harness SCRATCH VELTA VELTA-STATIC FLOOR FLOOR-STATIC TRUE NOOP
 *
 * SCRATCH holds the node templates (fresh, present, door64, set2m, long)
 * and the working directory work/. Every run starts from a fresh copy of its
 * node. In each round every command of a set runs once, in a new random
 * order; a command's ratio is the median over the rounds of its time divided
 * by its matching floor's time in the same round, so a slow spell of a busy
 * machine falls on both sides of every ratio alike. Timed runs are spawned
 * (vfork-style) without a controlling terminal, standard input and output on
 * /dev/null. Page faults and peak RSS come from separate forked runs made
 * before any sample is stored, so that the harness's own pages stay out of
 * the child's peak; system calls from `strace -f -c`.
 *
 * Environment: BENCH_ROUNDS (rounds of the two small nodes, default 501),
 * BENCH_SCALE_ROUNDS (rounds of each scaling case, default 101), BENCH_WARMUP
 * (rounds dropped first, default 10), BENCH_SEED, BENCH_LIBS (velta default's
 * shared libraries, from ldd), BENCH_STRICT=1 to exit 3 when a target is
 * missed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum Program {
  kVelta,
  kVeltaStatic,
  kFloor,
  kFloorStatic,
  kTrue,
  kNoop,
  kPrograms
};
static const char* const kProgramNames[kPrograms] = {
    "velta default", "velta static", "dynamic floor",
    "static floor",  "/bin/true",    "static no-op"};
/* The floor each program is timed against. */
static const enum Program kFloorOf[kPrograms] = {
    kFloor, kFloorStatic, kFloor, kFloorStatic, kFloor, kFloorStatic};
static const char* paths[kPrograms];
static const char* scratch;

static const char* const kFiles[] = {"PCBOARD.SYS", "VELTA.DAT", "VELTA.SET",
                                     "VELTA.BAT"};

struct Command {
  const char* node; /* template directory under SCRATCH */
  enum Program program;
  const char* argument; /* the floor's block size, or NULL */
  int floor;            /* index in the set of its floor */
  /* results */
  double ms, ratio;
  long calls, faults, rss;
};

static void die(const char* what) {
  fprintf(stderr, "harness: %s: %s\n", what, strerror(errno));
  exit(2);
}

static long env_long(const char* name, long fallback) {
  const char* value = getenv(name);
  return value && *value ? strtol(value, NULL, 10) : fallback;
}

/* --- nodes -------------------------------------------------------------- */

static char work[4096];
static const char* current_node;

static void copy_file(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) return; /* the node has no such file */
    die(from);
  }
  struct stat info;
  if (fstat(in, &info) != 0) die(from);
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0 || fchmod(out, info.st_mode & 07777) != 0) die(to);
  off_t left = info.st_size;
  while (left > 0) {
    ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (n <= 0) die(to);
    left -= n;
  }
  close(in);
  if (close(out) != 0) die(to);
}

/* Puts the node's files into work/. Runs only write PCBOARD.SYS and
 * VELTA.BAT, so within one node only those two are put back (removed and
 * copied anew, never copied over), which keeps a 20 MB settings file from
 * being copied before every run. */
static void reset(const char* node) {
  int all = current_node == NULL || strcmp(current_node, node) != 0;
  for (size_t i = 0; i < sizeof kFiles / sizeof *kFiles; ++i) {
    const char* name = kFiles[i];
    if (!all && strcmp(name, "PCBOARD.SYS") != 0 &&
        strcmp(name, "VELTA.BAT") != 0)
      continue;
    char from[8192], to[8192];
    snprintf(from, sizeof from, "%s/%s/%s", scratch, node, name);
    snprintf(to, sizeof to, "%s/%s", work, name);
    if (unlink(to) != 0 && errno != ENOENT) die(to);
    copy_file(from, to);
  }
  current_node = node;
}

/* A run that does the work must leave the 159-byte PCBOARD.SYS and a
 * VELTA.BAT behind. */
static void check_work(const struct Command* c) {
  if (c->program == kTrue || c->program == kNoop) return;
  struct stat door, batch;
  if (stat("PCBOARD.SYS", &door) != 0 || door.st_size != 159 ||
      stat("VELTA.BAT", &batch) != 0 || batch.st_size == 0) {
    fprintf(stderr, "harness: %s on %s did not do the work\n",
            kProgramNames[c->program], c->node);
    exit(2);
  }
}

/* --- runs ----------------------------------------------------------------- */

static int null_fd;

static void argv_of(const struct Command* c, char* argv[3]) {
  argv[0] = (char*)paths[c->program];
  argv[1] = (char*)c->argument;
  argv[2] = NULL;
}

static void check_status(const struct Command* c, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "harness: %s on %s failed (status %d)\n",
            kProgramNames[c->program], c->node, status);
    exit(2);
  }
}

/* One timed run from a fresh node: nanoseconds from the spawn to the reap. */
static double timed_run(const struct Command* c) {
  reset(c->node);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[3];
  argv_of(c, argv);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0)
    die(argv[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid) die("waitpid");
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  check_status(c, status);
  check_work(c);
  return (double)(end.tv_sec - start.tv_sec) * 1e9 +
         (double)(end.tv_nsec - start.tv_nsec);
}

/* A forked run (plain fork, so that the child's peak RSS is its own and not
 * the harness's); its page faults and peak RSS in KiB. With TRACE, the run
 * goes through `strace -f -c -o TRACE`. */
static void forked_run(const struct Command* c, const char* trace,
                       struct rusage* usage) {
  reset(c->node);
  char *argv[3], *traced[9];
  argv_of(c, argv);
  char** run = argv;
  if (trace) {
    char* with[] = {"strace", "-f",    "-c",    "-o", (char*)trace,
                    "--",     argv[0], argv[1], NULL};
    memcpy(traced, with, sizeof with);
    run = traced;
  }
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (setsid() < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0)
      _exit(126);
    execvp(run[0], run);
    _exit(127);
  }
  int status;
  if (wait4(pid, &status, 0, usage) != pid) die("wait4");
  check_status(c, status);
  check_work(c);
}

static long syscalls_of(struct Command* c) {
  char trace[8192];
  snprintf(trace, sizeof trace, "%s/strace.txt", scratch);
  struct rusage usage;
  forked_run(c, trace, &usage);
  FILE* file = fopen(trace, "r");
  if (!file) die(trace);
  char line[512];
  long calls = -1;
  while (fgets(line, sizeof line, file)) {
    double percent, seconds;
    long per_call, count;
    if (strstr(line, " total") && sscanf(line, "%lf %lf %ld %ld", &percent,
                                         &seconds, &per_call, &count) == 4) {
      calls = count;
    }
  }
  fclose(file);
  return calls;
}

/* --- statistics --------------------------------------------------------------- */

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, compare);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static unsigned long long seed;
static unsigned long long next_random(void) { /* splitmix64 */
  unsigned long long z = (seed += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* Page faults and peak RSS (five forked runs each) and system calls of a set.
 * Done for every set before any timing stores a sample. */
static void probe(struct Command* set, int n) {
  for (int i = 0; i < n; ++i) {
    long faults[5], peak = 0;
    for (int k = 0; k < 5; ++k) {
      struct rusage usage;
      forked_run(&set[i], NULL, &usage);
      faults[k] = usage.ru_minflt + usage.ru_majflt;
      if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
    }
    double sorted[5];
    for (int k = 0; k < 5; ++k) sorted[k] = (double)faults[k];
    set[i].faults = (long)median(sorted, 5);
    set[i].rss = peak;
    set[i].calls = syscalls_of(&set[i]);
  }
}

/* Times a set of commands in rounds, each in a new random order. */
static void measure(const char* title, struct Command* set, int n, int rounds,
                    int warmup) {
  double* times = malloc(sizeof(double) * (size_t)(n * rounds));
  double* column = malloc(sizeof(double) * (size_t)rounds);
  int order[32];
  if (!times || !column || n > 32) die("memory");
  for (int r = -warmup; r < rounds; ++r) {
    if ((r + warmup) % 50 == 0) {
      fprintf(stderr, "== %s: round %d of %d\n", title, r + warmup + 1,
              rounds + warmup);
    }
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int i = n - 1; i > 0; --i) {
      int j = (int)(next_random() % (unsigned long long)(i + 1));
      int t = order[i];
      order[i] = order[j];
      order[j] = t;
    }
    for (int k = 0; k < n; ++k) {
      double t = timed_run(&set[order[k]]);
      if (r >= 0) times[r * n + order[k]] = t;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < rounds; ++r) column[r] = times[r * n + i];
    set[i].ms = median(column, rounds) / 1e6;
    for (int r = 0; r < rounds; ++r)
      column[r] = times[r * n + i] / times[r * n + set[i].floor];
    set[i].ratio = median(column, rounds);
  }
  free(times);
  free(column);
}

/* --- the report ------------------------------------------------------------------ */

static int misses;

static void target(const char* measure, const char* value, const char* goal,
                   int met) {
  printf("| %-58s | %-22s | %-9s | %s |\n", measure, value, goal,
         met ? "pass" : "MISS");
  misses += !met;
}

static void ratio_target(const char* measure, const struct Command* c,
                         double goal) {
  char value[64], bound[32];
  snprintf(value, sizeof value, "%.3f", c->ratio);
  snprintf(bound, sizeof bound, "<= %.2f", goal);
  target(measure, value, bound, c->ratio <= goal);
}

static long size_kib(enum Program p) {
  struct stat info;
  return stat(paths[p], &info) == 0 ? (long)((info.st_size + 1023) / 1024) : -1;
}

int main(int argc, char** argv) {
  if (argc != 2 + kPrograms) {
    fprintf(stderr,
            "usage: harness SCRATCH VELTA VELTA-STATIC FLOOR FLOOR-STATIC TRUE "
            "NOOP\n");
    return 2;
  }
  scratch = argv[1];
  for (int p = 0; p < kPrograms; ++p) paths[p] = argv[2 + p];
  snprintf(work, sizeof work, "%s/work", scratch);
  if (chdir(work) != 0) die(work);
  null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) die("/dev/null");
  const int rounds = (int)env_long("BENCH_ROUNDS", 501);
  const int scale_rounds = (int)env_long("BENCH_SCALE_ROUNDS", 101);
  const int warmup = (int)env_long("BENCH_WARMUP", 10);
  seed = (unsigned long long)env_long("BENCH_SEED",
                                      (long)time(NULL) ^ (long)getpid() << 16);
  const unsigned long long first_seed = seed;
  if (rounds < 1 || scale_rounds < 1 || warmup < 0) {
    fprintf(stderr, "harness: rounds must be positive\n");
    return 2;
  }

  /* The two small nodes: rows 0..5 the fresh node, 6..11 with VELTA.BAT. */
  struct Command small[2 * kPrograms];
  for (int node = 0; node < 2; ++node) {
    for (int p = 0; p < kPrograms; ++p) {
      small[node * kPrograms + p] =
          (struct Command){.node = node ? "present" : "fresh",
                           .program = (enum Program)p,
                           .floor = node * kPrograms + kFloorOf[p]};
    }
  }

  /* The scaling cases, each against the floor doing the same. */
  static const char* const kScaleNodes[] = {"door64", "set2m", "long"};
  static const char* const kScaleTitles[] = {
      "64 MiB PCBOARD.SYS", "VELTA.SET with 2,000,000 extra lines",
      "eight 2,000-byte lines"};
  struct Command scale[3][5];
  int scale_count[3];
  for (int s = 0; s < 3; ++s) {
    int n = 0;
    for (int p = kVelta; p <= kFloorStatic; ++p) {
      scale[s][n++] = (struct Command){.node = kScaleNodes[s],
                                       .program = (enum Program)p,
                                       .floor = kFloorOf[p]};
    }
    if (s == 2) { /* what the 512-byte blocks cost the floor */
      scale[s][n++] = (struct Command){.node = kScaleNodes[s],
                                       .program = kFloorStatic,
                                       .argument = "65536",
                                       .floor = kFloorStatic};
    }
    scale_count[s] = n;
  }
  fprintf(stderr, "== page faults, peak RSS and system calls\n");
  probe(small, 2 * kPrograms);
  for (int s = 0; s < 3; ++s) probe(scale[s], scale_count[s]);
  measure("fresh node and node with VELTA.BAT", small, 2 * kPrograms, rounds,
          warmup);
  for (int s = 0; s < 3; ++s) {
    measure(kScaleTitles[s], scale[s], scale_count[s], scale_rounds,
            warmup / 5);
  }

  printf(
      "\nmedian of per-round ratios to the matching floor (velta default, "
      "/bin/true:\n"
      "dynamic floor; velta static, static no-op: static floor); %d rounds of "
      "the\n"
      "small nodes and %d of each scaling case after %d and %d warm-up "
      "rounds;\n"
      "seed %llu. calls: strace -f -c; faults: minor+major; RSS: peak, "
      "KiB.\n\n",
      rounds, scale_rounds, warmup, warmup / 5, first_seed);
  printf("%-15s | %-38s | %-38s | %s\n", "", "fresh node (no VELTA.BAT)",
         "node with VELTA.BAT", "binary");
  printf("%-15s | %7s %6s %6s %6s %6s | %7s %6s %6s %6s %6s | %s\n", "command",
         "ms", "ratio", "calls", "faults", "RSS", "ms", "ratio", "calls",
         "faults", "RSS", "KiB");
  for (int p = 0; p < kPrograms; ++p) {
    printf("%-15s |", kProgramNames[p]);
    for (int node = 0; node < 2; ++node) {
      const struct Command* c = &small[node * kPrograms + p];
      printf(" %7.3f %6.3f %6ld %6ld %6ld |", c->ms, c->ratio, c->calls,
             c->faults, c->rss);
    }
    printf(" %ld\n", size_kib((enum Program)p));
  }
  printf("\n%-37s | %-26s | %7s %6s %6s %6s %6s\n", "scaling case (fresh node)",
         "command", "ms", "ratio", "calls", "faults", "RSS");
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < scale_count[s]; ++i) {
      const struct Command* c = &scale[s][i];
      char name[64];
      snprintf(name, sizeof name, "%s%s%s", kProgramNames[c->program],
               c->argument ? ", blocks " : "", c->argument ? c->argument : "");
      printf("%-37s | %-26s | %7.3f %6.3f %6ld %6ld %6ld\n",
             i ? "" : kScaleTitles[s], name, c->ms, c->ratio, c->calls,
             c->faults, c->rss);
    }
  }

  printf("\n| %-58s | %-22s | %-9s | result |\n|%s|%s|%s|--------|\n", "target",
         "value", "goal",
         "------------------------------------------------------------",
         "------------------------", "-----------");
  ratio_target("velta static / static floor, fresh node", &small[kVeltaStatic],
               1.11);
  ratio_target("velta static / static floor, node with VELTA.BAT",
               &small[kPrograms + kVeltaStatic], 1.11);
  ratio_target("velta default / dynamic floor, fresh node", &small[kVelta],
               1.15);
  ratio_target("velta default / dynamic floor, node with VELTA.BAT",
               &small[kPrograms + kVelta], 1.15);
  const char* libs = getenv("BENCH_LIBS");
  target("velta default's shared libraries", libs ? libs : "?", "libc only",
         libs && strcmp(libs, "libc.so.6") == 0);
  char value[64];
  snprintf(value, sizeof value, "%ld", small[kVeltaStatic].calls);
  target("system calls, velta static, fresh node", value, "<= 48",
         small[kVeltaStatic].calls >= 0 && small[kVeltaStatic].calls <= 48);
  ratio_target("eight 2,000-byte lines: velta static / static floor",
               &scale[2][1], 1.25);
  ratio_target("64 MiB PCBOARD.SYS: velta static / static floor", &scale[0][1],
               1.05);
  ratio_target("64 MiB PCBOARD.SYS: velta default / dynamic floor",
               &scale[0][0], 1.05);
  ratio_target("2,000,000-line VELTA.SET: velta static / static floor",
               &scale[1][1], 1.05);
  ratio_target("2,000,000-line VELTA.SET: velta default / dynamic floor",
               &scale[1][0], 1.05);
  long rss = small[kVeltaStatic].rss > small[kPrograms + kVeltaStatic].rss
                 ? small[kVeltaStatic].rss
                 : small[kPrograms + kVeltaStatic].rss;
  snprintf(value, sizeof value, "%ld KiB", rss);
  target("peak RSS, velta static", value, "<= 1 MiB", rss <= 1024);
  printf("\n%d target%s missed\n", misses, misses == 1 ? "" : "s");
  return misses && env_long("BENCH_STRICT", 0) == 1 ? 3 : 0;
}
