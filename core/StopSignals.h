#pragma once
// The signals with which a user or the system asks a running program to stop:
// Ctrl-C in its terminal (SIGINT), a terminate request (SIGTERM, a desktop's
// logout) and a closed terminal (SIGHUP). The first one of any of the three
// kinds is passed to the program's own answer (the run stops as its Stop
// button stops it; an idle windowed program ends as Quit ends it). Any
// later one ends the program at once, by that signal, after deleting the
// temporary files the run has registered and giving a recording under its
// "Old File Suffix" name its listed name back, unless the record of its
// finished destination already names it there (RemoveOnAbruptEnd.h): a user
// who presses Ctrl-C a second time does not want to wait.
//
// The same with and without a screen: the windowed program passes the first
// signal on to its event loop, which answers it there.
//
// The `velmarod` command holds the three signals back before the program
// has loaded its libraries, when one would still end it by its default
// effect; the program lets them through once its handler is installed, and
// one that came meanwhile is answered then.

#include <spawn.h>

namespace velmarod {

// Called inside the signal handler for the first stop signal: it may only
// do what is safe there (an atomic store, a write to a pipe).
using FirstStopSignalAction = void (*)(int signal);

// Installs the handler of the three signals and starts counting them anew;
// then lets them through to the calling thread (LetStopSignalsThrough).
void InstallStopSignalHandlers(FirstStopSignalAction first);

// The three signals reach the calling thread again, with whatever effect
// they have now: one that came while they were held back acts at once.
void LetStopSignalsThrough();

// Installs the handler of the three signals again, in place of one that
// another part of the program (a toolkit) set meanwhile, with first as the
// answer to a first signal from now on. The signals received since
// InstallStopSignalHandlers stay counted: one after a signal that already
// came ends the program at once.
void ReinstallStopSignalHandlers(FirstStopSignalAction first);

// The three signals take their default effect again.
void RestoreDefaultStopSignalHandlers();

// How many stop signals came since the handlers were installed.
int StopSignalsReceived();

// Makes a child started with these attributes begin with no signal blocked,
// whatever the starting thread holds back (the stop signals, a toolkit's own
// thread masks): a child that inherited a blocked SIGTERM could not be
// stopped. `flags` are the caller's other posix_spawn flags. Returns 0 or the
// error of posix_spawnattr_*.
int StartChildWithNoSignalBlocked(posix_spawnattr_t* attributes, short flags = 0);

}  // namespace velmarod
