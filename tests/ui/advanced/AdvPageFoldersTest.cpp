// The Directories and Suffixes pages inside the Advanced Options container:
// what they show, what their buttons change, what their saves store, and the
// container's OK refusing what they hold.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvPageDirectories.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/app/App.h"
#include "ui/common/Controls.h"
#include "ui/advanced/DlgAdvancedOptions.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

// Each test starts with a fresh destination folder and a fresh log folder in gSettings, an empty
// presets setting and a fixed language folder. PATH is saved so that TearDown can undo what
// UseOpener puts in front of it.
class AdvPageFoldersTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  void SetUp() override {
    AdvancedOptionsTest::SetUp();
    // When the base setup failed fatally, stop here so that no folders are made for a fixture that
    // cannot run.
    if (HasFatalFailure()) return;
    // Both folders are made canonical so that string comparisons with what the page shows or
    // stores still hold when the temporary folder lies under a symbolic link.
    destination_ = fs::canonical(velmarod::test::MakeTempDir("destination"));
    log_ = fs::canonical(velmarod::test::MakeTempDir("log"));
    gSettings.destinationDirectory = destination_.string();
    gSettings.logDirectory = log_.string();
    gSettings.presetsDirectory.clear();
    gSettings.languageDirectory = "/usr/share/velmarod/lang";
    // An unset PATH is saved as the empty string, so TearDown then sets PATH to "" rather than
    // removing it.
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    AdvancedOptionsTest::TearDown();
    // This runs after the base teardown and in every test, whether or not UseOpener changed PATH.
    setenv("PATH", oldPath_.c_str(), 1);
  }

  // A stand-in opener first in PATH that records the folder it was given.
  void UseOpener() {
    bin_ = velmarod::test::MakeTempDir("bin");
    record_ = bin_ / "opened.txt";
    const fs::path opener = bin_ / "xdg-open";
    std::ofstream script(opener);
    // The script overwrites the record with its first argument and a newline each time it runs, so
    // Opened() gives only the latest call. For example, opening "/tmp/d/" leaves "/tmp/d/\n".
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record_.string() << "'\nexit 0\n";
    script.close();
    // owner_all replaces all permission bits with read, write and execute for the owner. The
    // execute bit is what lets the PATH lookup run the script.
    fs::permissions(opener, fs::perms::owner_all);
    // Putting bin_ first makes this xdg-open win over any other one on the search path.
    setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);
  }
  // Returns the whole record file, or an empty string when no opener call has written it yet.
  std::string Opened() const {
    std::ifstream in(record_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path destination_, log_, bin_, record_;
  std::string oldPath_;
};

// The page at index 6 of the container, or null when that page is of another type. The first tests
// check for null with ASSERT_NE.
CDlgAdvancedOptionsDirectories* DirectoriesOf(CDlgAdvancedOptions& dialog) {
  return dynamic_cast<CDlgAdvancedOptionsDirectories*>(dialog.Page(6));
}
CDlgAdvancedOptionsOther* SuffixesOf(CDlgAdvancedOptions& dialog) {
  return dynamic_cast<CDlgAdvancedOptionsOther*>(dialog.Page(7));
}

TEST_F(AdvPageFoldersTest, DirectoriesPageShowsTheFoldersAndTheCurrentFolder) {
  gSettings.presetsDirectory = "/presets here";
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = DirectoriesOf(dialog);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Field(kIdDestinationEdit)->GetValue(), destination_.string());
  EXPECT_EQ(page->Field(kIdPresetsEdit)->GetValue(), "/presets here");
  EXPECT_EQ(page->Field(kIdLogEdit)->GetValue(), log_.string());
  EXPECT_FALSE(page->Field(kIdLogEdit)->IsEditable());
  auto* label = dynamic_cast<wxStaticText*>(page->FindWindow(kIdCurrentDirText));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetLabel(), current_.string());
  EXPECT_EQ(page->FindWindow(kIdCurrentDirLabel)->GetLabel(), "Current directory:");
  EXPECT_EQ(page->FindWindow(kIdDestinationGroup)->GetLabel(),
            "Destination directory (blank if same as source - default)");
  // The label keeps the folder of the moment the page was made.
  fs::current_path(start_);
  // The label was read when the page was built, so it still shows current_ after the change of
  // folder.
  EXPECT_EQ(label->GetLabel(), current_.string());
}

