// The printing roads as far as the spooler. Windows 98: a document of the
// page description drawn by the stand-in 16-bit printer driver through
// Vemo32a.dll of the machine, which records it and spools it to the
// printer's queue as a band spool job (mfp print and mfp journal98).
// Windows 2000: the stand-in kernel-mode driver's graphics journal through
// the spooler into SindraUm.dll (mfp print).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "outside/driver2k/driver2k.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"

namespace mfp::cli {

// A finished job as its spool file holds it, read back piece by piece and
// checked as the print monitor reads it: its header and what it counts.
struct SpooledJob {
  DWORD jobId = 0;
  journal::JobHeader header{};
  std::size_t pages = 0;
  std::size_t bands = 0;
  std::size_t records = 0;
  std::uint64_t bytes = 0;  // of the spool file
};

struct Spooled98 {
  outside::driver98::PrintReport report;
  SpooledJob job;
};

struct Spooled2000 {
  outside::driver2k::PrintReport report;  // its jobId is the job's
  SpooledJob job;
};

// The driver's settings on the command line, as ParseDriverOption reads
// them: lines of a usage text.
#define MFP_DRIVER98_OPTIONS                                                                         \
  "  --paper NAME                a4, letter, legal, a5, b5, a6 (default a4)\n"                     \
  "  --resolution 300|600        dots per inch (default 300)\n"                                    \
  "  --landscape                 landscape pages\n"                                                \
  "  --nup 1|2|4|6               document pages per sheet (default 1)\n"                           \
  "  --poster 1|4|9              sheets of a poster (default 1)\n"                                 \
  "  --reverse                   last page first\n"                                                \
  "  --copies N                  copies, 1 to 999 (default 1)\n"                                   \
  "  --margins L,T,R,B           margins in millimetres (default 5,5,5,5)\n"

// Reads the driver option at args[i] (and its value, moving i past it).
// Nullopt when args[i] is none of them; false with the problem in *problem
// for a bad or missing value.
std::optional<bool> ParseDriverOption(const std::vector<std::string>& args, std::size_t& i,
                                      outside::driver98::DriverSettings* settings, std::string* problem);

// Prints `document` on a Windows 98 machine (the printer queue is made
// when missing) and reads back the job it spooled, copying it to `copy`.
// Nullopt with a one-line reason when the machine, the journal or the
// spooler fails it.
std::optional<Spooled98> PrintThroughJournal98(const outside::page::Document& document,
                                               const outside::driver98::DriverSettings& settings,
                                               const std::filesystem::path& copy, std::string* error);

// The printer, made when missing as a queue of the driver "MFP 770" (whose
// spooler hooks are SindraUm.dll) on USB001, without the print monitor: the
// installed printer's queue is the one the monitor serves.
bool DriverQueue2000(const std::string& printer, std::string* error);

// Prints `document` on a Windows 2000 machine (the printer queue, of the
// driver "MFP 770", is made when missing) and reads back the job SindraUm.dll
// spooled, copying it to `copy`. Nullopt with a one-line reason when the
// machine, the driver or the spooler fails it.
std::optional<Spooled2000> PrintThroughDriver2000(const outside::page::Document& document,
                                                  const outside::driver2k::DriverSettings& settings,
                                                  const std::filesystem::path& copy, std::string* error);

// Whether the printer's queue opens.
bool HasQueue(const std::string& name);

// The ids of the jobs in the printer's queue (none when it cannot be opened).
std::set<DWORD> JobsOf(const std::string& printer);

// Reads back the finished job `jobId` a piece at a time, so that no more
// than a band of it is held, checks its band spool job and copies its bytes
// to the file `copy` on the way. False with "SPOOLER spooled no job", the
// stream's fault or the copy's in *error; a job that is not valid leaves no
// copy.
bool ReadSpooledJob(DWORD jobId, const char* spooler, const std::filesystem::path& copy, SpooledJob* job,
                    std::string* error);

// Writes the readable account of the band spool job in `file` to standard
// output as DumpBandSpoolJob gives it, read a piece at a time.
void DumpSpoolFile(const std::filesystem::path& file);

// What the job holds, in two lines ("NAME: N document pages, ..." and "job
// ID on PRINTER: ...").
std::string Summary98(const std::string& name, const outside::page::Document& document,
                      const outside::driver98::DriverSettings& settings, const Spooled98& spooled);

}  // namespace mfp::cli
