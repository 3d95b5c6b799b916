// The TWAIN client class the MFP application drives (the Wendrik library's
// CTwainDriver): a source-manager session, the source's listing, opening
// and enabling, and memory transfers that hand each image over as a DIB.
// Every member answers nonzero for success, except TwainFilter, which
// answers the event a message carried.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

// The byte count of the pending image's bits.
struct tagScanData {
  std::uint32_t byteCount;
};
static_assert(sizeof(tagScanData) == 4);

// The storage the program allocates (operator new) for the driver object.
inline constexpr std::size_t kTwainDriverObjectSize = 328;

class CTwainDriver {
 public:
  static constexpr int kMaxNames = 10;
  static constexpr int kNameBytes = 34;
  // TwainFilter's answers.
  static constexpr std::uint16_t kXferReady = 0x101;
  static constexpr std::uint16_t kCloseRequest = 0x102;
  static constexpr std::uint16_t kNoEvent = 0;

  CTwainDriver() = default;
  virtual ~CTwainDriver() = default;
  CTwainDriver(const CTwainDriver&) = delete;
  CTwainDriver& operator=(const CTwainDriver&) = delete;

  virtual int LoadSM() = 0;
  virtual int OpenSM(HWND window) = 0;
  virtual int CloseSM(HWND window) = 0;
  virtual int UnloadSM() = 0;
  // Fills consecutive names of the sources whose family or product name
  // starts with `family`, with an empty name after the last.
  virtual int GetAllDriverName(char names[kMaxNames][kNameBytes], const char* family) = 0;
  virtual int GetDefaultDriverName(char name[kNameBytes], const char* family) = 0;
  virtual int OpenDS(const char* name) = 0;
  virtual int EnableDS(int showUi, HWND window) = 0;
  virtual int DisableDS(int showUi, HWND window) = 0;
  virtual int CloseDS() = 0;
  virtual std::uint16_t TwainFilter(MSG* message) = 0;
  // With null bits: the header (1,064 bytes: header and 256 colours) and
  // the byte count of the pending image, nonzero while one is pending.
  // With bits: the image in DIB layout (bottom-up, rows padded to 4).
  virtual int DoMemXfer(BITMAPINFO* header, BYTE* bits, tagScanData* data) = 0;
  virtual int CancelXfer() = 0;
  // 0 black and white, 1 grey, 2 colour.
  virtual int GetCapImageType(int* type) = 0;
};

// Wendrik.dll's export "ConstructTwainDriver": builds the driver in
// `storage` of `size` (at least kTwainDriverObjectSize) bytes taken with
// operator new; deleting the result destroys it and frees that storage.
using ConstructTwainDriverFn = CTwainDriver*(WINAPI*)(void* storage, DWORD size);
