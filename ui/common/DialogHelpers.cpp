#include "ui/common/DialogHelpers.h"

#include <dlfcn.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/ctrlsub.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/AppFolders.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "ui/common/Controls.h"
#include "ui/common/HelpFrame.h"
#include "ui/common/Layout.h"
#include "ui/common/ShownNames.h"
#include "ui/common/ToolkitTypes.h"

namespace velmarod {

bool EnterPressesOk(const wxWindow* focus) {
  if (dynamic_cast<const wxAnyButton*>(focus) != nullptr || dynamic_cast<const CButtonLink*>(focus) != nullptr ||
      dynamic_cast<const CCtrlButton*>(focus) != nullptr) {
    return false;
  }
  if (auto* text = dynamic_cast<const wxTextCtrl*>(focus); text != nullptr && text->IsMultiLine()) return false;
  return true;
}

namespace {

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

void WriteIntoControl(wxWindow* dialog, int controlId, const std::string& text) {
  wxWindow* control = dialog != nullptr ? dialog->FindWindow(controlId) : nullptr;
  if (auto* names = dynamic_cast<CFileNamesCtrl*>(control)) {
    names->SetNames(text);
  } else if (auto* edit = wxDynamicCast(control, wxTextCtrl)) {
    edit->SetValue(Wx(text));
  } else if (control != nullptr) {
    control->SetLabel(Wx(text));
  }
}

// The chosen files as the file system spells them, read from the system's
// own dialog: the toolkit hands them over converted to text, which turns a
// name that is not UTF-8 (made on an older system) into another name. Empty
// when the dialog is not the system's.
std::vector<std::string> ChosenFileBytes(wxFileDialog& picker) {
  using FilenamesFn = void* (*)(void*);
  using FreeFn = void (*)(void*);
  static const auto filenames = reinterpret_cast<FilenamesFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filenames"));
  static const auto freeText = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_free"));
  static const auto freeList = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_slist_free"));
  std::vector<std::string> paths;
  if (filenames == nullptr || freeText == nullptr || freeList == nullptr || picker.GetHandle() == nullptr ||
      !IsOfToolkitType(picker.GetHandle(), "gtk_file_chooser_get_type")) {
    return paths;
  }
  struct Node {
    void* data;
    Node* next;
  };
  auto* list = static_cast<Node*>(filenames(picker.GetHandle()));
  for (Node* node = list; node != nullptr; node = node->next) {
    if (node->data != nullptr) paths.emplace_back(static_cast<const char*>(node->data));
    freeText(node->data);
  }
  freeList(list);
  return paths;
}

// The file chooser's filters match the patterns against the name it shows,
// which for a name that is not UTF-8 is another text ("caf\xef\xbf\xbd.wav
// (invalid encoding)"): under "Audio formats" such a file would not be
// listed at all. Each filter is given one more rule, which matches its
// patterns against the file's own name, byte for byte.
struct FilterInfo {  // the toolkit's GtkFileFilterInfo
  int contains;
  const char* filename;
  const char* uri;
  const char* displayName;
  const char* mimeType;
};
constexpr int kFilterFilename = 1 << 0;
constexpr int kFilterDisplayName = 1 << 2;

int MatchesOwnName(const FilterInfo* info, void* data) {
  const auto* patterns = static_cast<const std::vector<std::string>*>(data);
  if (info == nullptr || patterns == nullptr) return 0;
  const char* path = (info->contains & kFilterFilename) != 0 ? info->filename : nullptr;
  if (path == nullptr) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (const std::string& pattern : *patterns) {
    if (::fnmatch(pattern.c_str(), name, 0) == 0) return 1;
  }
  return 0;
}

void FreePatterns(void* data) { delete static_cast<std::vector<std::string>*>(data); }

void MatchFiltersOnTheFilesOwnNames(wxFileDialog& picker, const std::vector<std::pair<std::string, std::string>>& filters) {
  using ListFn = void* (*)(void*);
  using AddCustomFn = void (*)(void*, int, int (*)(const FilterInfo*, void*), void*, void (*)(void*));
  using FreeListFn = void (*)(void*);
  static const auto list = reinterpret_cast<ListFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_list_filters"));
  static const auto addCustom = reinterpret_cast<AddCustomFn>(dlsym(RTLD_DEFAULT, "gtk_file_filter_add_custom"));
  static const auto freeList = reinterpret_cast<FreeListFn>(dlsym(RTLD_DEFAULT, "g_slist_free"));
  if (list == nullptr || addCustom == nullptr || freeList == nullptr || picker.GetHandle() == nullptr ||
      !IsOfToolkitType(picker.GetHandle(), "gtk_file_chooser_get_type")) {
    return;
  }
  struct Node {
    void* data;
    Node* next;
  };
  auto* shown = static_cast<Node*>(list(picker.GetHandle()));
  size_t index = 0;
  for (Node* node = shown; node != nullptr && index < filters.size(); node = node->next, ++index) {
    auto* patterns = new std::vector<std::string>();
    SplitString(filters[index].second, *patterns, ';');
    addCustom(node->data, kFilterFilename | kFilterDisplayName, &MatchesOwnName, patterns, &FreePatterns);
  }
  freeList(shown);
}

// Brings the chooser onto the work area each time it has been sized or
// moved. The system's file chooser opens at a size of its own (the one the
// toolkit remembers, else one worked out from the font), which may be larger
// than a small screen, centred on its owner; without a window manager
// nothing keeps it on the screen, and its Cancel and Open lay beyond the
// edges. It is made smaller where it is larger than the work area (never
// below the chooser's own least size) and moved as little as it takes.
struct GdkArea {  // the toolkit's GdkRectangle
  int x;
  int y;
  int width;
  int height;
};

int FitChooserOnConfigure(void* widget, void* /*event*/, void* /*data*/) {
  using WindowFn = void* (*)(void*);
  using ExtentsFn = void (*)(void*, GdkArea*);
  using GetSizeFn = void (*)(void*, int*, int*);
  using SetFn = void (*)(void*, int, int);
  static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto extents = reinterpret_cast<ExtentsFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
  static const auto getSize = reinterpret_cast<GetSizeFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
  static const auto resize = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "gtk_window_resize"));
  static const auto move = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
  void* gdkWindow = windowOf != nullptr ? windowOf(widget) : nullptr;
  if (gdkWindow == nullptr || extents == nullptr || getSize == nullptr || resize == nullptr || move == nullptr) {
    return 0;
  }
  GdkArea frame{0, 0, 0, 0};
  extents(gdkWindow, &frame);
  if (frame.width <= 0 || frame.height <= 0 || wxDisplay::GetCount() == 0) return 0;
  int index = wxDisplay::GetFromPoint(wxPoint(frame.x + frame.width / 2, frame.y + frame.height / 2));
  if (index == wxNOT_FOUND) index = 0;
  const wxDisplay display(static_cast<unsigned>(index));
  wxRect work = display.GetClientArea();
  if (work.IsEmpty()) work = display.GetGeometry();
  if (work.IsEmpty()) return 0;
  const int cutWidth = std::max(0, frame.width - work.width);
  const int cutHeight = std::max(0, frame.height - work.height);
  if (cutWidth > 0 || cutHeight > 0) {
    int width = 0, height = 0;
    getSize(widget, &width, &height);
    resize(widget, std::max(1, width - cutWidth), std::max(1, height - cutHeight));
  }
  // Where the chooser cannot be made small enough, its top left corner is
  // on the screen, with the title and the toolkit's header of buttons.
  const int left = std::max(work.x, std::min(frame.x, work.x + work.width - (frame.width - cutWidth)));
  const int top = std::max(work.y, std::min(frame.y, work.y + work.height - (frame.height - cutHeight)));
  if (left != frame.x || top != frame.y) move(widget, left, top);
  return 0;  // the toolkit's own handling goes on
}

}  // namespace

