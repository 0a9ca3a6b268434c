#include "batch/Preview.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "batch/FileSteps.h"
#include "batch/SampleTypeChoice.h"
#include "codec/DecodeSource.h"
#include "codec/DecoderProcess.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnedResources.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/HissProfile.h"
#include "dsp/WavImage.h"
#include "engine/ChunkScheduler.h"
#include "engine/DcLevelStep.h"
#include "engine/HissStep.h"

namespace velmarod {

namespace {

constexpr const char* kApplicationName = "Velmarod";

// The windows of a preview asked for without a dialog of its own: the
// interface's modeless notice, and its looping player stopped at once.
class NoticeWindows : public PreviewWindows {
 public:
  explicit NoticeWindows(UiWindow parent) : parent_(parent) {}
  ~NoticeWindows() override { CloseInfo(); }
  void OpenInfo(const std::string& caption, const std::string& text) override {
    CloseInfo();
    id_ = OpenModelessNotice(parent_, caption, text);
  }
  void SetInfoText(const std::string& text) override { SetModelessNoticeText(id_, text); }
  void CloseInfo() override {
    CloseModelessNotice(id_);
    id_ = 0;
  }
  void Play(const std::string& excerptPath) override {
    std::string error;
    if (StartLoopingSound(excerptPath, error)) {
      StopLoopingSound();
    } else {
      MyMessageBox(parent_, PreviewCannotPlayText(error), kApplicationName, 0);
    }
  }

 private:
  UiWindow parent_;
  int id_ = 0;
};

// The private folder of one preview with its two temporary names. Whatever
// the decoder leaves beside its output stays inside; all of it goes when the
// preview ends.
class PreviewFolder {
 public:
  PreviewFolder() = default;
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;
  ~PreviewFolder() { Remove(); }

  bool Make() {
    folder_ = MakeTempFolder();
    if (folder_.empty()) return false;
    decode_ = MakeTempFileIn(folder_);
    excerpt_ = MakeTempFileIn(folder_);
    // Only the names are wanted: the decoder and the cut make the files.
    if (!decode_.empty()) RemoveFileForce(decode_);
    if (!excerpt_.empty()) RemoveFileForce(excerpt_);
    return !decode_.empty() && !excerpt_.empty();
  }
  void Remove() {
    if (!decode_.empty()) RemoveFileForce(decode_);
    if (!excerpt_.empty()) RemoveFileForce(excerpt_);
    if (!folder_.empty()) {
      DeleteFolderTree(folder_);
      ::rmdir(folder_.c_str());
    }
    decode_.clear();
    excerpt_.clear();
    folder_.clear();
  }
  const std::string& DecodePath() const { return decode_; }
  const std::string& ExcerptPath() const { return excerpt_; }

