// The common dialogs under the scripted user: the file dialog with its
// checks and its hook's notifications (also through CFileDialog), the
// print dialog and the default printer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/afx/afxdlgs.h"
#include "platform/commdlg/commdlg.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::DialogAction;
using V = DialogAction::Verb;

// Drives the common dialogs with a scripted user and checks the returned records, the error codes
// and the transcript of what was shown. The dialog calls are modal, so a test queues its actions
// before the call, and they are used in the order queued; an OK that the dialog refuses leaves it
// open for the next action. File tests start from the record that FileDialogTest prepares, and
// printer tests build their own PRINTDLGA and free its handles. Queue adds one action, aimed at
// the dialog with the given caption.
void Queue(const char16_t* caption, V verb, int control = IDOK, std::u16string text = u"", int number = -1) {
  DialogAction a;
  a.caption = caption;
  a.verb = verb;
  a.control = control;
  a.text = std::move(text);
  a.number = number;
  mfp::platform::QueueDialogAction(a);
}

// Pairs of label and pattern, each ended by a null; the literal's own terminator adds the second
// null that ends the list. Filter indexes count pairs from 1: bitmap 1, tiff 2, jpeg 3.
constexpr char kImageFilter[] =
    "Bitmap files (*.bmp)\0*.bmp\0Tiff files (*.tif)\0*.tif\0Jpeg files (*.jpg)\0*.jpg\0";

// Gives each test a small folder tree and a record that points at file_. Within one test file_
// keeps the last result, so a second call starts from the path the first one left.
class FileDialogTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\Docs", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Docs\\Sub", nullptr));
    // One file matches the first filter, one the second and one none, so a list of the files shows
    // whether the filter was applied.
    for (const char* name : {"a.bmp", "b.tif", "c.txt"}) machine_.WriteFile(std::string("C:\\Docs\\") + name, "x");
    // Cleared here so that the tests can count the records of their own dialogs.
    mfp::platform::ClearTranscript();
    ofn_.lStructSize = sizeof ofn_;
    ofn_.lpstrFilter = kImageFilter;
    ofn_.nFilterIndex = 1;
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = sizeof file_;
    ofn_.lpstrInitialDir = "C:\\Docs";
    ofn_.lpstrDefExt = "";
    ofn_.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  }
  // Picks the message boxes out of the transcript and leaves out the dialogs' own records, so a
  // test can count the warnings shown.
  std::vector<mfp::platform::BoxRecord> Boxes() {
    std::vector<mfp::platform::BoxRecord> boxes;
    for (auto& r : mfp::platform::Transcript())
      if (r.kind == mfp::platform::TranscriptKind::Box) boxes.push_back(r);
    return boxes;
  }
  OPENFILENAMEA ofn_{};
  char file_[MAX_PATH] = "Image1";
};

TEST_F(FileDialogTest, TheUserTypesANameChoosesATypeAndSaves) {
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"scan");
  Queue(u"Save As", V::Choose, MFP_FILEDLG_TYPE, u"Tiff files (*.tif)");
  Queue(u"Save As", V::Press, IDOK);
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  EXPECT_STREQ(file_, "C:\\Docs\\scan.tif");  // the chosen type's extension
  // Tiff is the second pair of the filter, and the index counts from 1.
  EXPECT_EQ(ofn_.nFilterIndex, 2u);
  // "C:\Docs\" is 8 characters long, so the name starts at 8; "scan." takes 5 more, which puts the
  // extension at 13.
  EXPECT_EQ(ofn_.nFileOffset, 8u);
  EXPECT_EQ(ofn_.nFileExtension, 13u);
  char current[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, current);
  // OFN_NOCHANGEDIR is not set, so the chosen folder has become the current directory.
  EXPECT_STREQ(current, "C:\\Docs");

  auto transcript = mfp::platform::Transcript();
  // One record means that no message box appeared: scan.tif did not exist, so there was nothing to
  // ask about.
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].caption, u"Save As");
  // The transcript lists controls as number and text; 1088 shows the folder and 1152 the name.
  EXPECT_NE(transcript[0].text.find(u"1088: C:\\Docs"), std::u16string::npos);
  EXPECT_NE(transcript[0].text.find(u"1152: scan"), std::u16string::npos);
  EXPECT_EQ(transcript[0].answer, IDOK);

  // Cancel: FALSE with no extended error; a full path typed is taken as it
  // is; without a default extension the name stays as typed.
  Queue(u"Save As", V::Press, IDCANCEL);
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  ofn_.lpstrDefExt = nullptr;
  ofn_.Flags |= OFN_NOCHANGEDIR;
  // The blanks around the path are dropped and "Sub\.." cancels out, which leaves C:\Docs\plain.
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"  C:\\Docs\\Sub\\..\\plain  ");
  Queue(u"Save As", V::Press, IDOK);
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  EXPECT_STREQ(file_, "C:\\Docs\\plain");
}

