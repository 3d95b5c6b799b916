// The Windows 98 journal's job, spooled through the machine's spooler.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal {
namespace {

// A record type that no reader decodes: its bytes are carried as they are.
constexpr std::uint16_t kCarriedRecord = 200;

using testing::Bytes;

class JournalJobTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::AddPrinterQueue("MFP Printer", "USB001", "MFP Driver")); }

  // The jobs of the sample printer, level 2.
  std::vector<JOB_INFO_2A> Jobs() {
    HANDLE printer;
    EXPECT_TRUE(OpenPrinterA("mfp printer", &printer, nullptr));
    DWORD needed = 0, count = 0;
    EnumJobsA(printer, 0, 100, 2, nullptr, 0, &needed, &count);
    buffer_.assign(needed, 0);
    EXPECT_TRUE(EnumJobsA(printer, 0, 100, 2, buffer_.data(), needed, &needed, &count));
    ClosePrinter(printer);
    std::vector<JOB_INFO_2A> jobs(count);
    if (count) std::memcpy(jobs.data(), buffer_.data(), count * sizeof(JOB_INFO_2A));
    return jobs;
  }

  // Spools `job` and reads back what the spooler holds.
  SpoolJobData Spool(JournalJob& job, DWORD* jobId = nullptr) {
    SpoolJobData read;
    EXPECT_TRUE(job.SpoolJob());
    auto jobs = Jobs();
    EXPECT_EQ(jobs.size(), 1u);
    if (jobs.empty()) return read;
    if (jobId) *jobId = jobs[0].JobId;
    auto bytes = platform::ReadJobSpoolFile(jobs[0].JobId);
    EXPECT_TRUE(bytes);
    SpoolError error;
    EXPECT_TRUE(ReadBandSpoolJob({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, &read,
                                 &error))
        << error.message;
    return read;
  }

  std::vector<BYTE> buffer_;
};

// A record whose data tells where it was added.
Bytes Mark(unsigned tile, unsigned sheet) {
  return Bytes{static_cast<std::uint8_t>(tile), static_cast<std::uint8_t>(sheet)};
}

TEST_F(JournalJobTest, ConstructionConvertsMarginsAndCutsEveryTile) {
  JobSettings s = testing::SampleSettings(600);
  s.leftMargin = 10;
  s.rightMargin = 5;
  s.posterTiles = 4;
  JournalJob job(s, "Report");
  EXPECT_EQ(job.settings().leftMargin, 236);
  EXPECT_EQ(job.settings().rightMargin, 118);
  EXPECT_EQ(job.tileCount(), 4u);
  EXPECT_EQ(job.pageNodeCount(), 1);
  EXPECT_EQ(job.CurrentPage(3).bands().size(), 18u);
  EXPECT_EQ(job.subPage, 1);
  EXPECT_FALSE(job.imageLibrary());  // none installed in this machine
  // A tile count the journal cannot lay out makes one list.
  s.posterTiles = 12;
  EXPECT_EQ(JournalJob(s, "").tileCount(), 1u);
  EXPECT_EQ(JournalJob(s, std::string(2000, 'x')).docName().size(), JournalJob::kMaxDocName);
}

TEST_F(JournalJobTest, PageCountFollowsThePagesWrittenForEveryTileCount) {
  for (std::uint16_t tiles : {1, 4, 9}) {
    SCOPED_TRACE(tiles);
    JobSettings s = testing::SampleSettings();
    s.posterTiles = tiles;
    JournalJob job(s, "Poster");
    const unsigned sheets = 2;
    for (unsigned sheet = 0; sheet < sheets; ++sheet) {
      for (unsigned tile = 0; tile < tiles; ++tile) {
        ASSERT_TRUE(job.AddBandRecord(tile, 0, kCarriedRecord, Mark(tile, sheet)));
      }
      ASSERT_TRUE(job.StartNewPage());
    }
    job.AddBandRecord(0, 0, kCarriedRecord, Mark(0, 9));  // on the open page: never written
    EXPECT_EQ(job.pageNodeCount(), 1 + sheets * tiles);
    EXPECT_EQ(job.FinishedPages(), sheets * tiles);
    EXPECT_EQ(job.FinalHeader().pageCount, sheets * tiles);

    MemorySink sink;
    ASSERT_TRUE(job.WriteStream(sink));
    SpoolJobData read;
    SpoolError error;
    ASSERT_TRUE(ReadBandSpoolJob(sink.bytes(), &read, &error)) << error.message;
    ASSERT_EQ(read.pages.size(), sheets * tiles);
    // Tile by tile, each tile's pages in order.
    for (unsigned tile = 0, page = 0; tile < tiles; ++tile) {
      for (unsigned sheet = 0; sheet < sheets; ++sheet, ++page) {
        const auto& data = read.pages[page].bands.at(0).records.at(0).data;
        EXPECT_EQ(Bytes(data.begin(), data.end()), Mark(tile, sheet)) << "page " << page;
      }
    }
  }
}

