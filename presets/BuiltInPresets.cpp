/*
 * Builds the program's fixed presets and appends them to a preset list. kTexts holds each preset's
 * name and description. kRows holds one setting key per row, with one value per preset in the same
 * preset order, so column k of kRows belongs to kTexts[k]. BuildBuiltInPresets walks the presets
 * one by one, passes their texts through Translate and adds every row's value in row order,
 * skipping cells marked kAbsent. To change one preset's settings, edit the same column in each
 * row; adding a preset takes a new text entry and a new cell in every row.
 */
#include "presets/BuiltInPresets.h"

#include <cstdint>
#include <limits>

#include "core/Translate.h"

namespace velmarod {

namespace {

// The texts stay in their source language here; Translate is applied only when the list is built.
struct PresetText {
  const char* name;
  const char* description;
};

// The position in this array is the column index in every kRows row. Reordering the texts without
// reordering each row's values would attach the wrong settings to a preset.
constexpr PresetText kTexts[kBuiltInPresetCount] = {
    {"Vinyl, traditional",
     "Minimizes big clicks with low precision and small pops with normal precision. The use of low precision in the "
     "big clicks option is fast, but can cause false detections with some sources. If this happens, please enable "
     "the normal precision in that option."},
    {"Vinyl, standard", "Minimizes big clicks and small pops with normal precision enabled for both."},
    {"Vinyl, no big clicks, small pops",
     "Use this preset is the vinyl record has no big scratches, only many small pops."},
    {"Vinyl, very well preserved",
     "Use this preset if the vinyl records are very well preserved, with no big clicks and few/thin small pops. "
     "Delivers more natural percussion instruments and bass fingering. Great for classical music."},
    {"Vinyl, some clicks, well preserved",
     "Use this preset if the vinyl records are very well preserved, but have some scratches. Mild hiss reduction "
     "included."},
    {"Cassette, recorded from vinyl",
     "This preset applies the vinyl standard settings plus Minimize Tape Hiss. Needs a \"hiss only\" passage with "
     "at least 0.2 second, check Minimize Tape Hiss Help for details."},
    {"Cassette, original tape",
     "Use this preset for cassette tapes recorded by studios. Before transferring the tape to the computer, don't "
     "forget to verify if the player head is clean, demagnetized and correctly aligned, for best trebles."},
    {"Vinyl, 78 rpm, after 1930",
     "78 rpm are pre-hifi, so their maximum frequency limit is not high. They are always mono, too. This preset "
     "uses the vinyl standard settings plus an upper frequency limit of 6 KHz and center channel extraction."},
    {"Vinyl, 78 rpm, before 1930",
     "Oldest 78 rpm are pre-hifi, so their maximum frequency limit is not high. They are always mono, too. This "
     "preset uses the vinyl standard settings plus an upper frequency limit of 4500 Hz and center channel "
     "extraction."},
    {"Vinyl, hi-fi, mono",
     "Use this preset for monaural vinyl records, digitized with a stereo cartridge. This preset applies the "
     "standard vinyl settings plus center channel extraction."},
};

// A cell for a setting the preset does not hold.
constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();
// No upper frequency limit, no band removed.
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

// Values are int64_t so that kAbsent, which lies below every int32_t, can mark an empty cell
// without taking a value a setting could hold. Every other cell fits in int32_t.
struct ItemRow {
  const char* key;
  int64_t values[kBuiltInPresetCount];  // one per preset, in list order
};

// Each preset receives the rows in this order: the operations' groups follow
// each other as big clicks, small pops, Stereo Modifiers, Filter Frequencies,
// tape hiss, Normalize Frequency, Normalize Volume, each led by its switch.
constexpr ItemRow kRows[] = {
    {"Minimize Big Clicks", {1, 1, 0, 0, 1, 1, 0, 1, 1, 1}},
    {"Big Clicks Slope Trigger", {70, 70, 70, 70, 70, 70, 70, 70, 70, 70}},
    {"Big Clicks Delta", {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
    {"Big Clicks Extra Precision", {0, 1, 0, 0, 1, 1, 0, 1, 1, 0}},
    {"Big Clicks Filter Below 38 Hz", {0, 1, 0, 0, 1, 1, 0, 1, 1, 0}},
    {"Minimize Pops", {1, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
    {"DePop Peak Factor", {22, 24, 26, 32, 32, 28, 28, 22, 22, 26}},
    {"DePop Time Window", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"Small Pops Precision", {1, 1, 1, 2, 2, 1, 1, 1, 1, 1}},
    {"Boost High Frequencies", {1, 1, 1, 0, 1, 0, 0, 1, 1, 1}},
    {"Small Pops Pulley Turntable", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Stereo Modifiers", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"Stereo Modifiers LF2MN", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Stereo Modifiers Center Only", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"Stereo Modifiers Reverse Channels", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Frequencies", {0, 0, 0, 0, 0, 1, 1, 1, 1, 0}},
    {"Filter Cut 60Hz", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Cut 50Hz", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Remove Harmonics", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter LoPass Freq", {0, 0, 0, 0, 0, 38, 38, 38, 38, 0}},
    {"Filter HiPass Freq", {kMax, kMax, kMax, kMax, kMax, 14000, 14000, 6000, 4500, kMax}},
    {"Filter LoPass Freq2", {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax}},
    {"Filter HiPass Freq2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 3", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 4", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 5", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Filter Rem Freq 6", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // "Vinyl, some clicks, well preserved" leaves the first band's gain alone.
    {"Filter DB 1", {-150, -150, -150, -150, kAbsent, -150, -150, -150, -150, -150}},
    {"Filter DB 2", {-150, -150, -150, -150, -150, -150, -150, -150, -150, -150}},
    {"Filter DB 3", {-150, -150, -150, -150, -150, -150, -150, -150, -150, -150}},
    {"Filter DB 4", {-150, -150, -150, -150, -150, -150, -150, -150, -150, -150}},
    {"Filter DB 5", {-150, -150, -150, -150, -150, -150, -150, -150, -150, -150}},
    {"Filter DB 6", {-150, -150, -150, -150, -150, -150, -150, -150, -150, -150}},
    {"Filter Q 1", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Filter Q 2", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Filter Q 3", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Filter Q 4", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Filter Q 5", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Filter Q 6", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"Minimize Noise", {0, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
    {"DeNoise Noise Trigger", {0, 0, 0, 0, -75, 0, 0, 0, 0, 0}},
    {"DeNoise Noise Factor", {0, 0, 0, 0, -75, 0, 0, 0, 0, 0}},
    {"DeNoise Ignore Silent Passages", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"DeNoise Restrict Prediction", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
    {"Normalize Frequency", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Gain Frequency", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Balance Channels Frequency", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Supress Clipping Frequency", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Cut Below 20Hz", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Normalize Volume", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Normalize Vol dB", {-24, -24, -24, -24, -24, -24, -24, -24, -24, -24}},
    {"Balance Channels", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Supress Clipping", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
};

}  // namespace

// Entries already in list keep their places, and the built-in presets are appended after them in
// kTexts order.
void BuildBuiltInPresets(PresetList& list) {
  // The whole growth is reserved at once, so the pushes below never reallocate.
  list.reserve(list.size() + kBuiltInPresetCount);
  // k selects both the text pair and the value column. For k = 7 ("Vinyl, 78 rpm, after 1930"),
  // the preset gets Filter HiPass Freq 6000 and Stereo Modifiers Center Only 1, matching its
  // description.
  for (int k = 0; k < kBuiltInPresetCount; ++k) {
    // Every built-in preset carries the same kBuiltInPresetId.
    SPRESET preset(kBuiltInPresetId, Translate(kTexts[k].name), Translate(kTexts[k].description));
    // The table order is the order of the AddItem calls, so moving a row moves its item within
    // every preset.
    for (const ItemRow& row : kRows) {
      // With 55 rows, each preset gets 55 items except k = 4, whose kAbsent cell in Filter DB 1
      // leaves it 54. The narrowing cast keeps the value of every present cell; kMax becomes
      // 2147483647, the int32_t maximum, as in Filter HiPass Freq for most presets.
      if (row.values[k] != kAbsent) preset.AddItem(row.key, static_cast<int32_t>(row.values[k]));
    }
    // The preset is pushed only once it is complete, so the list never holds a partly filled one.
    list.push_back(std::move(preset));
  }
}

}  // namespace velmarod
