// The start and the end of a document on the device: the model folder's
// colour library and command processor with their table files, the device
// handshake and job start, the cartridge check (with the driver interface's
// cartridge and alignment dialogs of Hulm32a.dll when a cartridge was
// changed), the head alignment, the colour and halftone contexts and
// FCStartDoc; at the end the dot accounting, FCEndDoc and the device's job
// end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "color/huetone.h"
#include "journal/band_spool.h"
#include "monitor/device_protocol.h"
#include "monitor/output_functions.h"
#include "monitor/vemomon.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

inline constexpr const char* kCartridgeDialogsFile = "Hulm32a.dll";

// DoInstallCartridge and DoAlign of the driver interface: ten 32-bit
// arguments, of which the first three are read.
using DoInstallCartridgeFn = BOOL(WINAPI*)(LPCWSTR printer, LPCWSTR port, void* result, DWORD, DWORD, DWORD, DWORD,
                                           DWORD, DWORD, DWORD);
using DoAlignFn = DoInstallCartridgeFn;

// Huetone.dll, VemoDpp.DLL, colorsN.lut and httable.bin of the model folder.
class OutputLibraries : public OutputFunctions {
 public:
  OutputLibraries() = default;
  ~OutputLibraries();
  OutputLibraries(const OutputLibraries&) = delete;
  OutputLibraries& operator=(const OutputLibraries&) = delete;

  // False with the reason when a library, an export the job needs or a
  // table file is missing or unusable: the job then prints nothing rather
  // than blank sheets.
  bool Load(std::string* problem);

  std::vector<std::uint8_t> colourTableFile;
  std::vector<std::uint8_t> halftoneTableFile;

 private:
  HMODULE colour_{};
  HMODULE command_{};
};

// A document on the device, from its start to its end.
struct DeviceDocument {
  OutputLibraries libraries;
  vemodpp::FCJobContext* context = nullptr;
  journal::JobSettings settings{};  // the job's, margins moved
  HANDLE printer{};
  HANDLE port{};  // the port monitor's handle on the spooler's road (the context may lose it)
  HWND statusWindow{};
  std::u16string printerName, portName;
  std::uint16_t resolution = 0;  // effective
  std::uint8_t colourMode = 0;   // of the colour library
  // One width for the ink planes, the bit planes, the colour and halftone
  // contexts and the command processor's rows: print pixels of a row.
  int planeWidth = 0;
  int planeBytes = 0;  // one bit plane of one pass
  int passes = 1;
  int planes = 1;      // ink planes the colour library fills and the command processor takes
  std::array<const std::uint8_t*, 3> colourTables{};
  ColorPageContext* colourPage = nullptr;
  HalftonePageContext* halftonePage = nullptr;
  DotCounts baseDotCounts;
  bool baseRead = false;
  DebugDump dump = DebugDump::kNone;
  // The page state of the raw and RGB dumps, which run no command processor.
  std::unique_ptr<vemodpp::FCPageState> ownPageState;
  bool docStarted = false;  // FCStartDoc answered
  // The command processor gave the job up, or the device did not get ready
  // for a page: the device's job end is not asked for.
  std::atomic<bool> aborted{false};
};

// The document's start; false with the reason (the boxes the device's state
// asks for have been shown).
bool StartDeviceDocument(DeviceDocument& doc, const SinkDocument& sink, std::string* problem);
// The cartridge check of a document start: the planes and colour mode the
// cartridges allow, after the questions they raise. False when the job must
// not print.
bool CheckCartridges(DeviceDocument& doc, std::uint8_t& mode);
// The document's end on the device: dot accounting, FCEndDoc, the device's
// job end and its poll, the colour and halftone contexts ended. A document
// that did not complete (it failed or was cancelled) then resets the
// device, and the replies it left unread are drained, so that the next job
// finds the device as a fresh one.
void EndDeviceDocument(DeviceDocument& doc, bool complete);

}  // namespace mfp::monitor