void KeepChooserOnScreen(wxWindow& picker) {
  using ConnectFn = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
  static const auto connect = reinterpret_cast<ConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  void* handle = picker.GetHandle();
  if (connect == nullptr || handle == nullptr || !IsOfToolkitType(handle, "gtk_window_get_type")) return;
  connect(handle, "configure-event", reinterpret_cast<void (*)()>(&FitChooserOnConfigure), nullptr, nullptr, 0);
}

int BrowseFileIntoDlgItem(wxWindow* dialog, int controlId, const std::string& title, const std::string& filter,
                          long flags) {
  wxString wildcard;
  for (const auto& [description, pattern] : SplitFileFilter(filter)) {
    if (!wildcard.empty()) wildcard += "|";
    wildcard += Wx(description) + "|" + Wx(pattern);
  }
  // The chosen files' folder becomes the current one: the list holds names
  // relative to it.
  long style = (flags & (wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST)) | wxFD_OPEN | wxFD_CHANGE_DIR;
  wxFileDialog picker(dialog, Wx(title), Wx(GetCurrentFolder()), wxEmptyString, wildcard, style);
  MatchFiltersOnTheFilesOwnNames(picker, SplitFileFilter(filter));
  KeepChooserOnScreen(picker);
  if (picker.ShowModal() != wxID_OK) return 0;

  std::vector<std::string> paths = ChosenFileBytes(picker);
  if (paths.empty()) {
    if ((style & wxFD_MULTIPLE) != 0) {
      wxArrayString chosen;
      picker.GetPaths(chosen);
      for (const wxString& path : chosen) paths.push_back(Utf8(path));
    } else {
      paths.push_back(Utf8(picker.GetPath()));
    }
  }
  if (paths.empty()) return 0;
  WriteIntoControl(dialog, controlId, ChosenFilesText(paths));
  return 1;
}

