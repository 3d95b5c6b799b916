// The monitor's debug outputs, chosen by the queue's printer data (the first
// switch set wins, in this order): `Write2Raw` dumps each row's halftoned
// dots, `Write2RGB` each row's replayed pixels, `Write2Prn` the command
// processor's stream, instead of printing on the device. The files go into
// the monitor's debug folder (the REG_SZ "DebugFolder" of the monitor's
// registry key, else the system folder's "VemoMon"), never through a
// symbolic link, so that a switch set on a queue cannot make the spooler
// overwrite a file elsewhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "monitor/job_context.h"
#include "monitor/vemomon.h"
#include "platform/kernel/kernel.h"

namespace mfp::monitor {

DebugDump ReadDebugSwitch(const PrinterDword& data);

// The monitor's registry key (under HKEY_LOCAL_MACHINE), as
// InitializePrintMonitor was given it.
void SetMonitorRegistryRoot(std::u16string root);
// The debug folder, created when missing (its parent must exist).
std::u16string DebugFolder();

// The file of a page's copy: "CMYK1.raw" / "RGB1.raw" for the first page's
// first copy, then "CMYK<page>-<copy>.raw" / "RGB<page>-<copy>.raw" (both
// from 1); "Output.prn" for the command stream whatever the page.
std::u16string DumpFileName(DebugDump dump, unsigned page, unsigned copy);
inline constexpr char16_t kPreviewFile[] = u"Preview.raw";

// Creates (or truncates) a file of the debug folder for writing; -1 when it
// cannot be had, a link on its path included.
HANDLE CreateDebugFile(std::u16string_view name);

// Writes all bytes; false when the file took fewer.
bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes);

// One pass of a row in the raw dump's form: for each plane, one byte per dot
// position of the bit plane (0x00 where a dot is set, 0xFF where not).
void ExpandBits(const std::uint8_t* bits, int planes, int planeBytes, std::uint8_t* out);

}  // namespace mfp::monitor