 private:
  std::string folder_, decode_, excerpt_;
};

// The two hiss records of a preview, released on every path.
struct PreviewProfiles {
  NoiseInfo record[2];
  PreviewProfiles() {
    InitNoiseInfo(&record[0], HissSettingsFrom(gSettings));
    InitNoiseInfo(&record[1], HissSettingsFrom(gSettings));
  }
  ~PreviewProfiles() {
    FreeNoiseInfo(&record[0]);
    FreeNoiseInfo(&record[1]);
  }
};

// The decoded source and the excerpt cut from it, open while the steps run
// and closed when the preview is done with them.
struct OpenFiles {
  OwnedFile decode;
  OwnedFile excerpt;
};

// Cuts the excerpt out of the decoded source; files takes over the two
// streams the cut leaves open. False when it could not be cut.
bool CutExcerpt(const PreviewFolder& folder, int64_t startMs, int64_t endMs, OpenFiles& files) {
  FILE* decode = nullptr;
  FILE* excerpt = nullptr;
  const int cut = CopyWavExcerpt(folder.DecodePath(), folder.ExcerptPath(), &decode, &excerpt, startMs, endMs,
                                 gSettings.ignoreFactChunk != 0);
  files.decode.reset(decode);
  files.excerpt.reset(excerpt);
  return cut != 0;
}

void ShowPreviewStep(PreviewWindows& windows, int stepsDone, int stepCount) {
  windows.SetInfoText(PreviewStepText(stepsDone, stepCount));
  PumpMessages();
}

// The preview's switch of a counted step; the DC step runs before them,
// uncounted, whenever "Check DC Level" is set.
int32_t PreviewSwitch(const PreviewSwitches& s, FileStep step) {
  switch (step) {
    case FileStep::kDcLevel:
      return 0;
    case FileStep::kFilterFrequencies:
      return s.filters;
    case FileStep::kHiss:
      return s.hiss;
    case FileStep::kBigClicks:
      return s.bigClicks;
    case FileStep::kSmallPops:
      return s.smallPops;
    case FileStep::kStereoModifiers:
      return s.stereoModifiers;
    case FileStep::kNormalizeFrequency:
      return s.normalizeFrequency;
    case FileStep::kNormalizeVolume:
      return s.normalizeVolume;
  }
  return 0;
}

// A preview runs the steps of the per-file table in their order, with
// Stereo Modifiers at its later place.
bool InPreview(const PipelineStep& row) { return RunsHere(row.place, false); }

int CountSteps(const PreviewSwitches& s) {
  int n = 1;
  for (const PipelineStep& row : kPipeline) {
    if (InPreview(row) && PreviewSwitch(s, row.step) != 0) ++n;
  }
  return n;
}

// The operations over the excerpt, in the order of a run with Stereo
// Modifiers last. True when every ticked one succeeded.
template <class T>
bool RunPreviewSteps(OpenFiles& files, const PreviewFolder& folder, const PreviewSwitches& s,
                     PreviewWindows& windows, int stepCount) {
  PreviewProfiles profiles;
  FILE* excerpt = files.excerpt.get();
  const std::string& excerptPath = folder.ExcerptPath();
  int done = 0;
  ShowPreviewStep(windows, done, stepCount);

  if (gSettings.checkDCLevel != 0) CheckDCLevel<T>(excerpt, excerptPath);
  // A stop asked for while decoding counts as a stop of the preview too.
  bool success = GetAudioErrorCode() == kAudioErrorNone && GetUserAbort() == 0;

  for (const PipelineStep& row : kPipeline) {
    if (!success) break;
    if (!InPreview(row) || PreviewSwitch(s, row.step) == 0) continue;
    int r;
    if (row.step == FileStep::kHiss) {
      if (gSettings.deNoiseRestrictPrediction != 0) {
        r = DeNoise<T>(excerpt, excerptPath, kDeNoiseApply, nullptr);
      } else {
        // The profile is learnt from the whole decoded source, as in a run.
        r = DeNoise<T>(files.decode.get(), folder.DecodePath(), kDeNoiseCollect, profiles.record);
        if (r == 0) r = DeNoise<T>(excerpt, excerptPath, kDeNoiseApply, profiles.record);
      }
    } else {
      r = RunFileStep<T>(row.step, excerpt, excerptPath);
    }
    if (r == 0) ++done;
    // The hiss step shows its line even when it failed.
    if (r == 0 || row.step == FileStep::kHiss) ShowPreviewStep(windows, done, stepCount);
    if (r != 0) success = false;
  }
  return success;
}

void ShowPreviewMessage(UiWindow parent, const std::string& text, const std::string& caption) {
  SystemMessageBox(parent, text, caption, 0);
}

}  // namespace

template <class T>
PreviewOutcome PreparePreview(const PreviewRequest& request) {
  // The flags and the error code below are single globals: a second preview
  // inside the first (a click delivered by the pumps) must not begin.
  if (GetPreviewModeFlag() != 0) return PreviewOutcome::Busy;
  SetPreviewModeFlag(1);
  SetAudioErrorCode(kAudioErrorNone);
  gSettings.previewStart = request.start;
  gSettings.previewDuration = request.length;
  const int stepCount = CountSteps(request.switches);

  NoticeWindows noticeWindows(request.parent);
  PreviewWindows& windows = request.windows != nullptr ? *request.windows : noticeWindows;
  windows.OpenInfo(Translate("Please wait"), Translate("Parsing input file"));

  bool warningShown = false;
  bool success = false;
  // A decode or cut that failed because the user stopped it is a stop, not
  // a file that cannot be previewed.
  auto notCreated = [&] {
    if (GetUserAbort() != 0) return;
    ShowPreviewMessage(request.parent, PreviewNotCreatedText(), Translate("Warning"));
    warningShown = true;
  };

  PreviewFolder folder;
  const bool decoded = folder.Make() && ParseDS<T>(request.source, folder.DecodePath()) != 0;
  // The decoder that served the preview ends with its decode, as a run's
  // end with the run.
  EndIdleDecoders();
  if (!decoded) {
    notCreated();
  } else {
    OpenFiles files;
    // Milliseconds in 64 bits: no start can wrap round to another place.
    const int64_t startMs = int64_t{request.start} * 1000;
    const int64_t endMs = (int64_t{request.start} + request.length) * 1000;
    if (!CutExcerpt(folder, startMs, endMs, files)) {
      notCreated();
    } else {
      // The decoder may have kept a format of its own: the operations work
      // on what the excerpt really holds.
      const SampleType actual = ReadWavImageSampleType(files.excerpt.get(), SampleTraits<T>::kType);
      success = DispatchSampleType(actual, [&](auto tag) {
        using U = typename decltype(tag)::type;
        return RunPreviewSteps<U>(files, folder, request.switches, windows, stepCount);
      });
    }
  }
  windows.CloseInfo();

  PreviewOutcome outcome = PreviewOutcome::Played;
  if (success) {
    windows.Play(folder.ExcerptPath());
  } else if (warningShown) {
    outcome = PreviewOutcome::NotCreated;
  } else if (GetUserAbort() != 0) {
    ShowPreviewMessage(request.parent, PreviewCancelledText(), kApplicationName);
    outcome = PreviewOutcome::Cancelled;
  } else {
    ShowPreviewMessage(request.parent, PreviewStepFailedText(), kApplicationName);
    outcome = PreviewOutcome::StepFailed;
  }

  folder.Remove();
  SetUserAbort(0);
  SetPreviewModeFlag(0);
  // A failed preview's error code must not be taken for a run's.
  SetAudioErrorCode(kAudioErrorNone);
  return outcome;
}

#define VELMAROD_INSTANTIATE(T) template PreviewOutcome PreparePreview<T>(const PreviewRequest&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

PreviewOutcome PreparePreviewAs(SampleType type, const PreviewRequest& request) {
  return DispatchSampleType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return PreparePreview<T>(request);
  });
}

