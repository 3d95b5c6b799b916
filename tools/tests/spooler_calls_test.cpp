// The spooler calls each printing road makes for a job, in their order, as a
// spooler or a port monitor that acts on page boundaries sees them. This
// program defines the document calls of the spooler itself: each is noted
// and handed on to the platform's (the journals, linked in or loaded as
// DLLs, and the spooler's hooks all reach these first).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/spooler2k/sindraum.h"
#include "journal/tests/sample_jobs.h"
#include "outside/driver2k/driver2k.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/machine_fixture.h"

namespace {

// The calls while a test listens: "StartDoc", "StartPage", "EndPage",
// "EndDoc" (on entry), "EndDoc returned", and "Write N" with its size.
std::vector<std::string>* g_calls = nullptr;

void Note(std::string call) {
  if (g_calls) g_calls->push_back(std::move(call));
}

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE info) {
  static const auto next = Next<DWORD(WINAPI*)(HANDLE, DWORD, LPBYTE)>("StartDocPrinterA");
  Note("StartDoc");
  return next(printer, level, info);
}

DWORD WINAPI StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE info) {
  static const auto next = Next<DWORD(WINAPI*)(HANDLE, DWORD, LPBYTE)>("StartDocPrinterW");
  Note("StartDoc");
  return next(printer, level, info);
}

BOOL WINAPI StartPagePrinter(HANDLE printer) {
  static const auto next = Next<BOOL(WINAPI*)(HANDLE)>("StartPagePrinter");
  Note("StartPage");
  return next(printer);
}

BOOL WINAPI EndPagePrinter(HANDLE printer) {
  static const auto next = Next<BOOL(WINAPI*)(HANDLE)>("EndPagePrinter");
  Note("EndPage");
  return next(printer);
}

BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written) {
  static const auto next = Next<BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD)>("WritePrinter");
  Note("Write " + std::to_string(size));
  return next(printer, buffer, size, written);
}

BOOL WINAPI EndDocPrinter(HANDLE printer) {
  static const auto next = Next<BOOL(WINAPI*)(HANDLE)>("EndDocPrinter");
  Note("EndDoc");
  const BOOL ended = next(printer);
  Note("EndDoc returned");
  return ended;
}

}  // extern "C"

namespace {

namespace page = mfp::outside::page;
using mfp::outside::driver98::DriverSettings;

constexpr char kPrinter[] = "MFP Printer";

// Two pages with a line and a fill each.
page::Document TwoPages() {
  page::Document doc;
  for (int k = 0; k < 2; ++k) {
    page::Page p;
    p.shapes.push_back(page::Line{{{10, 10 + k}, {400, 300}}, page::kBlack});
    p.shapes.push_back(page::Rectangle{{100, 100, 300, 200 + k}, std::nullopt, page::Colour{255, 0, 0}});
    doc.pages.push_back(std::move(p));
  }
  return doc;
}

// The calls with the runs of data writes told apart: a write of the
// 114-byte job header stays "Write 114", the others of a run become one
// "Write".
std::vector<std::string> Summary(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    const bool write = c.rfind("Write ", 0) == 0;
    if (write && c != "Write 114" && !out.empty() && out.back() == "Write") continue;
    out.push_back(write && c != "Write 114" ? "Write" : c);
  }
  return out;
}

// The queued job's spool file size.
std::size_t SpooledBytes() {
  const auto ids = mfp::journal::testing::QueuedJobs(kPrinter);
  if (ids.empty()) return 0;
  const auto bytes = mfp::platform::ReadJobSpoolFile(ids.back());
  return bytes ? bytes->size() : 0;
}

std::size_t Written(const std::vector<std::string>& calls, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].rfind("Write ", 0) == 0) n += std::stoul(calls[i].substr(6));
  return n;
}

TEST(SpoolerCallsTest, TheWindows98JournalWritesTheHeaderFirstThenThePagesThenTheirData) {
  mfp::testing::MachineRoot machine{mfp::platform::Flavour::Windows98};
  mfp::platform::SetMachineRoot(machine.root());
  ASSERT_TRUE(mfp::platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
  for (const char* file : {mfp::journal::kVemo32aFile, "RastilPa.dll"})
    machine.Install(mfp::testing::BinDir() / file, std::string("C:\\WINDOWS\\SYSTEM\\") + file);
  std::string error;
  auto journal = mfp::outside::driver98::LoadedJournal::Load(&error);
  ASSERT_TRUE(journal) << error;
  DriverSettings s;
  s.printer = kPrinter;
  std::vector<std::string> calls;
  g_calls = &calls;
  mfp::outside::driver98::PrintReport report;
  const bool printed = mfp::outside::driver98::Driver98(*journal, s).Print(TwoPages(), &report);
  g_calls = nullptr;
  ASSERT_TRUE(printed);
  // The 114-byte header in a write of its own, an empty spooler page per
  // page, then all the pages' data.
  EXPECT_EQ(Summary(calls), (std::vector<std::string>{"StartDoc", "Write 114", "StartPage", "EndPage", "StartPage",
                                                      "EndPage", "Write", "EndDoc", "EndDoc returned"}));
  EXPECT_EQ(Written(calls, 0), SpooledBytes());
  // The data after the header goes in large writes, not record by record.
  EXPECT_LE(calls.size(), 12u);
}

TEST(SpoolerCallsTest, TheWindows2000JournalWritesTheJobWhenTheDriversDocumentEnds) {
  mfp::testing::MachineRoot machine{mfp::platform::Flavour::Windows2000};
  mfp::platform::SetMachineRoot(machine.root());
  ASSERT_TRUE(mfp::platform::RegisterPrinterDriver("MFP 770", mfp::journal::kSindraUmFile));
  ASSERT_TRUE(mfp::platform::AddPrinterQueue(kPrinter, "USB001", "MFP 770"));
  for (const char* file : {mfp::journal::kSindraUmFile, "RastilPa.dll"})
    machine.Install(mfp::testing::BinDir() / file, std::string("C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\") + file);
  DriverSettings s;
  s.printer = kPrinter;
  s.journal = DriverSettings::Journal::k2000;
  std::vector<std::string> calls;
  g_calls = &calls;
  mfp::outside::driver2k::PrinterPort port(s.printer);
  mfp::outside::driver2k::PrintReport report;
  const bool printed = mfp::outside::driver2k::Driver2k(port, s).Print(TwoPages(), &report);
  g_calls = nullptr;
  ASSERT_TRUE(printed) << report.error;
  // The driver writes its graphics journal (each page's set-up before the
  // page starts, its drawing calls in it); when its document ends the
  // journal's hooks write the band spool job in its place: the header in a
  // write of its own, then the pages' data.
  EXPECT_EQ(Summary(calls), (std::vector<std::string>{"StartDoc", "Write", "StartPage", "Write", "EndPage", "Write",
                                                      "StartPage", "Write", "EndPage", "EndDoc", "Write 114", "Write",
                                                      "EndDoc returned"}));
  std::size_t end = 0;
  while (end < calls.size() && calls[end] != "EndDoc") ++end;
  EXPECT_EQ(Written(calls, end), SpooledBytes());
}

}  // namespace
