#pragma once
// Plays a sound file once, to its end, and waits for it: the sound at the
// end of a batch run.
#include <string>

namespace velmarod {

// Plays path through output, the factory name of GStreamer's audio output
// element (empty: the player's own choice, the machine's sound output; tests
// give "fakesink"), and returns when the sound has ended. False when it
// cannot be played: no GStreamer, no such output element, a file that is not
// sound, or an error on the way.
bool PlaySoundFileToEnd(const std::string& path, const std::string& output = {});

}  // namespace velmarod
