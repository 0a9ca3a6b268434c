/* The `velmarod` command a user starts. The program itself loads and
 * initialises many shared libraries (the toolkit, GStreamer) before its own
 * code runs; a stop signal that came meanwhile would take its default effect
 * and end it at once, without its report and without its clean end. This
 * launcher, linked statically so that it runs from its first instruction,
 * holds the three stop signals back and then becomes the program: the held
 * signals, and any that came, stay so across exec, until the program has
 * installed its answer to them and lets them through.
 *
 * They are held back by the launcher's very first instructions, before the
 * C library's own start (which may take many milliseconds on a busy
 * machine): one that came before would end the command by its default
 * effect, or be thrown away where the command was started with it ignored
 * (Ctrl-C in a script's background job, a closed terminal under nohup), and
 * the run would then go to its end.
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

/* The entry point where the architecture has one here (the build names it
 * as the program's entry): rt_sigprocmask(SIG_BLOCK, {SIGHUP, SIGINT,
 * SIGTERM}) by a system call of its own, then the C library's _start with
 * the registers the system gave (the stack is not touched). Elsewhere main
 * holds them back, as it also does here. */
#define VELMAROD_STOP_SIGNAL_BITS "0x4003" /* SIGHUP 1, SIGINT 2, SIGTERM 15: bits 0, 1 and 14 */
_Static_assert(SIGHUP == 1 && SIGINT == 2 && SIGTERM == 15, "the entry point's set names these signals");
#if defined(__x86_64__)
__asm__(".text\n"
        ".globl velmarod_entry\n"
        ".type velmarod_entry, @function\n"
        "velmarod_entry:\n"
        "  mov %rdx, %r12\n" /* the exit function the system passes _start */
        "  mov $14, %eax\n"  /* __NR_rt_sigprocmask */
        "  xor %edi, %edi\n" /* SIG_BLOCK */
        "  lea velmarod_stop_signals(%rip), %rsi\n"
        "  xor %edx, %edx\n"
        "  mov $8, %r10d\n"
        "  syscall\n"
        "  mov %r12, %rdx\n"
        "  jmp _start\n"
        ".size velmarod_entry, .-velmarod_entry\n"
        ".section .rodata\n"
        ".balign 8\n"
        "velmarod_stop_signals: .quad " VELMAROD_STOP_SIGNAL_BITS "\n"
        ".text\n");
#elif defined(__aarch64__)
__asm__(".text\n"
        ".globl velmarod_entry\n"
        ".type velmarod_entry, %function\n"
        "velmarod_entry:\n"
        "  mov x19, x0\n" /* the exit function the system passes _start */
        "  mov x0, #0\n"  /* SIG_BLOCK */
        "  adrp x1, velmarod_stop_signals\n"
        "  add x1, x1, :lo12:velmarod_stop_signals\n"
        "  mov x2, #0\n"
        "  mov x3, #8\n"
        "  mov x8, #135\n" /* __NR_rt_sigprocmask */
        "  svc #0\n"
        "  mov x0, x19\n"
        "  b _start\n"
        ".size velmarod_entry, .-velmarod_entry\n"
        ".section .rodata\n"
        ".balign 8\n"
        "velmarod_stop_signals: .quad " VELMAROD_STOP_SIGNAL_BITS "\n"
        ".text\n");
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
