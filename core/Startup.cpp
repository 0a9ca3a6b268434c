#include "core/Startup.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/AudioError.h"
#include "core/LanguageFile.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// Restoring a file allocates and frees blocks of up to a few megabytes for
// every chunk, on several threads. By default the C library raises its
// thresholds for mapping such blocks on their own and for handing free heap
// memory back each time a large block is freed, after which the per-thread
// heaps keep their largest size: a run would hold far more memory than it
// uses at any moment. Fixed thresholds keep the heaps near what is in use;
// they are set high enough that the chunk-sized blocks still come from the
// heaps, since mapping each of them afresh costs more processor time.
void KeepHeapsNearWhatIsInUse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace

void InitializeCoreServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeepHeapsNearWhatIsInUse();
    InitSettingsDefaults();
    InitSessionLog();
    InitAudioErrorTable();
    InitTranslationTables();
    InitProgressState();
    // "Language Directory" still holds its empty start value here, so this
    // returns at once and the interface stays English; the call is kept so a
    // language folder given at start-up would take effect in the same place.
    LoadLanguageFile("interface");
  });
}

}  // namespace velmarod
