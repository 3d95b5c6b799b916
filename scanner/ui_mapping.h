// What the data source and its settings interface (Glimmet.dll, Sarnic.dll)
// exchange: the block handed to the interface's entry, the WM_COPYDATA
// command numbers, and the layouts of the two named mappings the interface
// makes ("TamraData" for records, device and driver data, "PrevData" for
// the preview's rows). Both sides build from this header, so the offsets
// are fixed here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wintypes.h"
#include "scanner/debug_param.h"
#include "scanner/scan_job_record.h"

namespace mfp::scanner {

constexpr const char* kTamraDataName = "TamraData";
constexpr const char* kPrevDataName = "PrevData";
constexpr const char* kDefaultUiCaption = "TamraUI";
constexpr const char* kUiEntryName = "Glimmet";

// WM_COPYDATA's dwData; cbData and lpData are 0 both ways.
enum UiCommand : std::uint32_t {
  // To the bridge.
  kUiAnnounce = 0,
  kUiPreview = 1,
  kUiScan = 2,
  kUiDoNotNotify = 3,
  kUiWriteDeviceInfo = 4,
  kUiApplyDriverParams = 5,
  kUiWriteDriverParams = 6,
  // To the interface.
  kUiSequenceEnded = 1,
  kUiTransferComplete = 14,
  kUiDisabling = 15,
};

#pragma pack(push, 1)
// Handed by pointer to the interface's entry: byte 0 the command (1 runs
// the interface), bytes 5 to 8 a token for the parent window's handle.
struct UiCommandBlock {
  std::uint8_t command;
  std::uint8_t reserved1[4];
  std::uint32_t parentWindow;
  std::uint8_t reserved9[3];
};

// TamraData for a preview (command 1).
struct PreviewLayout {
  std::uint32_t unread0;
  std::uint8_t unread4[260];
  ScanJobRecord record;
  std::uint32_t extraSize;  // read only when the record's light path is 4
  // the extra block follows
};

// TamraData for a scan (command 2): the header, n records, then for each
// started job a 32-bit size and that many bytes.
struct ScanLayoutHeader {
  std::uint32_t layoutWord;
  std::uint16_t unread4;
  std::uint16_t jobCount;
};

// TamraData for commands 5 and 6.
struct DriverParamsBlock {
  DEBUGPARAM param;
  std::uint32_t multiThread;
  std::uint32_t packedTransfer;
  std::uint32_t packedMode;
};
#pragma pack(pop)

static_assert(sizeof(UiCommandBlock) == 12 && offsetof(UiCommandBlock, parentWindow) == 5);
static_assert(offsetof(PreviewLayout, record) == 264 && offsetof(PreviewLayout, extraSize) == 1526 &&
              sizeof(PreviewLayout) == 1530);
static_assert(sizeof(ScanLayoutHeader) == 8 && offsetof(ScanLayoutHeader, jobCount) == 6);
static_assert(sizeof(DriverParamsBlock) == 89 && offsetof(DriverParamsBlock, multiThread) == 77 &&
              offsetof(DriverParamsBlock, packedTransfer) == 81 && offsetof(DriverParamsBlock, packedMode) == 85);

constexpr std::size_t kPreviewExtraOffset = sizeof(PreviewLayout);
constexpr std::size_t kDeviceInfoBytes = 186;
constexpr std::uint16_t kMaxUiJobs = 18;
// Where the preview's geometry goes back, as floats, in the record.
constexpr std::size_t kPreviewPixelsOffset = 336;
constexpr std::size_t kPreviewLinesOffset = 340;
constexpr std::size_t kPreviewBytesOffset = 344;
static_assert(kPreviewPixelsOffset == offsetof(PreviewLayout, record) + 72);

// What the block's parent token stands for: the object of the window the
// application gave when it enabled the source.
struct UiParentWindow {
  HWND window{};
};

// The interface's entry: nonzero when it ran.
using UiEntryProc = int (*)(UiCommandBlock* block);

}  // namespace mfp::scanner
