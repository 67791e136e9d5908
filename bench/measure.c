// Runs one command and prints "WALL_NS MAXRSS_KB EXIT_STATUS".
//
//   measure COMMAND ARG...
//
// Wall time covers spawn to reap, so process start-up is counted. The peak
// resident set comes from the child's rusage. The child's standard output is
// discarded; its standard error passes through.
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: measure COMMAND ARG...\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) {
    perror("measure: spawn");
    return 2;
  }
  int wstatus;
  struct rusage ru;
  if (wait4(pid, &wstatus, 0, &ru) < 0) {
    perror("measure: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long long ns = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  printf("%lld %ld %d\n", ns, ru.ru_maxrss, code);
  return 0;
}
