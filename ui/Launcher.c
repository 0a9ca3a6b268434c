/* The `velmarod` command a user starts. The program itself loads and
 * initialises many shared libraries (the toolkit, GStreamer) before its own
 * code runs; a stop signal that came meanwhile would take its default effect
 * and end it at once, without its report and without its clean end. This
 * launcher, linked statically so that it runs from its first instruction,
 * holds the three stop signals back and then becomes the program: the held
 * signals, and any that came, stay so across exec, until the program has
 * installed its answer to them and lets them through.
 *
 * The program is found from this file's own place, never through PATH or
 * the environment, so that nobody else decides what runs under its name. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef VELMAROD_PROGRAM_FROM_LAUNCHER
#error "VELMAROD_PROGRAM_FROM_LAUNCHER names the program relative to the launcher's folder"
#endif

int main(int argc, char** argv) {
  (void)argc;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, NULL);

  static const char kRelative[] = VELMAROD_PROGRAM_FROM_LAUNCHER;
  char path[PATH_MAX + sizeof kRelative];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  int error = n < 0 ? errno : ENAMETOOLONG;
  if (n > 0 && n < PATH_MAX) {
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (slash != NULL) {
      memcpy(slash + 1, kRelative, sizeof kRelative);
      /* argv[0] stays as it was given: the program's name for itself. */
      execv(path, argv);
      error = errno;
      fprintf(stderr, "velmarod: the program %s cannot be started: %s\n", path, strerror(error));
      return 127;
    }
    error = ENOENT;
  }
  fprintf(stderr, "velmarod: the program cannot be found beside this command (/proc/self/exe: %s)\n",
          strerror(error));
  return 127;
}
