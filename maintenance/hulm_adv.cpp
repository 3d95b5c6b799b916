// HulmADV32.dll: the printer maintenance dialogs that the driver's user
// interface calls: head alignment, cartridge change, colour setting, custom
// paper size, driver file versions, help topics and the connection test. Every device action goes to the print monitor's
// maintenance functions, loaded from the system folder for each call.
#include <cstring>

#include "maintenance/align_dialogs.h"
#include "maintenance/cartridge_dialog.h"
#include "maintenance/colour_dialog.h"
#include "maintenance/monitor_binding.h"
#include "maintenance/paper_dialog.h"
#include "maintenance/records.h"
#include "maintenance/translate_file.h"
#include "maintenance/version_dialog.h"
#include "platform/shell/html_help.h"

using namespace mfp::maintenance;

namespace {

// The module object: it loads the translation table when the library
// starts. Its title (the boxes' caption) is the module's base name.
class CMaintenanceApp : public CWinApp {
 public:
  CMaintenanceApp() : CWinApp("HulmADV32") {}
  BOOL InitInstance() override {
    Translation().Load(SystemPath("\\Ridur.ini").c_str());
    return CWinApp::InitInstance();
  }
};
CMaintenanceApp theApp;

using Arg = std::uintptr_t;
// Only a cast: the text stays the caller's and must remain valid until the export returns, because
// the dialogs keep the pointer.
const char16_t* Name(Arg a) { return reinterpret_cast<const char16_t*>(a); }

// A record of the caller, read and written as bytes (the caller's record
// may sit at any even address).
template <class Record>
Record ReadRecord(Arg a) {
  Record r;
  std::memcpy(&r, reinterpret_cast<const void*>(a), sizeof r);
  return r;
}
template <class Record>
void WriteRecord(Arg a, const Record& r) {
  std::memcpy(reinterpret_cast<void*>(a), &r, sizeof r);
}

// Queries the cartridges, picks a dialog, runs the alignment, then stores what the user enters. A
// result of 0 means it stopped before the alignment ran; 1 covers both OK and Cancel. On Cancel
// the caller's record is not written at all.
std::intptr_t RunAlignment(Arg printerArg, Arg portArg, Arg recordArg, bool sixColour) {
  if (!recordArg) return 0;
  auto monitor = MonitorBinding::Load();
  if (!monitor) return 0;
  MonQueryAlignmentFn* queryAlignment = nullptr;
  MonSetAlignmentFn* setAlignment = nullptr;
  MonDoAlignmentFn* doAlignment = nullptr;
  MonQueryCartridgeIdFn* queryCartridges = nullptr;
  if (!monitor->Find(std::pair{"MonQueryAlignment", &queryAlignment}, std::pair{"MonSetAlignment", &setAlignment},
                     std::pair{"MonDoAlignment", &doAlignment}, std::pair{"MonQueryCartridgeId", &queryCartridges})) {
    ShowBox(kGetFunctionFailed);
    return 0;
  }
  const char16_t* printer = Name(printerArg);
  const char16_t* port = Name(portArg);
  BYTE left = 0, right = 0;
  if (sixColour) left = right = 20;
  queryCartridges(printer, port, &left, &right);
  // One cartridge is enough to go on; only two empty slots stop here.
  if (left == kCartNone && right == kCartNone) {
    ShowBox(sixColour ? "No Cartridge!!" : "No Cartridge!");
    return 0;
  }
  CAlignDlg all;
  CAlignABDlg ab;
  CColorBidiDlg colour;
  CBlackBidiDlg black;
  // Two cartridges give the A and B dialog for six colours and the five-value dialog otherwise. A
  // right one alone gives the black dialog, and the remaining case the colour one. The cast gives
  // both branches a common base type.
  CAlignmentDialog& dialog = left && right ? (sixColour ? static_cast<CAlignmentDialog&>(ab) : all)
                             : right       ? static_cast<CAlignmentDialog&>(black)
                                           : colour;
  // This has to come before the dialog, because the user reads the numbers to enter off the
  // printed page.
  doAlignment(printer, port);
  // The defaults stand when the monitor cannot read the values.
  BYTE stored[kAlignValueCount] = {15, 8, 15, 15, 15};
  queryAlignment(printer, port, stored);
  for (int v = 0; v < kAlignValueCount; ++v) {
    // Keeps the starting values within the spin ranges: a stored 200 becomes 15 for B and 30 for
    // the others.
    const int limit = v == kValueB ? 15 : 30;
    if (stored[v] > limit) stored[v] = static_cast<BYTE>(limit);
  }
  for (const AlignField& f : dialog.fields()) dialog.values[f.value] = stored[f.value];
  if (dialog.DoModal() != IDOK) return 1;
  // The record is read, changed in part and written back, so values the chosen dialog does not
  // show keep what the caller had.
  auto record = ReadRecord<AlignResult>(recordArg);
  // Indexed by AlignValue, so the order must stay A, B, C, D, H.
  std::int16_t* fields[kAlignValueCount] = {&record.a, &record.b, &record.c, &record.d, &record.h};
  for (const AlignField& f : dialog.fields()) {
    // Values the dialog does not show keep what the monitor reported, after limiting, because
    // setAlignment below receives all five.
    stored[f.value] = static_cast<BYTE>(dialog.values[f.value]);
    *fields[f.value] = static_cast<std::int16_t>(dialog.values[f.value]);
  }
  record.changed = 1;
  WriteRecord(recordArg, record);
  setAlignment(printer, port, stored);
  return 1;
}

}  // namespace