SampleType ReadWavImageSampleType(FILE* file, SampleType fallback) {
  if (file == nullptr) return fallback;
  std::fflush(file);
  WavImageHeader h{};
  const bool read = ::pread(::fileno(file), &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  if (!read || std::memcmp(h.riffId, "RIFF", 4) != 0 || std::memcmp(h.waveId, "WAVE", 4) != 0 ||
      std::memcmp(h.fmtId, "fmt ", 4) != 0) {
    return fallback;
  }
  return SampleTypeOf(h.format.wFormatTag, h.format.wBitsPerSample);
}

int32_t ClampPreviewSeconds(int64_t seconds) {
  if (seconds < 0) return 0;
  if (seconds > kPreviewSecondsMax) return kPreviewSecondsMax;
  return static_cast<int32_t>(seconds);
}

SampleType ChoosePreviewSampleType(const std::string& source) {
  const std::string format = GetOutputFormat();
  if (format != "WAV") return SampleType::Short;
  if (GetOutputWavMatchInput() != 0) {
    WaveFormatEx wf{};
    if (LoadFileFormat(&wf, source, gSettings.ignoreFactChunk != 0) == 0) {
      return ChooseSampleType(format, 1, 0, 0, true, wf.wFormatTag, wf.wBitsPerSample);
    }
  }
  // Unlike a run, a source whose format cannot be read follows both the bit
  // depth and the float setting.
  return ChooseSampleType(format, 0, GetOutputWavIsFloat(), GetOutputWavBitDepth(), false, 0, 0);
}

PreviewOutcome PlayPreview(PreviewRequest request) {
  if (GetPreviewModeFlag() != 0) return PreviewOutcome::Busy;
  request.start = ClampPreviewSeconds(request.start);
  request.length = ClampPreviewSeconds(request.length);
  return PreparePreviewAs(ChoosePreviewSampleType(request.source), request);
}

std::vector<std::string> SplitPreviewFileList(const std::string& fileList) {
  std::string text;
  text.reserve(fileList.size());
  for (size_t i = 0; i < fileList.size(); ++i) {
    text += fileList[i];
    if (fileList[i] == '\r' && i + 1 < fileList.size() && fileList[i + 1] == '\n') ++i;  // CR LF -> CR
  }
  std::vector<std::string> items;
  size_t from = 0;
  while (from < text.size()) {
    const size_t cr = text.find('\r', from);
    if (cr == std::string::npos) {
      items.push_back(text.substr(from));
      break;
    }
    items.push_back(text.substr(from, cr - from));
    from = cr + 1;
  }
  return items;
}

std::string GetSelectedListFile(const std::vector<std::string>& items, int firstSelected) {
  if (items.empty()) return std::string();
  if (firstSelected >= 0 && static_cast<size_t>(firstSelected) < items.size()) return items[firstSelected];
  return items[0];
}

int32_t ReadDialogInt(const std::string& text) {
  size_t i = 0;
  auto blank = [&](size_t k) { return k < text.size() && (text[k] == ' ' || text[k] == '\t'); };
  while (blank(i)) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digitsFrom = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (i == digitsFrom) return 0;
  while (blank(i)) ++i;
  if (i != text.size()) return 0;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

int32_t StepPreviewSeconds(int32_t value, bool up) {
  return ClampPreviewSeconds(int64_t{value} + (up ? 1 : -1));
}

std::string PreviewStepText(int stepsDone, int stepCount) {
  static const char kStep[] = "Preparing preview, step %d/%d";
  return FormatLocalized(kStep, Translate(kStep), stepsDone + 1, stepCount);
}

std::string PreviewNotCreatedText() {
  return Translate("Could not create audio preview.") + "\n\n" +
         Translate("Please check if the start time + length does not go past the end of the source and if the "
                   "drive is not read only. ") +
         "\n\n" + Translate("Please note also that not all files are compatible with preview.");
}

std::string PreviewStepFailedText() {
  return Translate("Cannot create preview.") + "\n\n" + Translate("- Is source file too short?") + "\n" +
         Translate("- Is preview length too short?") + "\n" + Translate("- Does preview end after the end of the file?") +
         "\n\n" + Translate("Not all files are compatible with preview") + "\n" +
         Translate("Please try to process the file directly.");
}

std::string PreviewCancelledText() { return Translate("Preview cancelled"); }

std::string PreviewCannotPlayText(const std::string& reason) {
  return Translate("The preview cannot be played:") + "\n" + reason;
}

}  // namespace velmarod
