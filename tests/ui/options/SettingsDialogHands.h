#pragma once
// A user's hands on the Options dialog and its settings dialogs: find a
// control, press a button, tick a box, type into a field, leave a field for
// another control, press a stepper arrow. Each acts through the control's own
// event, as a click or a key does, so the dialog's handlers run.
#include <string>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"

namespace velmarod::test {

template <class T>
T* Find(wxWindow* dialog, int id) {
  T* window = dynamic_cast<T*>(dialog->FindWindow(id));
  EXPECT_NE(window, nullptr) << "control " << id;
  return window;
}

inline void Click(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << "button " << id;
  ASSERT_TRUE(button->IsEnabled()) << "button " << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

inline void Tick(wxWindow* dialog, int id, bool ticked) {
  auto* box = Find<wxCheckBox>(dialog, id);
  box->SetValue(ticked);
  wxCommandEvent click(wxEVT_CHECKBOX, id);
  click.SetInt(ticked ? 1 : 0);
  click.SetEventObject(box);
  box->GetEventHandler()->ProcessEvent(click);
}

inline bool Ticked(wxWindow* dialog, int id) { return Find<wxCheckBox>(dialog, id)->GetValue(); }

inline void Type(wxWindow* dialog, int id, const std::string& text) {
  Find<wxTextCtrl>(dialog, id)->SetValue(wxString::FromUTF8(text));
}

inline std::string FieldText(wxWindow* dialog, int id) {
  return Find<wxTextCtrl>(dialog, id)->GetValue().utf8_string();
}

// The field loses the focus to another control (to = its id).
inline void Leave(wxWindow* dialog, int id, int to) {
  wxWindow* field = dialog->FindWindow(id);
  wxFocusEvent lost(wxEVT_KILL_FOCUS, id);
  lost.SetEventObject(field);
  lost.SetWindow(dialog->FindWindow(to));
  field->GetEventHandler()->ProcessEvent(lost);
  RunEventsFor(30);
}

// A press on a stepper arrow: position 0 the down arrow, 2 the up arrow.
inline void Spin(wxWindow* dialog, int id, int position) {
  auto* spin = Find<wxSpinButton>(dialog, id);
  spin->SetValue(position);
  wxSpinEvent event(wxEVT_SPIN, id);
  event.SetPosition(position);
  event.SetEventObject(spin);
  spin->GetEventHandler()->ProcessEvent(event);
}

}  // namespace velmarod::test
