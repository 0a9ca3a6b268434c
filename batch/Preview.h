#pragma once
// The preview of a processed excerpt: the listed source is decoded whole into
// a temporary WAV, the excerpt is cut from it, the ticked operations run over
// the excerpt on the calling thread, and the result plays in a loop until the
// user stops it. It takes a plain request and reaches the user only through
// PreviewWindows and the installed user interface, so it runs without a
// screen as well.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/UserInterface.h"
#include "dsp/SampleTypes.h"

namespace velmarod {

// The seven operation switches of one preview, as the Options dialog shows
// them (saved or not); they, not the main window's settings, choose the
// operations.
struct PreviewSwitches {
  int32_t bigClicks = 0;
  int32_t smallPops = 0;
  int32_t filters = 0;
  int32_t hiss = 0;
  int32_t normalizeVolume = 0;
  int32_t normalizeFrequency = 0;
  int32_t stereoModifiers = 0;
};

// The two windows of a preview: the "Please wait" box shown while the
// excerpt is prepared, and the playback window. The preview dialog gives its
// own; without them the installed interface's modeless notice is used, and
// the excerpt goes to its looping player and is stopped at once, as a box
// with no one to answer it takes its default answer.
class PreviewWindows {
 public:
  virtual ~PreviewWindows() = default;
  virtual void OpenInfo(const std::string& caption, const std::string& text) = 0;
  virtual void SetInfoText(const std::string& text) = 0;
  virtual void CloseInfo() = 0;
  // Plays the file in a loop; returns when the user has stopped it.
  virtual void Play(const std::string& excerptPath) = 0;
};

struct PreviewRequest {
  std::string source;     // the file name as listed (relative to the current folder)
  int32_t start = 30;     // seconds from the start of the decoded source
  int32_t length = 10;    // seconds
  PreviewSwitches switches;
  UiWindow parent = nullptr;           // owner of the boxes and windows
  PreviewWindows* windows = nullptr;  // null: the installed interface's
};

enum class PreviewOutcome {
  Played,      // prepared and played
  NotCreated,  // decoding or cutting failed ("Could not create audio preview.")
  StepFailed,  // an operation failed ("Cannot create preview.")
  Cancelled,   // the user stopped the preparation ("Preview cancelled")
  Busy,        // a preview is being prepared already: nothing was done
};

// One preview, the source decoded in sample type T (uint8_t, int16_t,
// int32_t, float, double, int24). Stores start and length as "Preview Start"
// and "Preview Duration" (settings globals), shows at most one message, and
// leaves no temporary file behind; the preview mode flag, the user-abort flag
// and the audio error code are 0 when it returns (unless it returns Busy,
// when it touched nothing).
template <class T>
PreviewOutcome PreparePreview(const PreviewRequest& request);

// The instance of the given sample type.
PreviewOutcome PreparePreviewAs(SampleType type, const PreviewRequest& request);

// The sample type a WAV stream's 46-byte header states (read at offset 0,
// the stream's position untouched); fallback when it cannot be read.
SampleType ReadWavImageSampleType(FILE* file, SampleType fallback);

// ---- what the preview dialog's Play does ----

// Start and length are kept to 0..999 seconds.
inline constexpr int32_t kPreviewSecondsMax = 999;
int32_t ClampPreviewSeconds(int64_t seconds);

// The sample type the preview decodes in, from the output settings as stored
// now: "Output Format" other than "WAV" gives short; "WAV" with "Output WAV
// Match Input" takes the source's own format when it can be read; otherwise
// "Output WAV Bit Depth" and "Output WAV Is Float" decide.
SampleType ChoosePreviewSampleType(const std::string& source);

// Play: clamps start and length, chooses the sample type, prepares.
PreviewOutcome PlayPreview(PreviewRequest request);

// ---- the preview dialog's rules ----

// The lines of the main window's file list (CR LF or CR between names): a
// line between two breaks is an empty item, a break at the very end adds none.
std::vector<std::string> SplitPreviewFileList(const std::string& fileList);

// The file a preview takes: the item at firstSelected (the lowest selected
// index, -1 when none is selected), else the first item; "" for no items.
std::string GetSelectedListFile(const std::vector<std::string>& items, int firstSelected);

// An edit's text read as a signed integer: optional blanks, an optional sign
// and decimal digits, optional blanks; anything else, or a number outside
// 32 bits, reads as 0.
int32_t ReadDialogInt(const std::string& text);

// One click of a spin arrow: value + 1 (up) or - 1 (down), kept to 0..999.
int32_t StepPreviewSeconds(int32_t value, bool up);

// The progress line: "Preparing preview, step %d/%d" with stepsDone + 1 and
// stepCount, translated.
std::string PreviewStepText(int stepsDone, int stepCount);

// The three messages, each text translated piece by piece.
std::string PreviewNotCreatedText();
std::string PreviewStepFailedText();
std::string PreviewCancelledText();
// What the playback window and the headless player say when the excerpt
// cannot be heard.
std::string PreviewCannotPlayText(const std::string& reason);

}  // namespace velmarod