extern "C" {

// Every export takes ten argument slots, used or not, so all share one signature.
MFP_EXPORT std::intptr_t DoAlign(Arg printer, Arg port, Arg record, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  return RunAlignment(printer, port, record, false);
}

MFP_EXPORT std::intptr_t DoAlign6(Arg printer, Arg port, Arg record, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  return RunAlignment(printer, port, record, true);
}

// Brackets the cartridge dialog between the monitor's start and end calls and reports the types
// found afterwards. The result is 1 even when the user cancels; the record's alignmentNeeded
// carries the outcome.
MFP_EXPORT std::intptr_t DoInstallCartridge(Arg printerArg, Arg portArg, Arg recordArg, Arg, Arg, Arg, Arg, Arg, Arg,
                                            Arg) {
  if (!recordArg) return 0;
  CInstallCartridgeDlg dialog;
  auto monitor = MonitorBinding::Load();
  if (!monitor) return 0;
  // The dialog looks up its own functions in this module when OK is pressed, so the binding must
  // last until DoModal returns.
  dialog.monitor = monitor->module();
  dialog.printer = Name(printerArg);
  dialog.port = Name(portArg);
  MonInstallCartFn* start = nullptr;
  MonQueryCartridgeIdFn* query = nullptr;
  MonInstallCartFn* end = nullptr;
  if (!monitor->Find(std::pair{"MonInstallCartStart", &start}, std::pair{"MonQueryCartridgeId", &query},
                     std::pair{"MonInstallCartEnd", &end})) {
    ShowBox(kGetFunctionFailed);
    return 0;
  }
  // The record is written only once the monitor is bound.
  CartridgeInstallResult record{20, 20, 20, 20};
  WriteRecord(recordArg, record);
  // From here no path returns early, so each start is matched by the end call below.
  start(dialog.printer, dialog.port);
  query(dialog.printer, dialog.port, &dialog.detectedLeft, &dialog.detectedRight);
  // Starting from the detected types lets OK pass without a radio click when the new cartridge is
  // of the same type as the old one.
  dialog.selectedLeft = dialog.detectedLeft;
  dialog.selectedRight = dialog.detectedRight;
  // Index 0 is the group's "old cartridge" button. With an unrecognised type the index stays -1
  // and no button is pressed.
  if (dialog.detectedLeft == kCartColor || dialog.detectedLeft == kCartColorHigh) dialog.leftRadio = 0;
  if (dialog.detectedRight == kCartBlack || dialog.detectedRight == kCartBlackHigh ||
      dialog.detectedRight == kCartPhoto)
    dialog.rightRadio = 0;
  dialog.DoModal();
  // Queried again because the cartridges may have changed and OK may have left change codes in the
  // detected fields.
  query(dialog.printer, dialog.port, &dialog.detectedLeft, &dialog.detectedRight);
  record.leftType = dialog.detectedLeft;
  record.rightType = dialog.detectedRight;
  // A lookup that failed at OK leaves the flag at its start value: no
  // alignment is asked for then.
  record.alignmentNeeded = dialog.alignmentNeeded == 1 ? 1 : 0;
  WriteRecord(recordArg, record);
  end(dialog.printer, dialog.port);
  return 1;
}

// The result tells whether the question could be asked; the answer itself, 1 or 0, goes to the
// caller's flag.
MFP_EXPORT std::intptr_t QureyConnect(Arg printer, Arg port, Arg flag, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!flag) return 0;
  auto monitor = MonitorBinding::Load();
  if (!monitor) return 0;
  MonCheckUsbConnectFn* connected = nullptr;
  if (!monitor->Find(std::pair{"MonCheckUsbConnect", &connected})) {
    ShowBox(kGetFunctionFailed);
    return 0;
  }
  // The type matters: WriteRecord copies sizeof value, so exactly two bytes of the caller's memory
  // are written.
  const std::int16_t value = connected(Name(printer), Name(port)) ? 1 : 0;
  WriteRecord(flag, value);
  return 1;
}