std::string BrowseForFolder(const std::string& title) {
  const std::string remembered = GetCurrentFolder();
  std::string result;
  wxDirDialog picker(nullptr, Wx(title), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  KeepChooserOnScreen(picker);
  if (picker.ShowModal() == wxID_OK) {
    result = Utf8(picker.GetPath());
    while (result.size() > 1 && result.back() == '/') result.pop_back();
  }
  if (!remembered.empty()) {
    std::error_code ec;
    std::filesystem::current_path(remembered, ec);
  }
  return result;
}

void CenterWindowInWorkArea(wxWindow* window, ScreenRect& out, const std::string& caller) {
  if (window == nullptr) return;
  ScreenRect area;
  int index = wxDisplay::GetFromWindow(window);
  if (index == wxNOT_FOUND) index = 0;
  if (index < static_cast<int>(wxDisplay::GetCount())) {
    const wxDisplay display(static_cast<unsigned>(index));
    wxRect rect = display.GetClientArea();
    if (rect.GetWidth() <= 0 || rect.GetHeight() <= 0) {
      LogLine("Failed to get work area in " + caller);
      rect = display.GetGeometry();
      if (rect.GetWidth() <= 0 || rect.GetHeight() <= 0) {
        LogLine("GetWindowRect() failed in " + caller);
      } else {
        area = ToScreenRect(rect);
      }
    } else {
      area = ToScreenRect(rect);
    }
  } else {
    LogLine("Failed to get work area in " + caller);
    LogLine("GetDesktopWindow() failed in " + caller);
  }
  if (!IsUsableWorkArea(area)) return;
  const wxSize size = window->GetSize();
  // A copy started while another runs does not open over the other's window.
  out = PlaceOfThisCopy(CenteredRect(area, size.GetWidth(), size.GetHeight()), area);
  window->SetSize(ToWxRect(out));
  window->Show();
  window->Raise();
}

wxRect WorkAreaOf(const wxWindow* window) {
  int index = window != nullptr ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
  if (index == wxNOT_FOUND || index >= static_cast<int>(wxDisplay::GetCount())) index = 0;
  if (wxDisplay::GetCount() == 0) return wxRect();
  const wxDisplay display(static_cast<unsigned>(index));
  const wxRect work = display.GetClientArea();
  return work.IsEmpty() ? display.GetGeometry() : work;
}

void KeepOnScreen(wxWindow* window) {
  if (window == nullptr) return;
  const wxRect work = WorkAreaOf(window);
  const wxRect now = window->GetRect();
  LayoutRect fitted = FitRectInWorkArea({now.x, now.y, now.GetRight() + 1, now.GetBottom() + 1},
                                        {work.x, work.y, work.GetRight() + 1, work.GetBottom() + 1});
  // A window that cannot shrink below its minimum keeps that much and stands
  // at the area's top-left corner, where at least its start can be seen.
  const wxSize minimum = window->GetMinSize();
  if (fitted.Width() < minimum.x) fitted = {work.x, fitted.top, work.x + minimum.x, fitted.bottom};
  if (fitted.Height() < minimum.y) fitted = {fitted.left, work.y, fitted.right, work.y + minimum.y};
  const wxRect target(fitted.left, fitted.top, fitted.Width(), fitted.Height());
  if (target != now) window->SetSize(target);
}

wxSize ClientRoomOnScreen(const wxWindow* window) {
  const wxRect work = WorkAreaOf(window);
  wxSize frame(0, 0);
  if (window != nullptr) frame = window->GetSize() - window->GetClientSize();
  // A title bar and borders at the least: the window manager adds them.
  const int titleBar = window != nullptr ? 2 * window->GetCharHeight() + 8 : 40;
  frame.IncTo(wxSize(8, titleBar));
  return wxSize(std::max(0, work.width - frame.x), std::max(0, work.height - frame.y));
}

namespace {

// Scrolls the area so that `focus`, when it lies inside it, is in sight.
void ShowFocusIn(wxScrolledWindow* area, wxWindow* focus) {
  bool inside = false;
  for (wxWindow* w = focus; w != nullptr && !inside; w = w->GetParent()) inside = w->GetParent() == area;
  if (!inside) return;
  const wxRect item(area->ScreenToClient(focus->GetScreenPosition()), focus->GetSize());
  const wxSize view = area->GetClientSize();
  int startX = 0, startY = 0, stepX = 0, stepY = 0;
  area->GetViewStart(&startX, &startY);
  area->GetScrollPixelsPerUnit(&stepX, &stepY);
  const int x = ScrollStepsToShow(startX, stepX, view.x, item.x, item.width);
  const int y = ScrollStepsToShow(startY, stepY, view.y, item.y, item.height);
  if (x != startX || y != startY) area->Scroll(x, y);
}

}  // namespace

void KeepFocusInSight(wxScrolledWindow* area) {
  if (area == nullptr) return;
  // The control last followed; the area follows a control once, when it
  // takes the focus, and leaves the view to the user (the wheel, the scroll
  // bars) while it keeps it.
  auto followed = std::make_shared<wxWindow*>(nullptr);
  auto follow = [area, followed](wxWindow* focus) {
    if (focus == *followed) return;
    *followed = focus;
    ShowFocusIn(area, focus);
  };
  area->Bind(wxEVT_CHILD_FOCUS, [follow](wxChildFocusEvent& event) {
    event.Skip();
    follow(wxWindow::FindFocus());
  });
  // Some controls (GTK's drop-down lists) take the focus without telling
  // their parents: the area looks again whenever the program is idle.
  area->Bind(wxEVT_IDLE, [follow](wxIdleEvent& event) {
    event.Skip();
    follow(wxWindow::FindFocus());
  });
}

namespace {

// The toolkit's adapter moves a dialog's controls, all but its button row,
// into a scrolled area; its own test of the size leaves out the frame the
// window manager adds, and the area it makes may not scroll. This one decides
// by the room on the screen, frame included, and sizes the dialog to it.
class CScreenFitAdapter : public wxStandardDialogLayoutAdapter {
 public:
  bool CanDoLayoutAdaptation(wxDialog* dialog) override {
    if (dialog->GetSizer() == nullptr) return false;
    const wxSize room = ClientRoomOnScreen(dialog);
    const wxSize client = dialog->GetClientSize();
    return client.x > room.x || client.y > room.y;
  }

  bool DoLayoutAdaptation(wxDialog* dialog) override {
    if (!wxStandardDialogLayoutAdapter::DoLayoutAdaptation(dialog)) return false;
    for (wxWindow* child : dialog->GetChildren()) {
      if (auto* area = wxDynamicCast(child, wxScrolledWindow)) {
        area->SetScrollRate(area->FromDIP(8), area->FromDIP(8));
        area->FitInside();
        KeepFocusInSight(area);
      }
    }
    wxSize client = dialog->GetClientSize();
    client.DecTo(ClientRoomOnScreen(dialog));
    dialog->SetMinClientSize(wxSize(std::min(client.x, dialog->GetMinClientSize().x),
                                    std::min(client.y, dialog->GetMinClientSize().y)));
    dialog->SetClientSize(client);
    dialog->Layout();
    KeepOnScreen(dialog);
    return true;
  }
};

}  // namespace

PlacedArea MakePlacedArea(wxTopLevelWindow* window) {
  PlacedArea placed;
  placed.area = new wxScrolledWindow(window, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL | wxBORDER_NONE);
  placed.area->SetScrollRate(window->FromDIP(8), window->FromDIP(8));
  KeepFocusInSight(placed.area);
  placed.panel = new wxPanel(placed.area, wxID_ANY);
  return placed;
}

void FitPlacedArea(wxTopLevelWindow* window, const PlacedArea& placed, const wxSize& full) {
  placed.panel->SetSize(full);
  placed.area->SetVirtualSize(full);
  const wxSize room = ClientRoomOnScreen(window);
  wxSize client = full;
  // A bar that scrolls one way takes room the other way.
  if (client.y > room.y) client.x += std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, window));
  if (client.x > room.x) client.y += std::max(0, wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, window));
  client.DecTo(room);
  window->SetClientSize(client);
  placed.area->SetSize(window->GetClientSize());
  KeepOnScreen(window);
}

