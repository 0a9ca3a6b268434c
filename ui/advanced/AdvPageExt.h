#pragma once
// The EXT page of the Advanced Options: the external command that turns the
// restored WAV file into the destination, and the destination's extension.
#include "ui/advanced/AdvPageOutput.h"

class wxButton;
class wxTextCtrl;

namespace velmarod {

inline constexpr int kIdExtCommand = 1003;
inline constexpr int kIdExtExtensionLabel = 1114;
inline constexpr int kIdExtExtension = 1115;
inline constexpr int kIdExtExplanation = 1113;
inline constexpr int kIdExtReset = 5671;  // the toolkit limits ids to 15 bits

class CDlgAdvancedOptionsOutputExt : public CDlgAdvancedOptionsOutputType {
 public:
  explicit CDlgAdvancedOptionsOutputExt(CAdvancedOptionsHost* host);

  // Stores the command as typed and the extension unless it holds a path
  // separator; a refused extension is told to the user and put back.
  void SavePage() override;
  void RefreshPage() override;
  // Writes the program's default command and extension at once and shows them.
  void OnResetDefaults();

  wxTextCtrl* CommandEdit() const { return command_; }
  wxTextCtrl* ExtensionEdit() const { return extension_; }
  wxButton* ResetButton() const { return reset_; }

 protected:
  void MakeControls() override;

 private:
  wxTextCtrl* command_ = nullptr;
  wxTextCtrl* extension_ = nullptr;
  wxWindow* extensionLabel_ = nullptr;
  wxWindow* explanation_ = nullptr;
  wxButton* reset_ = nullptr;
};

}  // namespace velmarod