TEST_F(FileDialogTest, ChecksKeepTheDialogOpenUntilTheUserGetsItRight) {
  // An existing file: the user does not replace it, then picks another
  // name; a missing folder is refused; a folder's name opens it.
  mfp::platform::QueueAnswer(IDNO);
  // The IDNO queued above answers the box that this name raises. The four presses of OK are four
  // attempts: the first two each raise a box, the third only changes the folder, and the fourth
  // closes the dialog.
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"a.bmp");
  Queue(u"Save As", V::Press, IDOK);
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"C:\\Nowhere\\x.bmp");
  Queue(u"Save As", V::Press, IDOK);
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"Sub");
  Queue(u"Save As", V::Press, IDOK);
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"new");
  Queue(u"Save As", V::Press, IDOK);
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  // The folder is the one opened by typing Sub, and .bmp comes from the first filter, which is
  // still selected.
  EXPECT_STREQ(file_, "C:\\Docs\\Sub\\new.bmp");
  auto boxes = Boxes();
  // Opening a folder by name is not an error and adds no box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"C:\\Docs\\a.bmp already exists.\nDo you want to replace it?");
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_EQ(boxes[1].text, u"C:\\Nowhere\nThe folder does not exist.\nCheck the path and try again.");

  // Open: the file must exist when asked.
  mfp::platform::ClearTranscript();
  // The flags are replaced, not extended, so OFN_OVERWRITEPROMPT no longer applies and the
  // existing a.bmp is accepted without a question.
  ofn_.Flags = OFN_FILEMUSTEXIST;
  Queue(u"Open", V::Type, MFP_FILEDLG_NAME, u"C:\\Docs\\missing.bmp");
  Queue(u"Open", V::Press, IDOK);
  Queue(u"Open", V::Type, MFP_FILEDLG_NAME, u"C:\\Docs\\a.bmp");
  Queue(u"Open", V::Press, IDOK);
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_STREQ(file_, "C:\\Docs\\a.bmp");
  // Only the missing file raised a box; the second attempt went through.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find(u"File not found."), std::u16string::npos);
}