TEST_F(JournalJobTest, SpoolsThroughTheSpooler) {
  JobSettings s = testing::SampleSettings();
  s.copies = 2;
  JournalJob job(s, "Quarterly report");
  ASSERT_TRUE(job.OpenSpoolJob());
  ASSERT_TRUE(job.AddBandRecord(0, 1, kTextRecord, testing::SamplePayloads()[14].data));
  job.StartNewPage();
  job.StartNewPage();  // the second page holds nothing
  JobSettings block{};
  block.copies = 3;
  job.TakeCopies(&block);
  job.TakeCopies(nullptr);  // no block: the copies stay
  MemorySink expected;
  ASSERT_TRUE(job.WriteStream(expected));

  DWORD id = 0;
  SpoolJobData read = Spool(job, &id);
  EXPECT_EQ(read.header.settings.copies, 3);
  EXPECT_EQ(read.header.pageCount, 2);
  ASSERT_EQ(read.pages.size(), 2u);
  EXPECT_EQ(read.pages[0].bands.at(0).header.top, 800);
  // The empty page carries the empty-page record in its first band.
  ASSERT_EQ(read.pages[1].bands.size(), 1u);
  EXPECT_EQ(read.pages[1].bands[0].header.top, 0);
  EXPECT_EQ(read.pages[1].bands[0].records.at(0).data.size(), kEmptyPageRecordLength);

  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_STREQ(jobs[0].pDocument, "Quarterly report");
  EXPECT_STREQ(jobs[0].pDatatype, "RAW");
  EXPECT_EQ(jobs[0].TotalPages, 2u);  // one spooler page per page of the job
  EXPECT_EQ(jobs[0].Size, expected.bytes().size());
  EXPECT_EQ(jobs[0].Status & JOB_STATUS_SPOOLING, 0u);
  EXPECT_EQ(*platform::ReadJobSpoolFile(id), std::string(expected.bytes().begin(), expected.bytes().end()));
  EXPECT_FALSE(job.printer());
}

TEST_F(JournalJobTest, ADocumentEndedAtOnceIsTheHeaderAlone) {
  JournalJob job(testing::SampleSettings(), "Nothing");
  ASSERT_TRUE(job.OpenSpoolJob());
  SpoolJobData read = Spool(job);
  EXPECT_EQ(read.header.pageCount, 0);
  EXPECT_TRUE(read.pages.empty());
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Size, sizeof(JobHeader));
  EXPECT_EQ(jobs[0].TotalPages, 0u);
}