TEST_F(AdvPageFoldersTest, DefaultEmptiesOnlyItsOwnRow) {
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = DirectoriesOf(dialog);
  // The default handlers clear both the field and gSettings at once, without SavePage. The checks
  // that follow show that the destination row keeps its value.
  page->OnDefaultLog();
  EXPECT_EQ(page->Field(kIdLogEdit)->GetValue(), "");
  EXPECT_EQ(gSettings.logDirectory, "");
  EXPECT_EQ(gSettings.destinationDirectory, destination_.string());
  EXPECT_EQ(page->Field(kIdDestinationEdit)->GetValue(), destination_.string());
  // For the destination row, the default is OnSourceDestination, which empties it in the same way.
  page->OnSourceDestination();
  EXPECT_EQ(gSettings.destinationDirectory, "");
  EXPECT_EQ(page->Field(kIdDestinationEdit)->GetValue(), "");
  gSettings.presetsDirectory = "/p";
  page->OnDefaultPresets();
  EXPECT_EQ(gSettings.presetsDirectory, "");
}

TEST_F(AdvPageFoldersTest, CancelledFolderPickerChangesNothing) {
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = DirectoriesOf(dialog);
  int pickers = 0;
  // Every modal dialog gets Cancel, so no picker ever shows. Counting wxDirDialog proves that each
  // of the three browse handlers really opened one.
  ModalAnswerer answer([&](wxDialog* d) {
    if (dynamic_cast<wxDirDialog*>(d) != nullptr) {
      ++pickers;
    }
    return static_cast<int>(wxID_CANCEL);
  });
  page->OnBrowseDestination();
  page->OnBrowseLog();
  page->OnBrowsePresets();
  EXPECT_EQ(pickers, 3);
  EXPECT_EQ(gSettings.destinationDirectory, destination_.string());
  EXPECT_EQ(gSettings.logDirectory, log_.string());
  EXPECT_EQ(page->Field(kIdDestinationEdit)->GetValue(), destination_.string());
  // A cancelled picker must not leave the process in another working folder either.
  EXPECT_EQ(fs::current_path(), current_);
}

TEST_F(AdvPageFoldersTest, SavingTrimsTheFoldersAndLeavesOtherSettingsAlone) {
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = DirectoriesOf(dialog);
  // ChangeValue puts text in without a change event, so only SavePage reads these values.
  page->Field(kIdDestinationEdit)->ChangeValue("  " + destination_.string() + " \t");
  page->Field(kIdPresetsEdit)->ChangeValue(" /my presets ");
  page->Field(kIdLogEdit)->ChangeValue("");
  // SavePage trims spaces and tabs around each folder and writes to both gSettings and the
  // profile, which GetProfileString reads back.
  page->SavePage();
  EXPECT_EQ(gSettings.destinationDirectory, destination_.string());
  EXPECT_EQ(gSettings.presetsDirectory, "/my presets");
  EXPECT_EQ(gSettings.logDirectory, "");
  // The interface folder has no row on the page: its setting stays as it was.
  EXPECT_EQ(gSettings.languageDirectory, "/usr/share/velmarod/lang");
  // The "?" default makes a key that was never written show up as a mismatch.
  EXPECT_EQ(GetProfileString(kSettingsSection, "Language Directory", "?"), "/usr/share/velmarod/lang");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Destination Directory", "?"), destination_.string());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Presets Directory", "?"), "/my presets");
}

TEST_F(AdvPageFoldersTest, OpenHandsTheRightFolderToTheOpener) {
  UseOpener();
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = DirectoriesOf(dialog);
  // A destination that does not exist yet is made first.
  const fs::path missing = destination_ / "new" / "deeper";
  page->Field(kIdDestinationEdit)->ChangeValue(missing.string());
  // The folder does not exist yet, so the handler has to create it, store it, and pass it to the
  // opener with a trailing "/".
  page->OnOpenDestination();
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(gSettings.destinationDirectory, missing.string());
  EXPECT_EQ(Opened(), missing.string() + "/\n");
  // The log row without a folder opens the destination...
  page->Field(kIdLogEdit)->ChangeValue("");
  page->OnOpenLog();
  EXPECT_EQ(Opened(), missing.string() + "/\n");
  // ...and, without that too, the current folder.
  page->OnSourceDestination();
  page->OnOpenLog();
  EXPECT_EQ(Opened(), current_.string() + "/\n");
  // The presets row opens the default presets folder when none is set.
  page->Field(kIdPresetsEdit)->ChangeValue("");
  page->OnOpenPresets();
  // Unlike the other rows, the default presets folder reaches the opener with no "/" added.
  EXPECT_EQ(Opened(), GetCustomPresetsFolder() + "\n");
}

