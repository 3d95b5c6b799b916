// Vemo32a.dll: the fifteen exports over the process's one journal.
#include "journal/vemo32a.h"

#include "journal/win98_journal.h"
#include "platform/afx/afx.h"

namespace {

mfp::journal::Win98Journal& Journal() {
  static mfp::journal::Win98Journal journal;
  return journal;
}

class CVemo32App : public CWinApp {
 public:
  CVemo32App() : CWinApp("Vemo32a") {}

  // A document still open when the library goes is given up, so that no
  // spool job of it is left behind.
  int ExitInstance() override {
    Journal().Abandon();
    return CWinApp::ExitInstance();
  }
};

CVemo32App theApp;

}  // namespace

// clang-format off
#define MFP_VEMO32_PARAMS ArgSlot a1, ArgSlot a2, ArgSlot a3, ArgSlot a4, ArgSlot a5, ArgSlot a6, \
                          ArgSlot a7, ArgSlot a8, ArgSlot a9, ArgSlot a10, ArgSlot a11, ArgSlot a12
#define MFP_VEMO32_ARGS {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12}
// clang-format on

// An export that reads its argument slots.
#define MFP_VEMO32_CALL(name, method) \
  MFP_EXPORT DWORD WINAPI name(MFP_VEMO32_PARAMS) { return Journal().method(MFP_VEMO32_ARGS); }
// An export without arguments: its slots are not read.
#define MFP_VEMO32_PLAIN(name, expression) \
  MFP_EXPORT DWORD WINAPI name(ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, \
                               ArgSlot, ArgSlot, ArgSlot) {                                                  \
    return expression;                                                                                       \
  }

MFP_VEMO32_CALL(StartDoc32, StartDoc)
MFP_EXPORT DWORD WINAPI EndDoc32(ArgSlot settingsOrNull) { return Journal().EndDoc(settingsOrNull); }
MFP_VEMO32_PLAIN(OnePageDump32, Journal().OnePageDump())
MFP_VEMO32_CALL(BitBlt32, BitBlt)
MFP_VEMO32_CALL(Output32, Output)
MFP_VEMO32_CALL(ExtTextOut32, ExtTextOut)
MFP_VEMO32_CALL(DIBitsToDevice32, DIBitsToDevice)
MFP_VEMO32_CALL(StretchDIB32, StretchDIB)
MFP_VEMO32_CALL(DevStretchBlt32, DevStretchBlt)
MFP_VEMO32_PLAIN(SetToLandscape, Journal().SetToLandscape())
MFP_VEMO32_PLAIN(SetToPortrait, Journal().SetToPortrait())
MFP_VEMO32_PLAIN(Pixel32, 1)
MFP_VEMO32_PLAIN(DIBBlt32, 1)
MFP_VEMO32_PLAIN(BitmapBits32, 1)
MFP_VEMO32_PLAIN(DeviceSelectBitmap32, Journal().DeviceSelectBitmap())
