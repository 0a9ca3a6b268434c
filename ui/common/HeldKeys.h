#pragma once
// A key held down repeats: the keyboard sends its press again and again
// until it is let go. When the press closes a box, its repeats go on to the
// window behind it, where they act anew: a held Enter that closed a tip
// presses the Start button under it and starts a whole run, a held Escape
// that closed the help quits the program. The keys held at the moment a box
// closes are therefore kept from the program's windows until they are let go.
#include <bitset>

namespace velmarod {

// The keys down now on the display the program shows its windows on, by
// their key codes; none where the display cannot be asked.
std::bitset<256> KeysDownNow();

// The keys whose press the program has had and whose release it has not
// yet had: their repeats, and their release, reach no window of the program.
// Called when a window closes on a key.
void DropRepeatsOfKeysHeldNow();

// Every modal box of the program closes with DropRepeatsOfKeysHeldNow.
// Installed once with the windowed interface.
void InstallHeldKeysGuard();

}  // namespace velmarod
