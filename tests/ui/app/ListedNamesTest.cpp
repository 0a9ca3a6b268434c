// A name made on an older system (in Latin-1, so no UTF-8) in the windowed
// program: listed by All, the command line, a list file, a drop or Browse,
// it reaches the list legibly (with a replacement mark for the byte that is
// not UTF-8) and the run as its own bytes, and the names beside it stay.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/WxTestSupport.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

const std::string kLatin1 = "caf\xE9";                       // é in Latin-1
const std::string kShownLatin1 = "caf\xEF\xBF\xBD.wav";     // as the list shows it

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
    start = end + 1;
  }
  return lines;
}

// The system's file chooser, driven as a user does: it opens the folder,
// shows the files of the filter named (the first one, "Audio formats", when
// none is named), selects all the files shown (the names given) and is
// answered with its Open button.
void ChooseInFileDialog(wxDialog* dialog, const fs::path& folder, const std::vector<std::string>& names,
                        const char* filter = nullptr) {
  using SetFolderFn = int (*)(void*, const char*);
  using SelectAllFn = void (*)(void*);
  using ListFn = void* (*)(void*);
  using LengthFn = unsigned (*)(void*);
  using FreeFullFn = void (*)(void*, void (*)(void*));
  using FreeFn = void (*)(void*);
  using ResponseFn = void (*)(void*, int);
  const auto setFolder = reinterpret_cast<SetFolderFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_set_current_folder"));
  const auto selectAll = reinterpret_cast<SelectAllFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_select_all"));
  const auto chosen = reinterpret_cast<ListFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filenames"));
  const auto length = reinterpret_cast<LengthFn>(dlsym(RTLD_DEFAULT, "g_slist_length"));
  const auto freeFull = reinterpret_cast<FreeFullFn>(dlsym(RTLD_DEFAULT, "g_slist_free_full"));
  const auto freeText = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_free"));
  const auto respond = reinterpret_cast<ResponseFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  const auto listFilters = reinterpret_cast<ListFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_list_filters"));
  const auto filterName = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_file_filter_get_name"));
  const auto setFilter = reinterpret_cast<void (*)(void*, void*)>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_set_filter"));
  const auto freeList = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_slist_free"));
  if (!listFilters || !filterName || !setFilter || !freeList || !setFolder || !selectAll || !chosen || !length || !freeFull || !freeText || !respond) {
    ADD_FAILURE() << "the file chooser cannot be driven";
    dialog->EndModal(wxID_CANCEL);
    return;
  }
  void* chooser = dialog->GetHandle();
  setFolder(chooser, folder.c_str());
  // The chooser names a file that is not UTF-8 with "(invalid encoding)"
  // after it; the filters match the file's own name all the same.
  void* filters = listFilters(chooser);
  for (void** node = static_cast<void**>(filters); node != nullptr; node = static_cast<void**>(node[1])) {
    if (filter != nullptr && std::string(filterName(node[0])) == filter) setFilter(chooser, node[0]);
  }
  freeList(filters);
  const auto selected = [&] {
    void* list = chosen(chooser);
    const unsigned n = list != nullptr ? length(list) : 0;
    if (list != nullptr) freeFull(list, freeText);
    return n;
  };
  // The chooser reads the folder in the background: its files can be
  // selected, all of them as a user's Ctrl+A does, once it has.
  const bool ready = velmarod::test::RunEventsUntil(
      [&] {
        selectAll(chooser);
        return selected() == names.size();
      },
      10000);
  if (!ready) ADD_FAILURE() << "the chooser did not select the files";
  constexpr int kResponseAccept = -3;
  respond(chooser, ready ? kResponseAccept : -6);
}

class ListedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    for (const char* off : {"OTM - Show Splash", "Show Auto Help", "Check For Updates", "Remember Dir",
                            "Open Browser Window On Start",
                            "OTM - Display Supported File Types Help", "Minimize Big Clicks", "Minimize Pops"}) {
      WriteProfileInt(kSettingsSection, off, 0);
    }
    WriteProfileInt(kSettingsSection, "Normalize Volume", 1);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    start_ = fs::current_path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(start_, ec);
  }
  fs::path start_;
};

}  // namespace

TEST_F(ListedNamesTest, ANameThatIsNotUtf8IsListedLegiblyAndRestoredBesideTheOthers) {
  struct Way {
    const char* name;
    std::function<void(CVelmarodDlg*, const fs::path&)> prepare;  // before the window starts
    std::function<void(CVelmarodDlg*, const fs::path&)> list;     // in the running window
  };
  const auto none = [](CVelmarodDlg*, const fs::path&) {};
  const Way ways[] = {
      {"All", none, [](CVelmarodDlg* main, const fs::path&) { main->OnAll(); }},
      {"the command line",
       [](CVelmarodDlg* main, const fs::path& folder) {
         main->SetCommandLine({"velmarod", "a.wav", kLatin1 + ".wav"}, folder.string());
       },
       none},
      {"a list file",
       [](CVelmarodDlg* main, const fs::path& folder) {
         std::ofstream(folder / "list.txt", std::ios::binary) << kLatin1 << ".wav\r\na.wav\r\n";
         main->SetCommandLine({"velmarod", "/fl=list.txt"}, folder.string());
       },
       none},
      {"a drop",
       none,
       [](CVelmarodDlg* main, const fs::path& folder) {
         main->OnDropFiles({(folder / (kLatin1 + ".wav")).string(), (folder / "a.wav").string()});
       }},
      {"Browse", none, [](CVelmarodDlg* main, const fs::path&) { main->OnBrowse(); }},
      {"Browse, All files", none, [](CVelmarodDlg* main, const fs::path&) { main->OnBrowse(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const fs::path folder = fs::canonical(velmarod::test::MakeTempDir("older-names"));
    for (const std::string& name : {std::string("a"), kLatin1}) {
      velmarod::test::WriteStereoTone(folder / (name + ".wav"), {.seconds = 0.5});
    }
    fs::current_path(folder);
    std::vector<std::string> boxes;
    velmarod::test::ModalAnswerer answer([&](wxDialog* dialog) {
      if (dynamic_cast<wxFileDialog*>(dialog) != nullptr) {
        const char* filter = std::string(way.name) == "Browse, All files" ? "All files" : nullptr;
        dialog->CallAfter([dialog, folder, filter] {
          ChooseInFileDialog(dialog, folder, {"a.wav", kLatin1 + ".wav"}, filter);
        });
        return static_cast<int>(wxID_NONE);
      }
      boxes.push_back(dialog->GetTitle().utf8_string());
      return static_cast<int>(wxID_OK);
    });
    auto* main = new CVelmarodDlg();
    way.prepare(main, folder);
    std::string shown, listed;
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    main->CallAfter([&, main] {
      way.list(main, folder);
      shown = main->FileListCtrl()->GetValue().utf8_string();
      listed = main->GetFileList();
      main->OnStart();
      main->OnQuit();
    });
    main->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    velmarod::test::RunEventsFor(20);
    fs::current_path(start_);

    EXPECT_EQ(Lines(shown), (std::set<std::string>{"a.wav", kShownLatin1}));
    EXPECT_EQ(Lines(listed), (std::set<std::string>{"a.wav", kLatin1 + ".wav"}));
    EXPECT_TRUE(fs::exists(folder / "a_NEW.wav")) << testing::PrintToString(boxes);
    EXPECT_TRUE(fs::exists(folder / (kLatin1 + "_NEW.wav"))) << testing::PrintToString(boxes);
    EXPECT_TRUE(fs::exists(folder / (kLatin1 + ".wav")));
  }
}
