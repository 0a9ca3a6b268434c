// Entry point of the velmarod program. With a screen the application object
// runs the windows (an unattended "/tbm" run shows its progress there too);
// without one, an unattended run works through the headless user interface
// on standard error.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "batch/Unattended.h"
#include "core/CommandLine.h"
#include "core/HeadlessUi.h"
#include "core/Settings.h"
#include "core/StageMarks.h"
#include "core/StopSignals.h"
#include "services/Shutdown.h"
#include "core/Startup.h"
#include "core/UserInterface.h"
#include "ui/app/App.h"
#include "ui/app/ProgramSession.h"

namespace {

bool HasScreen() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmarod;
  MarkStage("main");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  // Asking for help touches nothing: no settings, no session folder, no window.
  for (const ArgumentRole role : ArgumentRoles(args)) {
    if (role == ArgumentRole::Help) {
      // Help has no answer of its own to a stop signal: the signals the
      // command held back take their default effect again.
      LetStopSignalsThrough();
      std::cout << UnattendedUsageText() << std::flush;
      return 0;
    }
  }
  InstallPowerControl(&SystemPowerControl());
  if (HasScreen()) {
    const int status = RunGuiApplication(argc, argv);
    CloseSettingsStore();
    return status;
  }

  // A stop signal stops the run as Stop does from the first moment on, also
  // one that comes while the program is still starting: the run it would
  // have begun ends at once, and its report names each file not processed.
  StopRunOnTerminationSignals();
  InitializeCoreServices();
  // Nothing of an unattended start waits for an answer, from its first notice on.
  SetUnattendedStart(ArgumentsAskForUnattendedRun(args));
  SetRegistryProfile(kRegistryKey, kProfileName);
  // A store that cannot be used is left alone and said out loud (below).
  CheckSettingsStore();
  HeadlessUi ui(std::cerr);
  InstallUserInterface(&ui);
  // The same bookkeeping as a session with windows, so that the next start
  // knows how this one ended and the settings backup follows the store.
  const bool updateAccepted = BeginProgramSession();
  const int status = updateAccepted ? 0 : RunFromCommandLine(argc, argv, std::cerr);
  EndProgramSession(false);
  InstallUserInterface(nullptr);
  CloseSettingsStore();
  return status;
}
