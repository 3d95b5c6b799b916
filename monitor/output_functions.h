// The exports of the model folder's colour library (Huetone.dll) and command
// processor (VemoDpp.DLL) that turn a band's rows into device commands,
// bound by name by whoever drives that road.
#pragma once

#include "color/huetone.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

struct OutputFunctions {
  LxColorGetTable2Fn colorGetTable2 = nullptr;
  LxColorStartPageFn colorStartPage = nullptr;
  LxColorConvertFn colorConvert = nullptr;
  LxColorEndPageFn colorEndPage = nullptr;
  LxHalftoneStartPageFn halftoneStartPage = nullptr;
  LxHalftoneConvertFn halftoneConvert = nullptr;
  LxHalftoneEndPageFn halftoneEndPage = nullptr;
  FCStartDocFn startDoc = nullptr;
  FCStartPageFn startPage = nullptr;
  FCOutputStripFn outputStrip = nullptr;
  FCEndPageFn endPage = nullptr;
  FCEndDocFn endDoc = nullptr;
  SetPortMonitorFunctionFn setPortMonitorFunction = nullptr;
};

}  // namespace mfp::monitor
