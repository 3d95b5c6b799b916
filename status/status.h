// The printer status display as its callers see it: the status message
// DLL's exports, bound by name, and the print status window's protocol of
// window messages.
#pragma once

#include "platform/kernel/wintypes.h"

namespace mfp::status {

// ---- The status message DLL ("Pravik.dll" in the model folder) ----
// The printer conditions that ShowMsgBox and ShowMsgDlg show.
enum MessageKind : int {
  kPrinterOffline = 1,
  kPrinterNotReady = 2,
  kPaperJam = 3,
  kOutOfPaper = 4,  // the Notice dialog; no box
  kCatastrophicError = 5,
  kDoorOpen = 6,
  kDeviceInUse = 7,
  kNoResponse = 8,
};
// The Notice dialog's "Cancel Print" button; the caller polls its own
// queue for WM_LBUTTONUP addressed to it.
using ShowMsgDlgFn = HWND(WINAPI*)(int kind);
using ShowMsgBoxFn = int(WINAPI*)(int kind);
using DeleteMsgDlgFn = int(WINAPI*)();
constexpr char kStatusMessagesFile[] = "Pravik.dll";
constexpr int kNoticeTemplate = 1000;
constexpr int kNoticeMessage = 1000;
constexpr int kNoticeCancelButton = 1001;
constexpr int kNoticeGroup = 1002;

// ---- The print status window ("Stelvo.exe" in the model folder) ----
constexpr char kStatusWindowFile[] = "Stelvo.exe";
constexpr char kStatusWindowTitle[] = "Print Status";
// A fixed number in the registered range, which RegisterWindowMessage
// never hands out; wParam is a command, lParam its value.
constexpr UINT PrintStatusMsg = 0xC120;
enum StatusCommand : WPARAM {
  StatusCmdPrinterHandle = 1,
  StatusCmdJobId = 2,
  StatusCmdTotalPages = 3,
  StatusCmdPagesPrinted = 4,
  StatusCmdTotalCopies = 5,
  StatusCmdBandCount = 6,
  StatusCmdPageHeight = 7,
  StatusCmdBandHeight = 8,
  StatusCmdProgressStep = 9,
  StatusCmdBandDone = 10,
  StatusCmdNewPage = 11,
  StatusCmdNewCopy = 12,
  StatusCmdJobEnd = 13,
};
// WM_COPYDATA kinds (dwData): UTF-16 text without a terminator, cbData
// twice its characters.
enum StatusData : ULONG_PTR {
  StatusDataPrinterName = 1,
  StatusDataPortName = 2,
  StatusDataDocumentName = 3,
};
// The status window's controls.
constexpr int kStatusTemplate = 102;
constexpr int kStatusProgress = 1000;
constexpr int kStatusPrinterLine = 1001;
constexpr int kStatusJobLine = 1002;
constexpr int kStatusPageLine = 1003;
constexpr int kStatusCopyLine = 1004;
constexpr int kStatusCancelButton = 1005;
constexpr int kStatusPauseButton = 1006;

}  // namespace mfp::status
