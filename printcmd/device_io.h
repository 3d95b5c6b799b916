// The command processor's device I/O: writes to the device (a debug file,
// the device's pipes in I/O modes 8 and 16, the port monitor's port in I/O
// mode 256), the device's status after a failed write, the boxes of the
// status message DLL and the out-of-paper wait with its Notice dialog.
#pragma once

#include <cstdint>
#include <span>

#include "platform/kernel/kernel.h"
#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

// The device's state after a failed write: a status byte in the top byte,
// 0 for a reply the command processor does not know, or no reply at all.
enum DeviceStatusCode : std::uint32_t {
  kStatusOffline = 0,
  kStatusNoResponse = 258,
  kStatusReady = 0x03000000,
  kStatusReadyBusy = 0x83000000,
  kStatusPaperJam = 0x08000000,
  kStatusFatal = 0x0B000000,
  kStatusOutOfPaper = 0x0C000000,
  kStatusDoorOpen = 0xE0000000,
  kStatusLeftCartMissing = 0xE1000000,
  kStatusRightCartMissing = 0xE2000000,
  kStatusDeviceInUse = 0xE3000000,
  kStatusLeftCartTypeError = 0xE4000000,
  kStatusRightCartTypeError = 0xE5000000,
};

// The I/O modes of the job context.
inline constexpr std::uint16_t kIoModeAnnounced = 8;   // pipes, every write announced
inline constexpr std::uint16_t kIoModePipes = 16;      // pipes
inline constexpr std::uint16_t kIoModePort = 256;      // the port monitor's port

// One overlapped transfer within `timeout` ms on the record's event. A
// request still pending then is cancelled and waited for, so the record is
// free again on return; a write of fewer than 100 bytes counts as written
// when its final result says it completed. True when done; a write must
// also have moved every byte.
bool FCWriteOverlapped(HANDLE handle, const void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                       DWORD timeout);
bool FCReadOverlapped(HANDLE handle, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                      DWORD timeout);
// The context's routes: the write or read handle (modes 8, 16) or the
// port monitor's WritePort / ReadPort on its port (mode 256, whose own
// time-outs apply).
bool FCWritePort(const FCJobContext& context, const void* buffer, DWORD length, DWORD* count,
                 OVERLAPPED* overlapped, DWORD timeout);
bool FCReadPort(const FCJobContext& context, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                DWORD timeout);

bool FCSendAnnounce(const FCJobContext& context, OVERLAPPED* overlapped, std::uint32_t count);
bool FCSendStatusQuery(const FCJobContext& context, OVERLAPPED* overlapped);
// Also reads and drops one reply, then cancels pending I/O on both handles.
bool FCSendReset(const FCJobContext& context, OVERLAPPED* overlapped);

// Decoding of replies (`reply` = the bytes received). Mode 8: the status
// byte of a status reply, and for out of paper the bytes of the refused
// write the device took (`accepted`, 0 when the reply has none). Modes 16
// and 256: a status event or a busy reply.
std::uint32_t DecodeStatus(std::span<const std::uint8_t> reply, std::uint32_t* accepted);
std::uint32_t DecodeStatusShort(std::span<const std::uint8_t> reply);
std::uint32_t FCReadStatus(const FCJobContext& context, OVERLAPPED* overlapped, std::uint32_t* accepted);
std::uint32_t FCReadStatusShort(const FCJobContext& context, OVERLAPPED* overlapped);

// 1: paper loaded, go on; 0: stop (Cancel Print, no status message DLL, a
// reply that is not the ready event).
int FCWaitForPaper(FCJobContext& context, OVERLAPPED* overlapped);
// The status message DLL's box of `kind`; 0 when the DLL or its export is
// missing.
int FCShowMessageBox(int kind);

}  // namespace mfp::vemodpp
