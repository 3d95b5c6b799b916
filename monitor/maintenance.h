// The monitor's maintenance functions: head cleaning, head alignment (query,
// print the alignment page, store), the ink dot counters (query, clear for
// new cartridges), the cartridges' identity and changed flags, the cartridge
// change mode and the USB connection test, plus the two helpers the
// maintenance dialogs use directly: GetRWHandle and PrintPatternFile.
//
// Each call opens the device link itself, holds the busy marker and the
// device lock library for its device work and closes everything again, so
// it cannot overlap a job of this machine that holds the marker. The
// counters and the alignment live in the device on the K880 and in the
// printer data of the queue named by the printer name on the other models.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "monitor/device_protocol.h"
#include "platform/kernel/wintypes.h"

namespace mfp::monitor {

// The maintenance pages of the model folder, ready command streams.
inline constexpr char kCleaningPattern[] = "vemocln.out";
inline constexpr char kAlignmentPattern[] = "vemoalgn.out";       // colour and black cartridges, the default
inline constexpr char kAlignmentPhotoPattern[] = "vemoaln6.out";  // colour and photo cartridges
inline constexpr char kAlignmentColourPattern[] = "vemoaln3.out"; // the colour cartridge alone
inline constexpr char kAlignmentBlackPattern[] = "vemoalnk.out";  // the black cartridge alone

// What each page adds to the dot counters.
inline constexpr DotCounts kCleaningCharge{1'640'064, 1'640'064, 1'640'064, 5'336'656, 0, 0};
inline constexpr DotCounts kAlignmentCharge{32'576, 0, 0, 232'852, 0, 0};

// A pattern is sent in pieces of at most this many bytes.
inline constexpr std::size_t kPatternPieceBytes = 24;
// A pattern file larger than this is refused before anything is sent (the
// maintenance pages are 16 to 75 KB).
inline constexpr std::size_t kMaxPatternBytes = 1u << 20;

// Whether the bytes are printer commands from the first to the last: each
// an ESC, its opcode, five parameters and the checksum (the sum of bytes 1
// to 6), the ramp table's and the swath data's bytes after their commands,
// nothing cut off at the end, and at least one command.
bool IsWholeCommandStream(std::span<const std::uint8_t> stream);

// The alignment page for the cartridge types in the two slots.
const char* AlignmentPatternFor(std::uint8_t left, std::uint8_t right);

// "<model folder>\<name>".
std::u16string ModelFilePath(const char* name);

// The cartridge types whose counters a cartridge change starts at 0.
void ClearCountersOfNewCartridges(DotCounts& counts, std::uint8_t left, std::uint8_t right);

// The out-of-paper wait of a pattern: the Notice dialog of the status
// message DLL while the device is asked (K880) or listened to (the other
// models) until paper is back. False when the user cancels, the device
// stops answering or reports another stop.
bool WaitForPaper(const vemodpp::FCJobContext& context);

}  // namespace mfp::monitor

// ---- Exports (wide names; the reserved arguments are not read) ----
MFP_EXPORT BOOL WINAPI GetRWHandle(LPCWSTR portName, HANDLE* readHandle, HANDLE* writeHandle);
MFP_EXPORT BOOL WINAPI PrintPatternFile(HANDLE writeHandle, HANDLE readHandle, LPCWSTR path, DWORD reserved);
MFP_EXPORT DWORD WINAPI MonCleanNozzle(LPCWSTR printerName, LPCWSTR portName);
MFP_EXPORT DWORD WINAPI MonQueryAlignment(LPCWSTR printerName, LPCWSTR portName, BYTE* values);
MFP_EXPORT DWORD WINAPI MonDoAlignment(LPCWSTR printerName, LPCWSTR portName);
MFP_EXPORT DWORD WINAPI MonSetAlignment(LPCWSTR printerName, LPCWSTR portName, const BYTE* values);
MFP_EXPORT DWORD WINAPI MonQueryDotCounts(LPCWSTR printerName, LPCWSTR portName, mfp::monitor::DotCounts* counts);
MFP_EXPORT DWORD WINAPI MonQueryCartridgeId(LPCWSTR reserved, LPCWSTR portName, BYTE* left, BYTE* right);
MFP_EXPORT DWORD WINAPI MonInstallCartStart(LPCWSTR reserved, LPCWSTR portName);
MFP_EXPORT DWORD WINAPI MonInstallCartEnd(LPCWSTR reserved, LPCWSTR portName);
MFP_EXPORT DWORD WINAPI MonSetDotCountClear(LPCWSTR printerName, LPCWSTR portName, const BYTE* left,
                                            const BYTE* right);
MFP_EXPORT DWORD WINAPI MonCheckCartChange(LPCWSTR reserved, LPCWSTR portName, BYTE* left, BYTE* right);
MFP_EXPORT BOOL WINAPI MonCheckUsbConnect(LPCWSTR reserved1, LPCWSTR reserved2);
