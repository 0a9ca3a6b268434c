#pragma once
// A user interface that shows nothing and answers every box with OK: tests
// derive from it and override only the calls they watch.
#include <string>

#include "core/UserInterface.h"

namespace velmarod::test {

class InertUi : public UserInterfaceService {
 public:
  int ShowMessageBox(UiWindow, const std::string&, const std::string&, int, int) override { return IDOK; }
  bool ShowOneTimeNotice(UiWindow, const std::string&, const std::string&, int, int) override { return false; }
  void ShowFinalReport(UiWindow, const std::string&, const std::string&) override {}
  int OpenModelessNotice(UiWindow, const std::string&, const std::string&) override { return 0; }
  void CloseModelessNotice(int) override {}
  void OpenProgressWindow() override {}
  PendingMessage PeekPendingMessage() override { return PendingMessage::None; }
  void DispatchPendingMessage() override {}
  UiWindow GetMainWindow() override { return nullptr; }
  std::string GetMainFileList() override { return {}; }
  void SetMainFileList(const std::string&) override {}
  void SetMainButtonsStop() override {}
  void SetMainButtonsStart() override {}
  void EnableStartStopButton(bool) override {}
  bool IsStartStopButtonEnabled() override { return true; }
  void MinimizeMainWindow() override {}
  void RestoreMainWindow() override {}
  void CloseMainWindow() override {}
};

}  // namespace velmarod::test
