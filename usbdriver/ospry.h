// Ospry, the USB transport driver: a WDM function driver for the device's
// first USB interface. It serves the interface's pipes as files named by
// pipe number ("\PIPE00", "\PIPE01", ...) on its own device-interface class,
// splits large transfers into stages, follows plug and play, and powers the
// device down while no pipe is open.
//
// This header is what callers and tests may rely on: the interface class,
// the device-control codes and the driver's pure rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wdm/wdm.h"

namespace ospry {

// {47980000-B4C7-11D4-AABA-00105A6E4337}
inline constexpr GUID kPipeDeviceInterface = {0x47980000, 0xb4c7, 0x11d4, {0xaa, 0xba, 0x00, 0x10, 0x5a, 0x6e, 0x43, 0x37}};

inline constexpr ULONG kIoctlGetConfigDescriptor = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x000, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlResetDevice = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x001, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlResetPipe = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x002, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kIoctlGetConfigDescriptor == 0x220000 && kIoctlResetDevice == 0x220004 && kIoctlResetPipe == 0x220008);

inline constexpr ULONG kStageSize = 0x40000;
inline constexpr ULONG kMaxTransfer = 0x100000;
inline constexpr ULONG kMaxStages = kMaxTransfer / kStageSize;
inline constexpr ULONG kPoolTag = 0x206d6457;  // "Wdm "

// The pipe a file name opens: the last run of decimal digits, read towards
// the start, never counting the name's first character.
struct PipeName {
  enum Kind { NoNumber, NotAPipe, Pipe } kind = NoNumber;
  ULONG number = 0;
};
PipeName ParsePipeName(const WCHAR* name, std::size_t length, ULONG pipeCount);

// How a transfer of `length` bytes is split: one stage up to the stage
// size, else stages of the stage size and a last one of the rest.
struct Stage {
  ULONG offset;
  ULONG length;
};
std::vector<Stage> PlanStages(ULONG length, ULONG stageSize = kStageSize);

// The device state used while no pipe is open: the device state of the last
// of S1, S2, S3 that maps to something shallower than D3, else 0 (none).
DEVICE_POWER_STATE IdlePowerState(const DEVICE_CAPABILITIES& caps);

// Whether a configuration descriptor of `total` bytes can be walked: every
// descriptor at least 2 bytes long and inside it, interface and endpoint
// descriptors at least their standard sizes.
bool ConfigurationWellFormed(const std::uint8_t* bytes, std::size_t total);

}  // namespace ospry
