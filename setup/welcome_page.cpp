/*
 * Lays out a two-column summary from a constant table and fills in the values that depend on the
 * product, the bit width and the folder. The frame creates the controls once and calls enter from
 * showPage at each showing; the page itself keeps no values and reads them from the shared
 * WizardState. Its bits and licenseShown must be set before enter runs, which Wizard::init does
 * ahead of its first showPage.
 */
#include "setup/welcome_page.h"

namespace {

constexpr int kLabelWidth = 150;
// Row controls are 20 high, so 2 units stay free between rows. The last row ends at kFactsTop +
// 108 and the installed text starts at kFactsTop + 122.
constexpr int kRowHeight = 22;
constexpr int kFactsTop = kBodyTop + 52;
constexpr int kValueLeft = kBodyLeft + kLabelWidth + 10;
// Label 150, gap 10 and value add up to kBodyWidth, so the value column ends where the full-width
// texts do.
constexpr int kValueWidth = kBodyWidth - kLabelWidth - 10;

// Text id 0 marks a control whose text enter sets. SS_ENDELLIPSIS cuts a long vendor text with
// dots; SS_EDITCONTROL lets a long install path wrap within the box.
const PageControl kControls[] = {
    // Three lines beside the vendor's panel.
    {kWelcomeIntro, 0, kStaticClass, kText, IDS_WELCOME_INTRO, kBodyLeft, kBodyTop, kBodyWidth, 50},
    {kWelcomeProductLabel, 0, kStaticClass, kText, IDS_WELCOME_PRODUCT, kBodyLeft, kFactsTop, kLabelWidth, 20},
    {kWelcomeVersionLabel, 0, kStaticClass, kText, IDS_WELCOME_VERSION, kBodyLeft, kFactsTop + kRowHeight, kLabelWidth,
     20},
    {kWelcomePublisherLabel, 0, kStaticClass, kText, IDS_WELCOME_PUBLISHER, kBodyLeft, kFactsTop + 2 * kRowHeight,
     kLabelWidth, 20},
    {kWelcomeNeededLabel, 0, kStaticClass, kText, IDS_WELCOME_NEEDED, kBodyLeft, kFactsTop + 3 * kRowHeight,
     kLabelWidth, 20},
    {kWelcomeFreeLabel, 0, kStaticClass, kText, 0, kBodyLeft, kFactsTop + 4 * kRowHeight, kLabelWidth, 20},
    {kWelcomeProduct, 0, kStaticClass, kText | SS_ENDELLIPSIS, 0, kValueLeft, kFactsTop, kValueWidth, 20},
    {kWelcomeVersion, 0, kStaticClass, kText | SS_ENDELLIPSIS, 0, kValueLeft, kFactsTop + kRowHeight, kValueWidth, 20},
    {kWelcomePublisher, 0, kStaticClass, kText | SS_ENDELLIPSIS, 0, kValueLeft, kFactsTop + 2 * kRowHeight, kValueWidth,
     20},
    {kWelcomeNeeded, 0, kStaticClass, kText, 0, kValueLeft, kFactsTop + 3 * kRowHeight, kValueWidth, 20},
    {kWelcomeFree, 0, kStaticClass, kText, 0, kValueLeft, kFactsTop + 4 * kRowHeight, kValueWidth, 20},
    {kWelcomeInstalled, 0, kStaticClass, kText | SS_EDITCONTROL, 0, kBodyLeft, kFactsTop + 5 * kRowHeight + 12,
     kBodyWidth, 48},
    {kWelcomeHint, 0, kStaticClass, kText, IDS_WELCOME_HINT, kBodyLeft, kHintTop, kBodyWidth, kHintHeight},
};

// For kWelcomeInstalled the letters match the arguments enter passes, in order: "nvpv" is name,
// installed version, folder, new version.
const ShownText kTexts[] = {
    {kHeaderTitle, IDS_WELCOME_TITLE, "n"},
    {kHeaderSubtitle, IDS_WELCOME_SUBTITLE, "nv"},
    {IDOK, IDS_WIZ_NEXT, ""},
    {kWelcomeFreeLabel, IDS_WELCOME_FREE, "d"},
    {kWelcomeInstalled, IDS_WELCOME_INSTALLED, "nvpv"},
    {kWelcomeInstalled, IDS_WELCOME_INSTALLED_NO_FOLDER, "nvv"},
    {kWelcomeIntro, IDS_WELCOME_INTRO_LICENSE, ""},
};

}  // namespace

ControlTable WelcomePage::controls() const { return tableOf(kControls); }
TextTable WelcomePage::shownTexts() const { return textsOf(kTexts); }

// Filled each time: Back from the options page shows the free space of the folder chosen
// meanwhile.
void WelcomePage::enter() {
  const SetupProduct& product = state_.product;
  wchar_t text[kTextUnits];
  // What the next page is: the license agreement, or the folder and the options.
  loadText(state_.texts, state_.licenseShown ? IDS_WELCOME_INTRO_LICENSE : IDS_WELCOME_INTRO, text);
  state_.setText(kWelcomeIntro, text);
  state_.setText(kWelcomeProduct, product.displayName);
  state_.setText(kWelcomeVersion, product.version);
  state_.setText(kWelcomePublisher, product.publisher);
  wchar_t size[64];
  // Index 1 holds the 64-bit size, index 0 the other.
  formatBytes(state_.texts, product.bytesNeeded[state_.bits == 64 ? 1 : 0], size, 64);
  state_.setText(kWelcomeNeeded, size);
  wchar_t drive[kPathUnits];
  driveOf(state_.folder, drive);
  formatText(state_.texts, text, IDS_WELCOME_FREE, drive);
  state_.setText(kWelcomeFreeLabel, text);
  formatBytes(state_.texts, state_.session.freeBytes(state_.folder), size, 64);
  state_.setText(kWelcomeFree, size);
  if (product.installed && product.installedLocation[0] != L'\0') {
    formatText(state_.texts, text, IDS_WELCOME_INSTALLED, product.displayName, product.installedVersion, product.installedLocation,
               product.version);
  } else if (product.installed) {
    // A registration without InstallLocation: there is no folder to name or propose.
    formatText(state_.texts, text, IDS_WELCOME_INSTALLED_NO_FOLDER, product.displayName, product.installedVersion,
               product.version);
  } else {
    // text still holds the free-space label from above, which would otherwise show here on a first
    // install.
    text[0] = L'\0';
  }
  state_.setText(kWelcomeInstalled, text);
}
