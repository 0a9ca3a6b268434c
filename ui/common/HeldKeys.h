#pragma once
// A key held down repeats: the keyboard sends its press again and again
// until it is let go. When the press closes a box, its repeats go on to the
// window behind it, where they act anew: a held Enter that closed a tip
// presses the Start button under it and starts a whole run, a held Escape
// that closed the help quits the program. The keys held at the moment a box
// closes are therefore kept from the program's windows until they are let go.
#include <bitset>
#include <cstdint>

namespace velmarod {

// The keys down now on the display the program shows its windows on, by
// their key codes; none where the display cannot be asked.
std::bitset<256> KeysDownNow();

// The keys whose press the program has had and whose release it has not
// yet had: their repeats, and their release, reach no window of the program.
// Called when a window (the toolkit's handle of it, still on the display)
// closes on a key.
void DropRepeatsOfKeysHeldNow(void* window);

// Whether a press of a key whose repeats are being dropped is one of them.
// Times are the keyboard's, in ms, and wrap around. `letGoBy` is the time by
// which the key was found let go when its box closed (0: it was still down
// then): a press before it is a repeat still queued, a press from it on a
// new one. While the key may still be held, a press within
// `longestRepeatGapMs` of its last press is a repeat; a later one came after
// a release that went to the box that closed.
bool IsRepeatOfDroppedKey(std::uint32_t pressTime, std::uint32_t lastPressTime, std::uint32_t letGoBy,
                          std::uint32_t longestRepeatGapMs);

// Every modal box of the program closes with DropRepeatsOfKeysHeldNow.
// Installed once with the windowed interface.
void InstallHeldKeysGuard();

}  // namespace velmarod
