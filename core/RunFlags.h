#pragma once
// The two flags of a batch run that every layer reads: whether the user
// asked to stop, and whether a run is in progress. They sit below both the
// progress state and the user interface, which each set one of them.
namespace velmarod {

// The user-abort flag: 1 when the user asked to stop. Atomic.
int GetUserAbort();
void SetUserAbort(int value);

// The processing flag: 1 while a batch run is in progress. Atomic.
int GetProcessingFlag();
void SetProcessingFlag(int value);

}  // namespace velmarod