// Opens the colour setting dialog on the caller's record, which is written back only after OK.
MFP_EXPORT std::intptr_t DebugEgg(Arg recordArg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!recordArg) return 0;
  auto record = ReadRecord<ColorSettingValues>(recordArg);
  // The order must match CColorSettingDlg::Value, since both loops below pair the fields with the
  // dialog's values by index.
  std::int16_t* fields[] = {&record.red,        &record.green,    &record.blue,
                            &record.brightness, &record.contrast, &record.saturation};
  CColorSettingDlg dialog;
  // The record holds half the trackbar scale: 25 puts the bar at 50, is shown as 25 and is stored
  // as 25 again.
  for (std::size_t v = 0; v < dialog.values.size(); ++v) dialog.values[v] = 2 * *fields[v];
  if (dialog.DoModal() != IDOK) return 1;
  // The shown value is halved by a shift; the stored one towards zero.
  for (std::size_t v = 0; v < dialog.values.size(); ++v) *fields[v] = static_cast<std::int16_t>(dialog.values[v] / 2);
  record.changed = 1;
  WriteRecord(recordArg, record);
  return 1;
}

MFP_EXPORT std::intptr_t DoCustSize(Arg recordArg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!recordArg) return 0;
  auto record = ReadRecord<CustomPaperSize>(recordArg);
  CCustomPaperDlg dialog;
  // The stored size may lie outside the limits, so the dialog starts from the nearest allowed one.
  dialog.width = CCustomPaperDlg::kWidthLimit.Clamp(record.widthMm);
  dialog.length = CCustomPaperDlg::kLengthLimit.Clamp(record.lengthMm);
  record.changed = 0;
  // Written before the dialog opens, so after Cancel the caller finds changed at 0 and its own
  // sizes as they were.
  WriteRecord(recordArg, record);
  if (dialog.DoModal() == IDOK) {
    record.widthMm = static_cast<std::int16_t>(dialog.width);
    record.lengthMm = static_cast<std::int16_t>(dialog.length);
    record.changed = 1;
    WriteRecord(recordArg, record);
  }
  return 1;
}

MFP_EXPORT std::intptr_t ShowVersion(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg) {
  CDriverVersionDlg dialog;
  dialog.DoModal();
  return 1;
}

MFP_EXPORT std::intptr_t OnLineHelp(Arg, Arg path, Arg, Arg topic, Arg, Arg, Arg, Arg, Arg, Arg) {
  // Topics 1 to 3 open help contexts 16 to 18. Any other topic opens nothing and still returns 1.
  if (topic >= 1 && topic <= 3)
    HtmlHelpA(HWND{}, reinterpret_cast<const char*>(path), HH_HELP_CONTEXT, static_cast<DWORD_PTR>(15 + topic));
  return 1;
}

}  // extern "C"
