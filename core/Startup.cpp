#include "core/Startup.h"

#include <mutex>

#include "core/AudioError.h"
#include "core/LanguageFile.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

void InitializeCoreServices() {
  static std::once_flag once;
  std::call_once(once, [] {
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
