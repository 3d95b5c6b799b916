// The dialog templates of the maintenance library.
#include "maintenance/records.h"
#include "platform/module/resource.h"
#include "platform/user/commctrl.h"

using namespace mfp::res;
using namespace mfp::maintenance;

namespace {
constexpr DWORD kModal = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// UDS_SETBUDDYINT makes the spin write its position into its buddy edit. UDS_AUTOBUDDY is not
// among these flags, so the edit has to be attached with UDM_SETBUDDY.
constexpr DWORD kSpinStyle = UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
// ES_NUMBER stops other characters, a minus sign included, from being typed, but not from being
// pasted, and it sets no range.
constexpr DialogItem Digits(int id, short x, short y) { return EditText(id, x, y, 30, 14).With(ES_NUMBER); }
// Digits is 30 units wide, so each template places the spin 30 to the right of its edit: an edit
// at 20 takes a spin at 50.
constexpr DialogItem ValueSpin(int id, short x, short y) { return Spin(id, x, y, 10, 14, kSpinStyle); }
}  // namespace

// Expands to four items separated by commas with no trailing comma, so it can stand anywhere in an
// item list. The group ends at y 77, and the value groups below it start at 82.
#define MFP_ALIGN_INFO                                                                                            \
  GroupBox(u"Info", -1, 7, 7, 236, 70),                                                                           \
      LText(u"1.The printer is currently printing an alignment page.When finished,find the number in each "      \
            u"category that comes closest to forming a straight line",                                           \
            -1, 14, 18, 222, 26),                                                                                 \
      LText(u"2.Change the numbers below to the numbers you selected from the printed page", -1, 14, 46, 222, 18), \
      LText(u"3.Click Ok", -1, 14, 64, 222, 9)

// The value cells repeat at fixed offsets: each edit sits 13 right of and 14 below its group's
// corner, and the second row is 38 lower than the first. The OK button carries kOkButton and is
// not a default button, so a click and Enter reach the dialog as different commands. Giving it
// IDOK would merge the two.
MFP_DIALOG(kAlignTemplate, Dialog(kAlignDialog, u"Alignment", 0, 0, 250, 190, kModal),
           Digits(kEditA, 20, 96), ValueSpin(kSpinA, 50, 96), Digits(kEditB, 100, 96), ValueSpin(kSpinB, 130, 96),
           Digits(kEditC, 180, 96), ValueSpin(kSpinC, 210, 96), Digits(kEditD, 20, 134), ValueSpin(kSpinD, 50, 134),
           Digits(kEditH, 100, 134), ValueSpin(kSpinH, 130, 134), MFP_ALIGN_INFO,
           GroupBox(u"A-Horizontal Align", -1, 7, 82, 78, 34), GroupBox(u"B-Vertical Align", -1, 87, 82, 78, 34),
           GroupBox(u"C-Black Bidi Align", -1, 167, 82, 78, 34), GroupBox(u"D-Color Bidi Align", -1, 7, 120, 78, 34),
           GroupBox(u"H-Horizontal Align(Draft)", -1, 87, 120, 100, 34), PushButton(u"OK", kOkButton, 60, 166, 50, 14),
           PushButton(u"Cancel", kCancelButton, 140, 166, 50, 14));

// A's edit has an id of its own, while B's edit and both spins reuse the ids of the five-value
// dialog. With one row of values, the buttons and the bottom edge move up by 40.
MFP_DIALOG(kAlignAbTemplate, Dialog(kAlignAbDialog, u"Alignment", 0, 0, 250, 150, kModal),
           Digits(kEditAOfAb, 20, 96), ValueSpin(kSpinA, 50, 96), Digits(kEditB, 100, 96), ValueSpin(kSpinB, 130, 96),
           MFP_ALIGN_INFO, GroupBox(u"A-Horizontal Align", -1, 7, 82, 78, 34),
           GroupBox(u"B-Vertical Align", -1, 87, 82, 78, 34), PushButton(u"OK", kOkButton, 60, 126, 50, 14),
           PushButton(u"Cancel", kCancelButton, 140, 126, 50, 14));

// The group is lettered A because it is the only value on show, but the number belongs to field d
// of AlignResult. The spin id is shared with the black dialog.
MFP_DIALOG(kColorBidiTemplate, Dialog(kColorBidiDialog, u"Alignment", 0, 0, 250, 150, kModal),
           Digits(kEditColorBidi, 20, 96), ValueSpin(kSpinBidi, 50, 96), MFP_ALIGN_INFO,
           GroupBox(u"A-Color Bidi Align", -1, 7, 82, 78, 34), PushButton(u"Ok", kOkButton, 60, 126, 50, 14),
           PushButton(u"Cancel", kCancelButton, 140, 126, 50, 14));

// The black value's edit takes any text.
MFP_DIALOG(kBlackBidiTemplate, Dialog(kBlackBidiDialog, u"Alignment", 0, 0, 250, 150, kModal),
           EditText(kEditBlackBidi, 20, 96, 30, 14), ValueSpin(kSpinBidi, 50, 96), MFP_ALIGN_INFO,
           GroupBox(u"A-Black Bidi Align", -1, 7, 82, 78, 34), PushButton(u"Ok", kOkButton, 60, 126, 50, 14),
           PushButton(u"Cancel", kCancelButton, 140, 126, 50, 14));

