// Copy jobs: a copier program hands the monitor its job settings and then
// the 24-bit bands of one page, which print directly on the device's pipes
// while a stand-in RAW job, "HardCopy job", keeps the printer's port busy
// for the spooler until the copy ends.
#pragma once

#include <cstdint>

#include "journal/band_spool.h"
#include "platform/kernel/wintypes.h"

namespace mfp::monitor {

// The band a copier hands over: the layout of a band header.
using CopyBandInfo = journal::BandHeader;
static_assert(sizeof(CopyBandInfo) == 12);

// The stand-in job's document name.
inline constexpr char16_t kCopyDocumentName[] = u"HardCopy job";

}  // namespace mfp::monitor

// The copier's job settings, the band count of its one page; the stand-in
// job's id, 0 when the copy cannot start.
MFP_EXPORT DWORD WINAPI CopyStartDoc(const mfp::journal::JobSettings* settings, DWORD bandCount, DWORD reserved);
// One band of 24-bit bottom-up rows (rows of 4-byte-aligned length); FALSE
// when the band is refused or failed, or the copy was cancelled or failed
// before.
MFP_EXPORT BOOL WINAPI CopyWriteOneBand(const BYTE* rows, const mfp::monitor::CopyBandInfo* info, DWORD reserved);
// The running band finishes; no further band is printed. 1.
MFP_EXPORT DWORD WINAPI CopyCancelJob();
// Ends the copy on the device and deletes the stand-in job. 1.
MFP_EXPORT DWORD WINAPI CopyEndDoc();