void FitSizedDialogsToScreen() {
  delete wxDialog::SetLayoutAdapter(new CScreenFitAdapter());
  wxDialog::EnableLayoutAdaptation(true);
}

std::string GetComboSelectedText(wxWindow* dialog, int controlId) {
  wxWindow* control = dialog != nullptr ? dialog->FindWindow(controlId) : nullptr;
  auto* items = dynamic_cast<wxItemContainerImmutable*>(control);
  if (items == nullptr) return std::string();
  const int selection = items->GetSelection();
  if (selection == wxNOT_FOUND) return std::string();
  return Utf8(items->GetString(static_cast<unsigned>(selection)));
}

namespace {

constexpr int kIdOpenFolder = 1176;

// The notice that the crash log was written, with a button that opens its folder.
class CrashLogDialog : public wxDialog {
 public:
  explicit CrashLogDialog(const CrashLogDialogTexts& texts)
      : wxDialog(nullptr, wxID_ANY, Wx(texts.caption), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
        folder_(texts.folder) {
    const int wrap = ConvertDialogToPixels(wxSize(264, 0)).GetWidth();
    auto* column = new wxBoxSizer(wxVERTICAL);
    // The texts are shown as they are: '&' in a folder name is no mnemonic.
    auto* written = new wxStaticText(this, 1173, wxControl::EscapeMnemonics(Wx(texts.writtenLine)));
    written->Wrap(wrap);
    column->Add(written, 0, wxALL, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* folder = new wxStaticText(this, 1175, wxControl::EscapeMnemonics(Wx(texts.folder)));
    row->Add(folder, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    auto* open = new wxButton(this, kIdOpenFolder, Wx(texts.openLabel));
    row->Add(open, 0, wxLEFT, 8);
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* explanation = new wxStaticText(this, 1174, wxControl::EscapeMnemonics(Wx(texts.explanation)));
    explanation->Wrap(wrap);
    column->Add(explanation, 0, wxALL, 8);

    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    column->Add(ok, 0, wxALIGN_CENTER | wxALL, 8);
    SetSizerAndFit(column);
    CentreOnScreen();

    // Escape and the close box do nothing: the notice is closed with OK.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
      if (event.CanVeto()) {
        event.Veto();
      } else {
        event.Skip();
      }
    });
    open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenFolderInExplorer(this, folder_); });
    ok->SetFocus();
  }

 private:
  std::string folder_;
};

}  // namespace

void ShowCrashLogDialogWx(const CrashLogDialogTexts& texts) {
  CrashLogDialog dialog(texts);
  dialog.ShowModal();
}

void InstallWxDialogHelpers() { SetCrashLogDialog(ShowCrashLogDialogWx); }

}  // namespace velmarod
