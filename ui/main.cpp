// Entry point of the velmarod program: the core start-up, then the command
// line. An unattended run ("/tbm") works through the headless user interface
// on standard error; the windows come with the graphical interface.
#include <iostream>

#include "batch/Unattended.h"
#include "core/HeadlessUi.h"
#include "core/Settings.h"
#include "core/Shutdown.h"
#include "core/Startup.h"
#include "core/UserInterface.h"

int main(int argc, char** argv) {
  using namespace velmarod;
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  HeadlessUi ui(std::cerr);
  InstallUserInterface(&ui);
  InstallPowerControl(&SystemPowerControl());
  const int status = RunFromCommandLine(argc, argv, std::cerr);
  InstallUserInterface(nullptr);
  return status;
}
