// The one place that ties each Advanced Options entry to its page class.
#include <wx/stattext.h>

#include "core/Translate.h"
#include "ui/advanced/AdvPage.h"
#include "ui/advanced/AdvPageAbout.h"
#include "ui/advanced/AdvPageDirectories.h"
#include "ui/advanced/AdvPageGeneral.h"
#include "ui/advanced/AdvPageExt.h"
#include "ui/advanced/AdvPageInput.h"
#include "ui/advanced/AdvPageMp3.h"
#include "ui/advanced/AdvPageOutput.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/advanced/AdvPageWav.h"
#include "ui/advanced/DlgAdvancedOptions.h"

namespace velmarod {

namespace {

// The page of an entry whose page the program does not have yet: it says so
// and stores nothing of its own.
class CAdvancedPageNotYet : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override {
    CDlgAdvancedOptionsChild::OnInitDialog();
    const wxRect r = DluRect(7, 7, 200, 20);
    new wxStaticText(this, wxID_ANY, wxString::FromUTF8(Translate("There is nothing on this page yet.")),
                     r.GetPosition());
    MakeOkButton(7, 30);
    return true;
  }
};

}  // namespace

CDlgAdvancedOptionsChild* CreateAdvancedOptionsPage(int index, CAdvancedOptionsHost* host) {
  switch (index) {
    case 0: return new CDlgAdvancedOptionsGeneral(host);
    case 1: return new CDlgAdvancedOptionsInput(host);
    case 2: return new CDlgAdvancedOptionsOutput(host);
    case 3: return new CDlgAdvancedOptionsOutputWav(host);
    case 4: return new CDlgAdvancedOptionsOutputMp3(host);
    case 5: return new CDlgAdvancedOptionsOutputExt(host);
    case 6: return new CDlgAdvancedOptionsDirectories(host);
    case 7: return new CDlgAdvancedOptionsOther(host);
    case 8: return new CDlgAdvancedOptionsAbout(host);
    default: return new CAdvancedPageNotYet(host);
  }
}

}  // namespace velmarod