TEST_F(FileDialogTest, BadRecordsAndShortBuffersFail) {
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"a-rather-long-name");
  Queue(u"Save As", V::Press, IDOK);
  // Eight bytes cannot hold the result, so the call must fail after the user has pressed OK, not
  // before the dialog opens.
  char small[8] = {};
  ofn_.lpstrFile = small;
  ofn_.nMaxFile = sizeof small;
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  WORD needed = 0;
  // On this failure the first two bytes of the buffer hold the size needed. They are copied out
  // because a char array need not be aligned for a WORD.
  std::memcpy(&needed, small, sizeof needed);
  // 8 characters of folder, 18 of name and 4 of extension make 30, and the null makes 31.
  EXPECT_EQ(needed, std::strlen("C:\\Docs\\a-rather-long-name.bmp") + 1);

  // A record of the wrong size is refused before a dialog opens, so no actions are queued for this
  // call.
  ofn_.lStructSize = 12;
  EXPECT_FALSE(GetSaveFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

// A hook as the explorer form gives it: what it sees of the dialog.
struct HookSeen {
  std::vector<UINT> codes;
  std::vector<DWORD> typeIndexes;
  std::vector<std::string> files;  // the list's entries at CDN_INITDONE
  int refuse = 1;                  // CDN_FILEOK answers to keep it open
};
// The hook is a plain function and these tests give it no context, so it finds its record here.
// The pointer must be set before the dialog runs and refers to a local of the test.
HookSeen* g_seen = nullptr;

// Records the notifications and steers the dialog through them. The hook's window is a child of
// the dialog, so the controls and the CDM_ messages are reached through its parent.
UINT_PTR CALLBACK RecordingHook(HWND hook, UINT m, WPARAM, LPARAM lParam) {
  if (m != WM_NOTIFY) return 0;
  auto* n = reinterpret_cast<LPOFNOTIFYA>(lParam);
  g_seen->codes.push_back(n->hdr.code);
  HWND dialog = GetParent(hook);
  if (n->hdr.code == CDN_INITDONE) {
    HWND list = GetDlgItem(dialog, MFP_FILEDLG_FILES);
    for (LRESULT i = 0, count = SendMessageA(list, LB_GETCOUNT, 0, 0); i < count; ++i) {
      char item[MAX_PATH] = {};
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      g_seen->files.push_back(item);
    }
  } else if (n->hdr.code == CDN_TYPECHANGE) {
    // The record already holds the new index when the notification arrives.
    g_seen->typeIndexes.push_back(n->lpOFN->nFilterIndex);
    char spec[MAX_PATH] = {};
    // Reads the name as it stands in the dialog and writes it back with an extension: "pic"
    // becomes "pic.jpg".
    SendMessageA(dialog, CDM_GETSPEC, sizeof spec, reinterpret_cast<LPARAM>(spec));
    std::string name = std::string(spec) + ".jpg";
    SendMessageA(dialog, CDM_SETCONTROLTEXT, MFP_FILEDLG_NAME, reinterpret_cast<LPARAM>(name.c_str()));
  } else if (n->hdr.code == CDN_FILEOK) {
    // The verdict travels in DWLP_MSGRESULT, where nonzero keeps the dialog open; the TRUE
    // returned below only says that the message was handled.
    SetWindowLongPtrA(hook, DWLP_MSGRESULT, g_seen->refuse > 0 ? 1 : 0);
    // refuse starts at 1. The first CDN_FILEOK is refused and lowers it to 0; the second finds 0,
    // is accepted and adds the suffix. The answer above must therefore be set before this line
    // lowers the count.
    if (g_seen->refuse-- <= 0) std::strcat(n->lpOFN->lpstrFile, ".kept");  // the hook's path is the result
  }
  return TRUE;
}

TEST_F(FileDialogTest, TheHookIsToldAndSteersTheDialog) {
  HookSeen seen;
  g_seen = &seen;
  // OFN_ENABLEHOOK is what makes the dialog use lpfnHook, and OFN_EXPLORER selects the form that
  // reports through WM_NOTIFY.
  ofn_.Flags |= OFN_EXPLORER | OFN_ENABLEHOOK;
  ofn_.lpfnHook = RecordingHook;
  Queue(u"Save As", V::Type, MFP_FILEDLG_NAME, u"pic");
  // Chosen by position, which counts from 0: entry 2 is the jpeg type, and the hook sees it as
  // filter index 3.
  Queue(u"Save As", V::Choose, MFP_FILEDLG_TYPE, u"", 2);
  Queue(u"Save As", V::Press, IDOK);  // refused by the hook: the dialog stays
  Queue(u"Save As", V::Press, IDOK);
  ASSERT_TRUE(GetSaveFileNameA(&ofn_));
  g_seen = nullptr;
  EXPECT_STREQ(file_, "C:\\Docs\\pic.jpg.kept");
  // The folder is shown in brackets; b.tif and c.txt are missing because the bitmap filter is
  // active when the list is first filled.
  EXPECT_EQ(seen.files, (std::vector<std::string>{"[Sub]", "a.bmp"}));
  EXPECT_EQ(seen.typeIndexes, std::vector<DWORD>{3});
  // CDN_FILEOK comes twice, once for each press of OK, since the hook refused the first.
  EXPECT_EQ(seen.codes, (std::vector<UINT>{CDN_INITDONE, CDN_TYPECHANGE, CDN_FILEOK, CDN_FILEOK}));
}

// A class library dialog that keeps the extension in step with the type.
class ExtensionDialog : public CFileDialog {
 public:
  // FALSE asks for the Save As form. The filter uses bars in place of nulls and ends with two of
  // them. No default extension is given, so OnTypeChange has to change the name itself.
  ExtensionDialog()
      : CFileDialog(FALSE, nullptr, "Image1.bmp", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    "Bitmap files (*.bmp)|*.bmp|Tiff files (*.tif)|*.tif||") {
    m_ofn.lpstrInitialDir = "C:\\Docs";
  }
  std::vector<std::string> seen;

 protected:
  // m_hWnd is the child window here, so the caption is read from its parent.
  BOOL OnInitDialog() override {
    char caption[64] = {};
    ::GetWindowTextA(::GetParent(m_hWnd), caption, sizeof caption);
    seen.push_back(std::string("init ") + caption);
    return CFileDialog::OnInitDialog();
  }
  void OnTypeChange() override {
    CStringA name = GetFileName();
    seen.push_back("type " + std::to_string(m_ofn.nFilterIndex) + " " + name.GetString());
    // Both extensions are a dot and three letters, so cutting 4 characters leaves the bare name:
    // "Image1.bmp" becomes "Image1" and then "Image1.tif". A name shorter than that or without an
    // extension is not provided for.
    name = name.Left(name.GetLength() - 4) + (m_ofn.nFilterIndex == 2 ? ".tif" : ".bmp");
    SetControlText(MFP_FILEDLG_NAME, name);
  }
  // Zero accepts the name; a nonzero answer would keep the dialog open.
  BOOL OnFileNameOK() override {
    seen.push_back(std::string("ok ") + GetPathName().GetString());
    return FALSE;
  }
};

TEST_F(FileDialogTest, CFileDialogTurnsNotificationsIntoItsOverridables) {
  Queue(u"Save As", V::Choose, MFP_FILEDLG_TYPE, u"Tiff files (*.tif)");
  Queue(u"Save As", V::Press, IDOK);
  ExtensionDialog dialog;
  ASSERT_EQ(dialog.DoModal(), IDOK);
  // The type entry still shows Image1.bmp because it is logged before the name is changed; the OK
  // entry shows the changed name.
  EXPECT_EQ(dialog.seen,
            (std::vector<std::string>{"init Save As", "type 2 Image1.bmp", "ok C:\\Docs\\Image1.tif"}));
  EXPECT_STREQ(dialog.GetPathName(), "C:\\Docs\\Image1.tif");
  EXPECT_STREQ(dialog.GetFileName(), "Image1.tif");
  EXPECT_STREQ(dialog.GetFileExt(), "tif");
  // The window is gone once DoModal returns, and the object no longer refers to it.
  EXPECT_EQ(dialog.m_hWnd, HWND{});

  Queue(u"Save As", V::Press, IDCANCEL);
  ExtensionDialog cancelled;
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}

// ---- Printers ----

class PrintDialogTest : public mfp::testing::MachineTest {
 protected:
  // Joins the strings of a DEVNAMES block as device|driver|port, so one comparison covers all
  // three. The offsets count from the start of the block, and the default mark is returned on
  // request.
  static std::string DeviceOf(HGLOBAL names, WORD* isDefault = nullptr) {
    const auto* bytes = static_cast<const char*>(GlobalLock(names));
    DEVNAMES n;
    std::memcpy(&n, bytes, sizeof n);
    std::string device = std::string(bytes + n.wDeviceOffset) + "|" + (bytes + n.wDriverOffset) + "|" +
                         (bytes + n.wOutputOffset);
    if (isDefault) *isDefault = n.wDefault;
    GlobalUnlock(names);
    return device;
  }
  // The handles belong to the caller after PrintDlgA. They are set to null as well, so the record
  // can be used again and nothing is freed twice.
  static void Free(PRINTDLGA& pd) {
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
    pd.hDevMode = pd.hDevNames = HGLOBAL{};
  }
};

TEST_F(PrintDialogTest, TheDefaultPrinterIsTheChosenOneElseTheFirst) {
  char name[64] = {};
  DWORD size = sizeof name;
  // The machine starts without printers, so there is neither a stored default nor a first queue to
  // fall back on.
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDEFAULT | PD_PRINTSETUP;
  EXPECT_FALSE(PrintDlgA(&pd));
  EXPECT_EQ(CommDlgExtendedError(), PDERR_NODEFAULTPRN);
  pd.Flags = PD_PRINTSETUP;
  EXPECT_FALSE(PrintDlgA(&pd));  // no printer: no dialog either
  EXPECT_EQ(CommDlgExtendedError(), PDERR_NODEFAULTPRN);

  // Added against the order of the alphabet, so the check below tells the first by name from the
  // first added.
  ASSERT_TRUE(mfp::platform::AddPrinterQueue("Office Laser", "LPT1:", "Laser Driver"));
  ASSERT_TRUE(mfp::platform::AddPrinterQueue("MFP K770", "USB001", "MFP K770"));
  size = sizeof name;
  ASSERT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, "MFP K770");  // the first by name
  EXPECT_TRUE(SetDefaultPrinterA("office laser"));
  size = 4;
  EXPECT_FALSE(GetDefaultPrinterA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // "Office Laser" has 12 characters and a null. The next call passes this size back unchanged and
  // just fits.
  EXPECT_EQ(size, 13u);
  ASSERT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, "Office Laser");
  // A name without a queue is refused and leaves the default alone; the handles below still name
  // Office Laser.
  EXPECT_FALSE(SetDefaultPrinterA("Nobody's"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));

  // Without a window: the default's settings and names.
  pd.Flags = PD_RETURNDEFAULT | PD_PRINTSETUP;
  ASSERT_TRUE(PrintDlgA(&pd));
  WORD isDefault = 0;
  EXPECT_EQ(DeviceOf(pd.hDevNames, &isDefault), "Office Laser|winspool|LPT1:");
  EXPECT_EQ(isDefault, DN_DEFAULTPRN);
  const auto* mode = static_cast<const DEVMODEA*>(GlobalLock(pd.hDevMode));
  EXPECT_STREQ(mode->dmDeviceName, "Office Laser");
  EXPECT_EQ(mode->dmSize, sizeof(DEVMODEA));
  // The block ends exactly where the driver's part ends, with no bytes to spare.
  EXPECT_EQ(GlobalSize(pd.hDevMode), std::size_t{mode->dmSize} + mode->dmDriverExtra);
  GlobalUnlock(pd.hDevMode);
  EXPECT_FALSE(PrintDlgA(&pd));  // handles given with PD_RETURNDEFAULT
  EXPECT_EQ(CommDlgExtendedError(), PDERR_RETDEFFAILURE);
  Free(pd);

  // The chosen default gone: the first again.
  ASSERT_TRUE(mfp::platform::DeletePrinterQueue(std::string_view("Office Laser")));
  // The registry still names the deleted queue; the lookup skips it and takes the first of those
  // left.
  size = sizeof name;
  ASSERT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, "MFP K770");
}

