/* Stands in for the program behind the `velmarod` command in the tests of
 * that command: it writes on standard output each argument it was given, one
 * a line in brackets (argv[0] first), then which of the three stop signals
 * it started with blocked, and which of them were pending. */
#include <signal.h>
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("[%s]\n", argv[i]);
  sigset_t blocked, pending;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  sigpending(&pending);
  static const struct {
    int signal;
    const char* name;
  } kStop[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  printf("blocked:");
  for (unsigned i = 0; i < sizeof kStop / sizeof kStop[0]; ++i) {
    if (sigismember(&blocked, kStop[i].signal)) printf(" %s", kStop[i].name);
  }
  printf("\npending:");
  for (unsigned i = 0; i < sizeof kStop / sizeof kStop[0]; ++i) {
    if (sigismember(&pending, kStop[i].signal)) printf(" %s", kStop[i].name);
  }
  printf("\n");
  return 0;
}