TEST_F(JournalJobTest, ReverseOrderAndLandscapeHeader) {
  JobSettings s = testing::SampleSettings();
  s.reverseOrder = 1;
  s.orientation = 2;
  std::swap(s.pageWidth.bytes, s.pageHeight.bytes);
  s.leftMargin = 1;  // millimetres as the landscape page sees them
  s.topMargin = 2;
  s.rightMargin = 3;
  s.bottomMargin = 4;
  JournalJob job(s, "Backwards");
  ASSERT_TRUE(job.OpenSpoolJob());
  for (unsigned sheet = 1; sheet <= 3; ++sheet) {
    job.AddBandRecord(0, 0, kCarriedRecord, Mark(0, sheet));
    job.StartNewPage();
  }
  job.AddBandRecord(0, 0, kCarriedRecord, Mark(0, 4));  // the open page stays last and unwritten
  job.ReversePageLists();
  EXPECT_EQ(job.Pages(0).back()->bands()[0].records().at(0).data, Mark(0, 4));
  SpoolJobData read = Spool(job);
  ASSERT_EQ(read.pages.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    const auto& data = read.pages[i].bands.at(0).records.at(0).data;
    EXPECT_EQ(Bytes(data.begin(), data.end()), Mark(0, 3 - i));
  }
  const JobSettings& h = read.header.settings;
  EXPECT_EQ(h.orientation, 2);
  EXPECT_EQ(h.pageWidth, 3508);
  // 1, 2, 3, 4 mm are 11, 23, 35, 47 dots; in portrait order top = left,
  // left = bottom, bottom = right, right = top.
  EXPECT_EQ(h.topMargin, 11);
  EXPECT_EQ(h.leftMargin, 47);
  EXPECT_EQ(h.bottomMargin, 35);
  EXPECT_EQ(h.rightMargin, 23);
}

TEST_F(JournalJobTest, AnUnknownPrinterRecordsButSpoolsNothing) {
  JobSettings s = testing::SampleSettings();
  std::memcpy(s.printerName.data(), "Elsewhere", 10);
  JournalJob job(s, "Lost");
  EXPECT_FALSE(job.OpenSpoolJob());
  EXPECT_TRUE(job.AddBandRecord(0, 0, kCarriedRecord, {1}));
  EXPECT_FALSE(job.AddBandRecord(1, 0, kCarriedRecord, {1}));   // no such tile
  EXPECT_FALSE(job.AddBandRecord(0, 5, kCarriedRecord, {1}));   // no such band
  platform::FailAllocationsAfter(0);
  EXPECT_FALSE(job.AddBandRecord(0, 0, kCarriedRecord, {2}));
  EXPECT_FALSE(job.StartNewPage());
  platform::FailAllocationsAfter(-1);
  EXPECT_EQ(job.CurrentPage(0).bands()[0].recordCount(), 1u);
  EXPECT_EQ(job.pageNodeCount(), 1u);
  EXPECT_FALSE(job.SpoolJob());
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(JournalJobTest, NoHalfWrittenJobReachesTheSpooler) {
  // A cancelled job: the journal's writes fail and the job is gone.
  {
    JournalJob job(testing::SampleSettings(), "Cancelled");
    ASSERT_TRUE(job.OpenSpoolJob());
    job.StartNewPage();
    auto jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    HANDLE printer;
    ASSERT_TRUE(OpenPrinterA("MFP Printer", &printer, nullptr));
    ASSERT_TRUE(SetJobA(printer, jobs[0].JobId, 0, nullptr, JOB_CONTROL_CANCEL));
    ClosePrinter(printer);
    EXPECT_FALSE(job.SpoolJob());
    EXPECT_TRUE(Jobs().empty());
  }
  // Settings the reader would refuse are not spooled.
  {
    JobSettings s = testing::SampleSettings();
    s.pageHeight = 0;
    JournalJob job(s, "Zero");
    ASSERT_TRUE(job.OpenSpoolJob());
    EXPECT_FALSE(job.SpoolJob());
    EXPECT_TRUE(Jobs().empty());
  }
  // A job given up before its end takes its spool document with it.
  {
    JournalJob job(testing::SampleSettings(), "Replaced");
    ASSERT_TRUE(job.OpenSpoolJob());
    EXPECT_EQ(Jobs().size(), 1u);
  }
  EXPECT_TRUE(Jobs().empty());
}

// Past its budget a job keeps its finished pages in a temporary file: the
// stream it writes, and the job the spooler gets, are those of the same job
// kept in memory, byte for byte (tiles and reverse order included), and the
// temporary folder shows no file.
TEST_F(JournalJobTest, FinishedPagesPastTheBudgetGoThroughATemporaryFileAndSpoolTheSameBytes) {
  JobSettings s = testing::SampleSettings();
  s.posterTiles = 4;
  s.reverseOrder = 1;
  auto fill = [](JournalJob& job) {
    for (unsigned sheet = 0; sheet < 3; ++sheet) {
      for (unsigned tile = 0; tile < 4; ++tile) {
        for (unsigned band : {0u, 2u, 4u}) {
          Bytes data(1000 + 97 * (sheet * 12 + tile * 3 + band));
          for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + sheet + tile + band);
          EXPECT_TRUE(job.AddBandRecord(tile, band, kCarriedRecord, std::move(data)));
        }
      }
      EXPECT_TRUE(job.StartNewPage());
    }
    job.ReversePageLists();
  };
  JournalJob kept(s, "Kept");
  fill(kept);
  EXPECT_EQ(kept.spill().pagesInFile(), 0u);
  MemorySink expected;
  ASSERT_TRUE(kept.WriteStream(expected));

  JournalJob spilled(s, "Spilled");
  spilled.SetSpillBudget(5000);  // the first finished page; the eleven others go to the file
  fill(spilled);
  EXPECT_EQ(spilled.spill().pagesInFile(), 11u);
  EXPECT_LE(spilled.spill().heldBytes(), 5000u);
  EXPECT_TRUE(std::filesystem::is_empty(machine_.Host("C:\\WINNT\\TEMP")));
  MemorySink written;
  ASSERT_TRUE(spilled.WriteStream(written));
  EXPECT_TRUE(written.bytes() == expected.bytes());
  ASSERT_TRUE(spilled.OpenSpoolJob());
  DWORD id = 0;
  Spool(spilled, &id);
  EXPECT_EQ(*platform::ReadJobSpoolFile(id), std::string(expected.bytes().begin(), expected.bytes().end()));
}