TEST_F(PrintDialogTest, PrintSetupPicksAQueueAndKeepsItsSettings) {
  ASSERT_TRUE(mfp::platform::AddPrinterQueue("MFP K770", "USB001", "MFP K770"));
  ASSERT_TRUE(mfp::platform::AddPrinterQueue("Office Laser", "LPT1:", "Laser Driver"));
  // The default differs from the printer chosen below, so the result can come only from the user's
  // choice.
  ASSERT_TRUE(SetDefaultPrinterA("MFP K770"));
  mfp::platform::ClearTranscript();

  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_PRINTSETUP | PD_USEDEVMODECOPIESANDCOLLATE | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE | PD_NOSELECTION;
  Queue(u"Print Setup", V::Choose, MFP_PRINTDLG_PRINTER, u"Office Laser");
  Queue(u"Print Setup", V::Press, IDOK);
  ASSERT_TRUE(PrintDlgA(&pd));
  EXPECT_EQ(DeviceOf(pd.hDevNames), "Office Laser|winspool|LPT1:");
  auto transcript = mfp::platform::Transcript();
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].caption, u"Print Setup");
  EXPECT_NE(transcript[0].text.find(u"1095: Laser Driver"), std::u16string::npos);  // what the user saw last

  // Settings of the same printer (with the driver's private part) survive
  // the dialog; the printer named by the handles is the one chosen first.
  Free(pd);
  std::vector<unsigned char> block(sizeof(DEVMODEA) + 6, 0);
  DEVMODEA own{};
  std::strcpy(own.dmDeviceName, "Office Laser");
  own.dmSize = sizeof own;
  // dmSize plus these 6 bytes equals the block's size. A private part that is not zero also means
  // that the caller's bytes are kept as they are and the driver is not asked to complete them.
  own.dmDriverExtra = 6;
  own.dmCopies = 3;
  std::memcpy(block.data(), &own, sizeof own);
  std::memcpy(block.data() + sizeof own, "driver", 6);
  pd.hDevMode = GlobalAlloc(GHND, block.size());
  std::memcpy(GlobalLock(pd.hDevMode), block.data(), block.size());
  GlobalUnlock(pd.hDevMode);
  // No printer is chosen here. Free has cleared the names, so the selection comes from
  // dmDeviceName, which goes before the default MFP K770.
  Queue(u"Print Setup", V::Press, IDOK);
  ASSERT_TRUE(PrintDlgA(&pd));
  EXPECT_EQ(DeviceOf(pd.hDevNames), "Office Laser|winspool|LPT1:");
  ASSERT_EQ(GlobalSize(pd.hDevMode), block.size());
  EXPECT_EQ(std::memcmp(GlobalLock(pd.hDevMode), block.data(), block.size()), 0);
  GlobalUnlock(pd.hDevMode);

  // Another printer: its own settings; Cancel leaves the handles alone.
  Queue(u"Print Setup", V::Choose, MFP_PRINTDLG_PRINTER, u"MFP K770");
  Queue(u"Print Setup", V::Press, IDOK);
  ASSERT_TRUE(PrintDlgA(&pd));
  const auto* mode = static_cast<const DEVMODEA*>(GlobalLock(pd.hDevMode));
  EXPECT_STREQ(mode->dmDeviceName, "MFP K770");
  // The count of 3 belonged to Office Laser and is not carried over to another printer.
  EXPECT_EQ(mode->dmCopies, 1);
  GlobalUnlock(pd.hDevMode);
  HGLOBAL before = pd.hDevMode;
  Queue(u"Print Setup", V::Press, IDCANCEL);
  EXPECT_FALSE(PrintDlgA(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // Cancel never reaches the code that replaces the handles, so even the handle value is
  // unchanged.
  EXPECT_EQ(pd.hDevMode, before);
  Free(pd);

  // The print dialog asks for copies too.
  pd.Flags = 0;
  Queue(u"Print", V::Type, 1154, u"4");
  Queue(u"Print", V::Press, IDOK);
  ASSERT_TRUE(PrintDlgA(&pd));
  EXPECT_EQ(pd.nCopies, 4);
  EXPECT_EQ(DeviceOf(pd.hDevNames), "MFP K770|winspool|USB001");
  Free(pd);
}

}  // namespace