// WS_GROUP splits the radio buttons into two independent sets, three for the left slot and four
// for the right. Without it on the second "Old" button, a choice on the right would clear the one
// on the left. The flag on Ok ends the right-hand set. The prompt and the cartridge group have
// real ids, so code can address them, unlike the fixed labels with -1.
MFP_DIALOG(kInstallCartridgeTemplate, Dialog(kInstallCartridgeDialog, u"Install Cartridge", 0, 0, 300, 200, kModal),
           LText(u"Prompt :", -1, 7, 7, 40, 9), LText(u"", kPromptText, 50, 7, 243, 26),
           GroupBox(u"Cartridge", kCartridgeGroup, 7, 36, 140, 120),
           LText(u"Color/(High) Cartridge", -1, 12, 140, 60, 9), LText(u"Black/(high) Cartridge", -1, 75, 140, 70, 9),
           LText(u"Photo Cartridge", -1, 75, 130, 70, 9),
           GroupBox(u"LCartridge :", -1, 153, 36, 140, 52),
           AutoRadioButton(u"Old  Cartridge", kLeftOld, 160, 48, 120, 10).With(WS_GROUP | WS_TABSTOP),
           AutoRadioButton(u"New color Cartridge", kLeftNewColor, 160, 60, 120, 10),
           AutoRadioButton(u"New Color(High)", kLeftNewColorHigh, 160, 72, 120, 10),
           GroupBox(u"RCartridge :", -1, 153, 92, 140, 64),
           AutoRadioButton(u"Old  Cartridge", kRightOld, 160, 104, 120, 10).With(WS_GROUP | WS_TABSTOP),
           AutoRadioButton(u"New Black Cartridge", kRightNewBlack, 160, 116, 120, 10),
           AutoRadioButton(u"New Black(High)", kRightNewBlackHigh, 160, 128, 120, 10),
           AutoRadioButton(u"New Photo Cartridge", kRightNewPhoto, 160, 140, 120, 10),
           PushButton(u"Ok", kOkButton, 60, 176, 50, 14).With(WS_GROUP), PushButton(u"Help", kHelpButton, 125, 176, 50, 14),
           PushButton(u"Cancel", kCancelButton, 190, 176, 50, 14));

// The spins leave their edits alone: the dialog writes the values itself.
MFP_DIALOG(kCustomPaperTemplate, Dialog(kCustomPaperDialog, u"Custom paper", 0, 0, 180, 80, kModal),
           LText(u"Paper Width", -1, 10, 12, 60, 9), EditText(kPaperWidthEdit, 75, 10, 40, 14),
           Spin(kPaperWidthSpin, 115, 10, 10, 14, UDS_ALIGNRIGHT | UDS_ARROWKEYS), LText(u"MM", -1, 130, 12, 20, 9),
           LText(u"Paper Length", -1, 10, 32, 60, 9), EditText(kPaperLengthEdit, 75, 30, 40, 14),
           Spin(kPaperLengthSpin, 115, 30, 10, 14, UDS_ALIGNRIGHT | UDS_ARROWKEYS), LText(u"MM", -1, 130, 32, 20, 9),
           PushButton(u"OK", kOkButton, 30, 56, 50, 14), PushButton(u"Cancel", IDCANCEL, 100, 56, 50, 14));

// Lays out one row as label, trackbar and number. The texts are 9 high and the bar 16, so the
// extra 3 centres them: y 27 puts the bar at 27 and the texts at 30.
#define MFP_COLOUR_ROW(label, trackbar, text, y)                                              \
  LText(label, -1, 112, y + 3, 44, 9), Trackbar(trackbar, 156, y, 100, 16, TBS_AUTOTICKS), \
      RText(u"0", text, 258, y + 3, 22, 9)

// Rows are 20 apart, from 7 to 107, beside a picture that ends at 140. OK is the default button
// with IDOK here, so a click and Enter give the same command, unlike in the alignment dialogs.
MFP_DIALOG(kColorSettingTemplate, Dialog(kColorSettingDialog, u"Color Setting", 0, 0, 290, 170, kModal),
           Picture(kPicture, 7, 7, 100, 133), MFP_COLOUR_ROW(u"Red :", kRedTrackbar, kRedText, 7),
           MFP_COLOUR_ROW(u"Green :", kGreenTrackbar, kGreenText, 27),
           MFP_COLOUR_ROW(u"Blue :", kBlueTrackbar, kBlueText, 47),
           MFP_COLOUR_ROW(u"Brightness:", kBrightnessTrackbar, kBrightnessText, 67),
           MFP_COLOUR_ROW(u"Contrast :", kContrastTrackbar, kContrastText, 87),
           MFP_COLOUR_ROW(u"Saturation :", kSaturationTrackbar, kSaturationText, 107),
           DefPushButton(u"OK", IDOK, 112, 148, 50, 14), PushButton(u"Cancel", IDCANCEL, 170, 148, 50, 14),
           PushButton(u"Default", kDefaultButton, 228, 148, 50, 14));

// The text control starts empty and is tall enough for several lines. OK is the default button
// under its own id, so Enter arrives as kVersionOkButton rather than IDOK, while Escape still
// arrives as IDCANCEL.
MFP_DIALOG(kVersionTemplate, Dialog(kVersionDialog, u"ShowVersion", 0, 0, 200, 110, kModal),
           GroupBox(u"Version:", -1, 7, 7, 186, 76), LText(u"", kVersionList, 14, 18, 172, 62),
           DefPushButton(u"OK", kVersionOkButton, 75, 89, 50, 14));