TEST_F(AdvPageFoldersTest, SuffixesAreStoredAsTyped) {
  gSettings.oldFileSuffix = "_OLD";
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = SuffixesOf(dialog);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Field(kIdNewSuffix)->GetValue(), "_NEW");
  EXPECT_EQ(page->Field(kIdOldSuffix)->GetValue(), "_OLD");
  EXPECT_EQ(page->Field(kIdTmpSuffix)->GetValue(), "_TMP");
  EXPECT_EQ(page->FindWindow(kIdTmpSuffixLabel)->GetLabel(), "Suffix for &temporary file names:");
  page->Field(kIdNewSuffix)->ChangeValue(" _clean ");
  page->Field(kIdOldSuffix)->ChangeValue("");
  page->Field(kIdTmpSuffix)->ChangeValue("_T");
  page->SavePage();
  // The suffixes are not trimmed: " _clean " keeps its spaces, unlike the folder fields.
  EXPECT_EQ(gSettings.newFileSuffix, " _clean ");
  EXPECT_EQ(gSettings.oldFileSuffix, "");
  EXPECT_EQ(gSettings.tmpFileSuffix, "_T");
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "?"), " _clean ");
}

// What the user types on the pages is what OK checks.
TEST_F(AdvPageFoldersTest, OkRefusesWhatThePagesHold) {
  const std::string logFolder = GetAppDataLogFolder();
  fs::create_directories(fs::path(logFolder) / "mine");
  struct Case {
    std::string destination, newSuffix, message;
  };
  // Each case gives a destination and a new suffix, and the start of the message the refusal must
  // show. The app-data subfolder is refused both with and without a trailing slash.
  const Case cases[] = {
      {logFolder + "mine", "_NEW", "Logging to application data subfolder is not allowed."},
      {logFolder + "mine/", "_NEW", "Logging to application data subfolder is not allowed."},
      {"", "a/b", "File suffixes cannot contain the character \"/\"."},
      {"", "", "If you do not use old or new file suffixes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination + "|" + c.newSuffix);
    CDlgAdvancedOptions dialog(nullptr);
    std::string message;
    // The options dialog itself is allowed to show (wxID_NONE). Any other modal box is answered
    // OK, and the text of a message box is kept; the last one wins.
    ModalAnswerer answer([&](wxDialog* d) {
      if (d == &dialog) return static_cast<int>(wxID_NONE);
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) {
        message = box->GetMessage().utf8_string();
      }
      return static_cast<int>(wxID_OK);
    });
    bool stayedOpen = false;
    // CallAfter runs once ShowModal's loop is going, so OnOK acts on a modal dialog. The first
    // OnOK must refuse and leave it open. The second OnOK, with valid values back in place, ends
    // it with OK.
    dialog.CallAfter([&] {
      DirectoriesOf(dialog)->Field(kIdDestinationEdit)->ChangeValue(wxString::FromUTF8(c.destination));
      SuffixesOf(dialog)->Field(kIdNewSuffix)->ChangeValue(wxString::FromUTF8(c.newSuffix));
      dialog.OnOK();
      stayedOpen = dialog.IsModal();
      DirectoriesOf(dialog)->Field(kIdDestinationEdit)->ChangeValue(destination_.string());
      SuffixesOf(dialog)->Field(kIdNewSuffix)->ChangeValue("_NEW");
      dialog.OnOK();
    });
    // If the second OnOK did not end the dialog, the modal guard would close it with Cancel after
    // its limit, and this check would fail.
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(stayedOpen);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the expected text.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST_F(AdvPageFoldersTest, Pictures) {
  CDlgAdvancedOptions dialog(nullptr);
  dialog.CallAfter([&] {
    // Each page is selected, then events run for 200 ms so that it is drawn before the screen is
    // grabbed. A failed save is not checked.
    for (const auto& [index, name] : {std::pair{6, "advanced-directories.png"}, std::pair{7, "advanced-suffixes.png"}}) {
      dialog.Tree()->SelectItem(dialog.TreeItem(index));
      velmarod::test::RunEventsFor(200);
      velmarod::test::SaveWindowPicture(&dialog, PictureFolder() + name);
    }
    // OnOK ends the modal loop, so ShowModal returns and the test can finish.
    dialog.OnOK();
  });
  dialog.ShowModal();
}

// The folder fields cannot be typed into, and do not look as if they could:
// no white ground of their own, just the folder on the page's ground. Each
// has a frame all the same, so that an empty one (the default) is seen.
TEST_F(AdvPageFoldersTest, FolderFieldsLookReadOnlyAndShowWhereTheyAre) {
  CDlgAdvancedOptions dialog(nullptr);
  // One file is reused for every field's picture and overwritten each time.
  const std::string picture = velmarod::test::MakeTempDir("field-look").string() + "/field.png";
  dialog.CallAfter([&] {
    dialog.Tree()->SelectItem(dialog.TreeItem(6));
    auto* page = DirectoriesOf(dialog);
    for (int id : {kIdDestinationEdit, kIdPresetsEdit, kIdLogEdit}) {
      SCOPED_TRACE(id);
      wxTextCtrl* field = page->Field(id);
      EXPECT_FALSE(field->IsEditable());
      // With no text in the field, every pixel inside its frame should match the page's ground.
      field->ChangeValue("");  // nothing written in it: all of it is ground
      velmarod::test::RunEventsFor(300);
      // The page's ground, just left of the field inside its group.
      const wxRect rect = field->GetScreenRect();
      wxImage around;
      {
        wxWindow* group = field->GetParent();
        // The group is grabbed from the screen into a PNG, then loaded back so that its pixels can
        // be read.
        ASSERT_TRUE(velmarod::test::SaveWindowPicture(group, picture));
        ASSERT_TRUE(around.LoadFile(picture, wxBITMAP_TYPE_PNG));
      }
      const wxPoint groupAt = field->GetParent()->GetScreenPosition();
      // The sample point is 2 pixels left of the field at half its height, in group coordinates.
      // For example, a field at screen x 120 in a group at x 100 gives x 18.
      const wxPoint ground(rect.x - groupAt.x - 2, rect.y - groupAt.y + rect.height / 2);
      const unsigned char r = around.GetRed(ground.x, ground.y), g = around.GetGreen(ground.x, ground.y),
                          b = around.GetBlue(ground.x, ground.y);
      // Pixels of the field unlike the page's ground: inside the frame
      // (a few pixels in from each edge), and all over.
      const int frame = 3;
      int inside = 0, all = 0;
      // GetRight and GetBottom are the last pixels inside the rectangle, so the strict comparisons
      // skip the last column and row.
      for (int y = rect.y - groupAt.y; y < rect.GetBottom() - groupAt.y; ++y) {
        for (int x = rect.x - groupAt.x; x < rect.GetRight() - groupAt.x; ++x) {
          // A pixel counts as ground when its three channel differences add up to at most 12. For
          // example, (236,238,240) against (240,240,240) gives 4+2+0=6, which is ground.
          if (std::abs(around.GetRed(x, y) - r) + std::abs(around.GetGreen(x, y) - g) +
                  std::abs(around.GetBlue(x, y) - b) <= 12) {
            continue;
          }
          ++all;
          // A pixel is in the frame when it lies within 3 pixels of an edge. For a field 200 wide,
          // that is offsets 0 to 2 on the left and 196 to 198 on the right.
          const bool inFrame = x - (rect.x - groupAt.x) < frame || (rect.GetRight() - groupAt.x) - x <= frame ||
                               y - (rect.y - groupAt.y) < frame || (rect.GetBottom() - groupAt.y) - y <= frame;
          if (!inFrame) ++inside;
        }
      }
      EXPECT_EQ(inside, 0) << "the field draws a ground of its own";
      // A frame: at least one line the field's width long.
      EXPECT_GE(all, rect.width * 9 / 10) << "the empty field cannot be told from the page";
    }
    velmarod::test::SaveWindowPicture(&dialog, PictureFolder() + "advanced-directories-fields.png");
    dialog.OnOK();
  });
  dialog.ShowModal();
}

}  // namespace
