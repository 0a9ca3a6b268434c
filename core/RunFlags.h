#pragma once
// The two flags of a batch run that every layer reads: whether the user
// asked to stop, and whether a run is in progress. They sit below both the
// progress state and the user interface, which each set one of them.
#include <cstdint>

namespace velmarod {

// The user-abort flag: 1 when the user asked to stop. Atomic.
int GetUserAbort();
void SetUserAbort(int value);

// The processing flag: 1 while a batch run is in progress. Atomic.
int GetProcessingFlag();
void SetProcessingFlag(int value);

// The hold of a run: while the user is asked whether to stop, nothing of the
// run goes on. The thread that asks (the GUI thread, which runs the question's
// own loop inside the run's message pump) sets it; the threads that work for
// the run (the chunk engine's workers, a decoder's streaming thread) wait
// where they may wait, holding no lock of the program.
void SetRunHeld(bool held);
bool IsRunHeld();
// Waits while the run is held; at once on the thread that holds it.
void WaitWhileRunHeld();
// How many holds have ended so far: a loop that limits how long the run may
// make no progress starts its clock again when this has changed.
unsigned RunHoldsEnded();

// A millisecond clock (wrapping like a 32-bit counter) that stands still
// while the run is held: the time a run or a file worked, without the time
// the question whether to stop waited for its answer. Differences of two
// readings are what count.
uint32_t GetRunClockMs();

}  // namespace velmarod