// A writer that dies in the middle of its job leaves neither its pages'
// file nor a job that could print: the job stays spooling (no despooler
// takes it), a cancel takes it away, and the next job spools whole.
TEST_F(JournalJobTest, AWriterThatDiesMidJobLeavesNothingThatPrints) {
  const int status = mfp::testing::RunInChild([] {
    JournalJob job(testing::SampleSettings(), "Interrupted");
    job.SetSpillBudget(0);
    if (!job.OpenSpoolJob()) return 1;
    for (int page = 0; page < 3; ++page) {
      job.AddBandRecord(0, 0, kCarriedRecord, Bytes(3000, 7));
      job.StartNewPage();
    }
    PrinterSink sink(job.printer());
    job.WriteStream(sink);  // the stream goes to the spooler; the process ends before the document
    sink.Flush();
    ::_exit(job.spill().pagesInFile() == 3 ? 0 : 2);
  });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(machine_.Host("C:\\WINNT\\TEMP")));
  auto jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].Status & JOB_STATUS_SPOOLING, 0u);
  EXPECT_FALSE(platform::ReadJobSpoolFile(jobs[0].JobId));
  HANDLE printer;
  ASSERT_TRUE(OpenPrinterA("MFP Printer", &printer, nullptr));
  EXPECT_TRUE(SetJobA(printer, jobs[0].JobId, 0, nullptr, JOB_CONTROL_CANCEL));
  ClosePrinter(printer);
  EXPECT_TRUE(Jobs().empty());

  JournalJob next(testing::SampleSettings(), "Next");
  next.SetSpillBudget(0);
  ASSERT_TRUE(next.OpenSpoolJob());
  next.AddBandRecord(0, 0, kCarriedRecord, Bytes(3000, 8));
  next.StartNewPage();
  MemorySink expected;
  ASSERT_TRUE(next.WriteStream(expected));
  DWORD id = 0;
  Spool(next, &id);
  EXPECT_EQ(*platform::ReadJobSpoolFile(id), std::string(expected.bytes().begin(), expected.bytes().end()));
}

TEST_F(JournalJobTest, PageCountStopsAtWhatTheHeaderCanHold) {
  JobSettings s = testing::SampleSettings();
  s.pageWidth = 1;  // one small band a page keeps this quick
  s.pageHeight = 1;
  s.posterTiles = 9;
  JournalJob job(s, "Long");
  while (job.StartNewPage()) {
  }
  EXPECT_LE(job.FinishedPages(), 0xFFFFu);
  EXPECT_GT(job.FinishedPages() + 9, 0xFFFFu);
  EXPECT_EQ(job.FinalHeader().pageCount, job.FinishedPages());
}

}  // namespace
}  // namespace mfp::journal
