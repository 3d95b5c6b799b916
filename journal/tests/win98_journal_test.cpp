// The Windows 98 journal's exports: the current job, the choice of renderer
// by orientation and pages per sheet, the calls as renderers receive them,
// refusal of calls that lack what they need, the counting of sheets, the
// orientation switches, and the end of a document through the spooler.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "journal/tests/sample_jobs.h"
#include "journal/win98_journal.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal {
namespace {

// Drives the journal's exports with hand-built argument slots and checks both ends of the path. At
// the near end, probe renderers record which renderer ran and the call it was handed. At the far
// end, the job is read back from the spooler's queue. The probes share static state that outlives
// a test, so the fixture clears the record before each one. A document is started before drawing,
// pages are dumped after their drawing calls, and a finished job is read back while it is the only
// one queued.
constexpr const char* kPrinter = "MFP Printer";

// A null pointer becomes slot value 0, which the tests use for an argument that is not given.
ArgSlot P(const void* p) { return reinterpret_cast<ArgSlot>(p); }
// An integer argument as the driver passes it: sign-extended.
ArgSlot I(std::int64_t v) { return static_cast<ArgSlot>(static_cast<std::intptr_t>(v)); }
// Slots beyond the given values stay 0. The list must not be longer than ArgSlots, since the copy
// does not check the length.
ArgSlots Slots(std::initializer_list<ArgSlot> values) {
  ArgSlots a{};
  std::copy(values.begin(), values.end(), a.begin());
  return a;
}

// ---- Renderers that tell what they were given ----

struct Seen {
  std::string renderer;  // "bitBlt.portrait4Up", ...
  unsigned layout = 0;
  unsigned subPage = 0;
};

// The renderers are plain template functions with no object of their own, so what they receive is
// kept in static members. Only the list of calls is cleared between tests; the kept calls hold the
// last one of each type, even from an earlier test.
struct Probe {
  static inline std::vector<Seen> seen;
  static inline BitBltCall bitBlt;
  static inline OutputCall output;
  static inline TextCall text;
  static inline DibCall dib;
  static inline StretchDibCall stretch;
  static inline DevStretchBltCall devStretch;

  // The overloads let Record store any call type without naming the member it goes to.
  static void Keep(const BitBltCall& c) { bitBlt = c; }
  static void Keep(const OutputCall& c) { output = c; }
  static void Keep(const TextCall& c) { text = c; }
  static void Keep(const DibCall& c) { dib = c; }
  static void Keep(const StretchDibCall& c) { stretch = c; }
  static void Keep(const DevStretchBltCall& c) { devStretch = c; }
};

// Indexed by Record's Slot number, so the order must match the order in which ProbeSet fills a
// RendererSet.
constexpr const char* kSlotNames[] = {"portrait", "landscape", "portrait26Up", "portrait4Up", "landscape26Up",
                                      "landscape4Up"};

// Set picks the first half of the recorded name and Slot the second: Record<TextCall, 2, 3>
// reports "text.portrait4Up". Each instantiation is a distinct function, which is how a test can
// tell which entry of the table the journal chose.
template <class Call, int Set, int Slot>
DWORD Record(Win98Job& job, const Call& call, unsigned layout) {
  static constexpr const char* kSets[] = {"bitBlt", "output", "text", "dib", "stretch", "devStretch"};
  // The sub-page is read while the call runs, because a later page dump moves it on.
  Probe::seen.push_back({std::string(kSets[Set]) + "." + kSlotNames[Slot], layout, job.spool().subPage});
  Probe::Keep(call);
  return 1;
}

template <class Call, int Set>
RendererSet<Call> ProbeSet() {
  // Filled by position: a new or moved member in RendererSet needs the same change here and in
  // kSlotNames, or the probes report wrong names.
  return {Record<Call, Set, 0>, Record<Call, Set, 1>, Record<Call, Set, 2>,
          Record<Call, Set, 3>, Record<Call, Set, 4>, Record<Call, Set, 5>};
}

// The set numbers follow the order of kSets in Record. The two last entries are single functions
// instead of sets, as DevStretchBlt is chosen by orientation alone. The table is a static local,
// so the reference handed to each fixture's journal stays valid.
const Renderers& ProbeRenderers() {
  static const Renderers r{ProbeSet<BitBltCall, 0>(),
                           ProbeSet<OutputCall, 1>(),
                           ProbeSet<TextCall, 2>(),
                           ProbeSet<DibCall, 3>(),
                           ProbeSet<StretchDibCall, 4>(),
                           Record<DevStretchBltCall, 5, 0>,
                           Record<DevStretchBltCall, 5, 1>};
  return r;
}

// ---- What the calls point to ----

struct CallData {
  DrawMode drawMode{};
  BandWindow band{};
  Rect16 clip{};
  SizeRect16 rect{};
  DeviceBitmapHeader bitmap{};
  std::array<std::uint8_t, 64> bits{};
  PhysicalBrush brush{};
  PhysicalPen pen{};
  TextXform xform{};
  std::vector<std::uint8_t> font;  // prefix and FONTINFO
  std::vector<std::uint8_t> dib;   // BITMAPINFO
  std::array<Point16, 2> points{};
  std::array<LeI16, 3> widths{};
  const char* string = "abc";

  CallData() {
    drawMode.rop2 = 13;
    drawMode.backColour = 0x00FFFFFF;
    band.top = 800, band.bottom = 1600, band.left = 0, band.right = 2480;
    clip.left = 10, clip.top = 820, clip.right = 400, clip.bottom = 900;
    bitmap.width = 8, bitmap.height = 8, bitmap.bitsPerPixel = 1, bitmap.planes = 1, bitmap.bytesPerRow = 2;
    // The bytes before the brush's copied part get a filler value, so a copy taken from the wrong
    // offset would not compare equal to brush.copy.
    for (std::size_t i = 0; i < brush.driverPrivate.size(); ++i) brush.driverPrivate[i] = 0xEE;
    brush.copy.style = 2;
    brush.copy.hatch = 3;
    pen.style = 0;
    pen.driverPrivate = {1, 2, 3, 4, 5, 6};
    pen.colour = 0x000000FF;
    xform.height = 40;
    // One buffer holds the prefix, the FONTINFO and six more bytes, and the prefix states the size
    // of the whole. FONTINFO itself stays zero, as no probe looks up a glyph.
    font.assign(sizeof(FontFilePrefix) + sizeof(FontInfo) + 6, 0);
    FontFilePrefix prefix{};
    prefix.size = static_cast<std::uint32_t>(font.size());
    std::memcpy(font.data(), &prefix, sizeof prefix);
    DibInfoHeader info{};
    info.size = sizeof info;
    // Six rows of four pixels. The row tests depend on the height: rows 0 to 5 exist, and
    // DIBitsToDevice supplies only some of them.
    info.width = 4;
    info.height = 6;
    info.bitCount = 24;
    dib.resize(sizeof info);
    std::memcpy(dib.data(), &info, sizeof info);
  }
  // Points past the prefix into the middle of the buffer, so the prefix lies directly before the
  // address the journal is given. The pointer holds only while the font vector is not resized.
  const std::uint8_t* fontInfo() const { return font.data() + sizeof(FontFilePrefix); }

  // The twelve slots of each drawing export.
  ArgSlots BitBlt() const {
    // The refusal test clears slots by number: 9 is the DRAWMODE, 10 the source bits and 11 the
    // band. Moving an argument here means changing those numbers too.
    return Slots({I(-5), I(30), P(&bitmap), I(1), I(2), I(6), I(7), 0x00CC0020, P(&brush), P(&drawMode), P(bits.data()),
                  P(&band)});
  }
  ArgSlots Output() const {
    // Slot 1 is the point count and slot 2 the points. Pen, brush and clip are slots 3, 4 and 6,
    // the ones a call may leave out.
    return Slots({18, 2, P(points.data()), P(&pen), P(&brush), P(&drawMode), P(&clip), 0, 0, 0, 0, P(&band)});
  }
  // The clip is a parameter because a text call is valid without one; passing 0 selects that case.
  ArgSlots Text(ArgSlot clipSlot) const {
    return Slots({I(100), I(810), clipSlot, P(string), 3, P(fontInfo()), P(&drawMode), P(&xform), P(widths.data()), 0,
                  2, P(&band)});
  }
  ArgSlots Dib() const {
    // Scan lines start at 2 and there are 3 of them. Only nine values are given, so the last three
    // slots are 0 and no band is passed.
    return Slots({I(0), I(0), I(2), I(3), P(&clip), P(&drawMode), P(bits.data()), P(dib.data()), 0x1234});
  }
  ArgSlots Stretch() const {
    return Slots({P(&rect), P(&rect), P(bits.data()), P(dib.data()), 0x00CC0020, P(&drawMode), P(&clip)});
  }
  ArgSlots DevStretch() const {
    return Slots({P(&rect), P(&rect), P(&bitmap), 0x00CC0020, 0, P(&drawMode), P(&clip), 0, 0, 0, P(bits.data())});
  }
};

JobSettings Settings(std::uint16_t orientation = 1, std::uint16_t pagesPerSheet = 1) {
  JobSettings s = testing::SampleSettings();
  s.orientation = orientation;
  // Landscape settings carry the page as it lies, 3508 wide and 2480 high, so width and height
  // must be exchanged along with the orientation.
  if (orientation == 2) std::swap(s.pageWidth, s.pageHeight);
  s.pagesPerSheet = pagesPerSheet;
  // Different from the 5 copies given at the end of a document, so a test can tell where the
  // number came from.
  s.copies = 2;
  return s;
}

// Each test gets a new fixture, and with it a journal with no open document and unaltered call
// data, so a test may change data_ freely.
class Win98JournalTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    Probe::seen.clear();
  }

  // Tests pass temporary settings, which are gone once this returns, so the journal cannot rely on
  // the pointer after StartDoc.
  DWORD Start(const JobSettings& s, const char* name = "Report") { return journal_.StartDoc(Slots({P(&s), P(name)})); }

  // Every drawing export once, with what it needs.
  void DrawEverything() {
    // Each call must answer 1 even when the layout has no renderer or no document is open. The
    // order of the calls is the order in which the routing test expects the recorded names.
    EXPECT_EQ(journal_.BitBlt(data_.BitBlt()), 1u);
    EXPECT_EQ(journal_.Output(data_.Output()), 1u);
    EXPECT_EQ(journal_.ExtTextOut(data_.Text(P(&data_.clip))), 1u);
    EXPECT_EQ(journal_.DIBitsToDevice(data_.Dib()), 1u);
    EXPECT_EQ(journal_.StretchDIB(data_.Stretch()), 1u);
    EXPECT_EQ(journal_.DevStretchBlt(data_.DevStretch()), 1u);
  }

  // The one job queued, read back.
  SpoolJobData Spooled() {
    // Uses EXPECT checks because ASSERT cannot be used in a function that returns a value. When
    // the queue is empty, the caller gets a job that was never filled in.
    SpoolJobData read;
    auto ids = testing::QueuedJobs(kPrinter);
    EXPECT_EQ(ids.size(), 1u);
    std::string problem;
    if (!ids.empty()) {
      EXPECT_TRUE(testing::ReadSpooledJob(ids.back(), &read, &problem)) << problem;
    }
    return read;
  }

  // Needed between rounds that each spool a job, since Spooled expects exactly one in the queue. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void ClearQueue() {
    HANDLE printer;
    ASSERT_TRUE(OpenPrinterA(kPrinter, &printer, nullptr));
    for (DWORD id : testing::QueuedJobs(kPrinter)) SetJobA(printer, id, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(printer);
  }

  Win98Journal journal_{ProbeRenderers()};
  CallData data_;
};

// Any orientation other than 1 counts as landscape, shown by the case with 7. Layouts 2 and 6
// share a renderer, 0 per sheet is taken as 1, and 3 or 5 per sheet have none.
TEST_F(Win98JournalTest, DrawingCallsGoToTheRendererOfTheirOrientationAndLayout) {
  struct Case {
    std::uint16_t orientation, pagesPerSheet;
    const char* slot;  // null: no renderer
    unsigned layout;
  } cases[] = {
      {1, 1, "portrait", 1},     {1, 2, "portrait26Up", 2},  {1, 6, "portrait26Up", 6},   {1, 4, "portrait4Up", 4},
      {1, 3, nullptr, 3},        {1, 0, "portrait", 1},      {2, 1, "landscape", 1},      {2, 2, "landscape26Up", 2},
      {2, 6, "landscape26Up", 6}, {2, 4, "landscape4Up", 4}, {2, 5, nullptr, 5},          {7, 1, "landscape", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << ", " << c.pagesPerSheet << " per sheet");
    // Settings gets only 1 or 2 so that the page size fits the orientation; the raw value, such as
    // 7, is put in afterwards.
    JobSettings s = Settings(c.orientation == 1 ? 1 : 2, c.pagesPerSheet);
    s.orientation = c.orientation;
    Start(s);
    Probe::seen.clear();
    DrawEverything();
    std::vector<std::string> expected;
    // With 3 pages per sheet in portrait, for example, "devStretch.portrait" is the only name
    // expected.
    if (c.slot) {
      for (const char* set : {"bitBlt", "output", "text", "dib", "stretch"}) expected.push_back(std::string(set) + "." + c.slot);
    }
    // DevStretchBlt has one renderer per orientation, whatever the layout.
    expected.push_back(c.orientation == 1 ? "devStretch.portrait" : "devStretch.landscape");
    std::vector<std::string> got;
    for (const auto& seen : Probe::seen) got.push_back(seen.renderer);
    EXPECT_EQ(got, expected);
    // The last entry is left out: it is the DevStretchBlt call, whose layout is not checked here.
    for (std::size_t i = 0; i + 1 < Probe::seen.size(); ++i) EXPECT_EQ(Probe::seen[i].layout, c.layout);
    journal_.Abandon();
  }
}

// Structures arrive by value inside the call, while bulk data such as the source bits and the
// character widths is passed on as the caller's own address.
TEST_F(Win98JournalTest, RenderersReceiveTheArgumentsAsCopies) {
  Start(Settings());
  DrawEverything();
  const BitBltCall& b = Probe::bitBlt;
  EXPECT_EQ(b.x, -5);  // sign-extended in its slot, read as signed 32 bits
  EXPECT_EQ(b.y, 30);
  EXPECT_EQ(b.width, 6);
  EXPECT_EQ(b.height, 7);
  EXPECT_EQ(b.rop3, 0x00CC0020u);
  // Optional parts are asserted before they are dereferenced, so a missing one ends the test
  // instead of crashing it.
  ASSERT_TRUE(b.source && b.brush);
  EXPECT_EQ(b.source->width, 8);
  EXPECT_EQ(b.sourceBits, data_.bits.data());
  EXPECT_EQ(std::memcmp(&*b.brush, &data_.brush.copy, sizeof(PhysicalBrushCopy)), 0);  // from its eleventh byte
  EXPECT_EQ(b.band.top, 800);
  EXPECT_EQ(b.drawMode.rop2, 13);

  const OutputCall& o = Probe::output;
  EXPECT_EQ(o.style, 18u);
  EXPECT_EQ(o.count, 2);
  ASSERT_TRUE(o.pen && o.clip);
  EXPECT_EQ(o.pen->carried, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(o.pen->colour, 0x000000FFu);
  EXPECT_EQ(o.clip->right, 400);

  const TextCall& t = Probe::text;
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.cellHeight, 40);
  EXPECT_EQ(t.options, 2u);
  EXPECT_FALSE(t.opaque);
  EXPECT_EQ(t.widths, data_.widths.data());
  EXPECT_EQ(t.clip.left, 10);

  const DibCall& d = Probe::dib;
  EXPECT_EQ(d.firstScan, 2);
  EXPECT_EQ(d.scanCount, 3);
  EXPECT_EQ(d.colourTranslation, 0x1234u);
  // Only the scan lines the call supplied are rows of its image.
  EXPECT_FALSE(d.dib.HasRow(1));
  EXPECT_TRUE(d.dib.HasRow(2) && d.dib.HasRow(4));
  EXPECT_FALSE(d.dib.HasRow(5));
  // StretchDIB names no scan range, so all six rows of the image count as present.
  EXPECT_TRUE(Probe::stretch.dib.HasRow(0) && Probe::stretch.dib.HasRow(5));
  EXPECT_FALSE(Probe::devStretch.brush);

  // Without a clip the text is clipped to the band being rendered.
  EXPECT_EQ(journal_.ExtTextOut(data_.Text(0)), 1u);
  EXPECT_EQ(Probe::text.clip.left, 0);
  EXPECT_EQ(Probe::text.clip.top, 800);
  EXPECT_EQ(Probe::text.clip.right, 2480);
  EXPECT_EQ(Probe::text.clip.bottom, 1600);
}

// The limit is inclusive: with the clip's right edge at 400, text at 400 is recorded and text at
// 401 answers 0 without reaching a renderer.
TEST_F(Win98JournalTest, TextStartingRightOfItsClipIsRefused) {
  Start(Settings());
  ArgSlots at = data_.Text(P(&data_.clip));
  at[0] = I(400);  // the clip's right edge: recorded
  EXPECT_EQ(journal_.ExtTextOut(at), 1u);
  at[0] = I(401);
  EXPECT_EQ(journal_.ExtTextOut(at), 0u);
  EXPECT_EQ(Probe::seen.size(), 1u);
}

// Every case starts from a complete call and loses one argument, so the refusal can only come from
// that slot. A refused call answers 0, unlike a call for which no renderer exists, which answers
// 1.
TEST_F(Win98JournalTest, CallsWithoutWhatTheyNeedAreRefused) {
  Start(Settings());
  struct Case {
    const char* what;
    DWORD (Win98Journal::*call)(const ArgSlots&);
    ArgSlots slots;
    int cleared;  // the slot given as 0
  } cases[] = {
      {"BitBlt without DRAWMODE", &Win98Journal::BitBlt, data_.BitBlt(), 9},
      {"BitBlt without BandWindow", &Win98Journal::BitBlt, data_.BitBlt(), 11},
      {"BitBlt with a source but no bits", &Win98Journal::BitBlt, data_.BitBlt(), 10},
      {"Output without points", &Win98Journal::Output, data_.Output(), 2},
      {"Output without DRAWMODE", &Win98Journal::Output, data_.Output(), 5},
      {"ExtTextOut without FONTINFO", &Win98Journal::ExtTextOut, data_.Text(0), 5},
      {"ExtTextOut without TEXTXFORM", &Win98Journal::ExtTextOut, data_.Text(0), 7},
      {"ExtTextOut without string", &Win98Journal::ExtTextOut, data_.Text(0), 3},
      {"DIBitsToDevice without BITMAPINFO", &Win98Journal::DIBitsToDevice, data_.Dib(), 7},
      {"DIBitsToDevice without clip", &Win98Journal::DIBitsToDevice, data_.Dib(), 4},
      {"StretchDIB without source rectangle", &Win98Journal::StretchDIB, data_.Stretch(), 1},
      {"StretchDIB without bits", &Win98Journal::StretchDIB, data_.Stretch(), 2},
      {"DevStretchBlt without bitmap", &Win98Journal::DevStretchBlt, data_.DevStretch(), 2},
      {"DevStretchBlt without bits", &Win98Journal::DevStretchBlt, data_.DevStretch(), 10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.slots[c.cleared] = 0;
    EXPECT_EQ((journal_.*c.call)(c.slots), 0u);
  }
  ArgSlots negative = data_.Output();
  // Slot 1 is the point count; a negative one is refused even though the points are there.
  negative[1] = I(-1);
  EXPECT_EQ(journal_.Output(negative), 0u);
  // A font file too small for its FONTINFO is no font.
  data_.font[2] = 10;
  EXPECT_EQ(journal_.ExtTextOut(data_.Text(0)), 0u);
  // Checked before the accepted call below, which adds the first entry: none of the refused calls
  // got as far as a renderer.
  EXPECT_TRUE(Probe::seen.empty());
  // What may be missing: the pen, the brush, the clip of Output.
  ArgSlots bare = data_.Output();
  bare[3] = bare[4] = bare[6] = 0;
  EXPECT_EQ(journal_.Output(bare), 1u);
  EXPECT_FALSE(Probe::output.pen || Probe::output.brush || Probe::output.clip);
}

// No StartDoc comes first. The exports still answer 1, so only the empty record and the empty
// queue show that nothing was done.
TEST_F(Win98JournalTest, WithoutADocumentCallsAreAcceptedAndRecordNothing) {
  DrawEverything();
  EXPECT_EQ(journal_.OnePageDump(), 1u);
  EXPECT_EQ(journal_.SetToLandscape(), 1u);
  EXPECT_EQ(journal_.EndDoc(0), 1u);
  EXPECT_TRUE(Probe::seen.empty());
  EXPECT_TRUE(testing::QueuedJobs(kPrinter).empty());
}

// The sheet count is the page count divided by pages per sheet, rounded up: 7 pages at 3 per sheet
// fill two sheets and open a third, giving 3. The sub-page runs from 1 and starts again with each
// sheet.
TEST_F(Win98JournalTest, SheetsAreCountedByPagesPerSheet) {
  struct Case {
    std::uint16_t pagesPerSheet;
    unsigned pages;
    unsigned sheets;
    std::vector<unsigned> subPages;  // of the pages' drawing calls
  } cases[] = {
      {4, 6, 2, {1, 2, 3, 4, 1, 2}},  // the second sheet closed at the end
      {2, 2, 1, {1, 2}},              // nothing left open at the end
      {3, 7, 3, {1, 2, 3, 1, 2, 3, 1}},
      {0, 2, 2, {1, 1}},  // 0 per sheet counts as 1
      {1, 0, 0, {}},
      {6, 1, 1, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pages << " pages, " << c.pagesPerSheet << " per sheet");
    ASSERT_EQ(Start(Settings(1, c.pagesPerSheet)), 1u);
    Probe::seen.clear();
    for (unsigned page = 0; page < c.pages; ++page) {
      // The drawing call comes before the page dump, so it records the sub-page this page is drawn
      // in and not the next one.
      journal_.DevStretchBlt(data_.DevStretch());  // recorded whatever the layout
      EXPECT_EQ(journal_.OnePageDump(), 1u);
    }
    std::vector<unsigned> subPages;
    for (const auto& seen : Probe::seen) subPages.push_back(seen.subPage);
    EXPECT_EQ(subPages, c.subPages);
    EXPECT_EQ(journal_.EndDoc(0), 1u);
    // A document without pages is spooled as well, with a count of 0.
    EXPECT_EQ(Spooled().header.pageCount, c.sheets);
    ClearQueue();
  }
}

// Margins are given in millimetres and kept in dots, cut to whole numbers: at 300 dpi, 1 mm is
// 11.8 dots and becomes 11, and 2, 3 and 4 mm become 23, 35 and 47.
TEST_F(Win98JournalTest, OrientationSwitchesTurnMarginsAndSides) {
  JobSettings s = Settings();
  s.leftMargin = 1, s.topMargin = 2, s.rightMargin = 3, s.bottomMargin = 4;  // millimetres
  Start(s);
  // A reference to the open document's settings, so it shows each switch as it happens. It must
  // not be read after EndDoc, when the journal no longer has a job.
  const JobSettings& now = journal_.job()->settings();
  EXPECT_EQ(journal_.SetToPortrait(), 1u);  // already portrait: nothing
  EXPECT_EQ(now.leftMargin, 11);
  EXPECT_EQ(journal_.SetToLandscape(), 1u);
  EXPECT_EQ(journal_.SetToLandscape(), 1u);  // the second changes nothing
  EXPECT_EQ(now.orientation, 2);
  EXPECT_EQ(now.pageWidth, 3508);
  EXPECT_EQ(now.pageHeight, 2480);
  // left = top, top = right, right = bottom, bottom = left (in dots)
  EXPECT_EQ((std::array<int, 4>{now.leftMargin, now.topMargin, now.rightMargin, now.bottomMargin}),
            (std::array<int, 4>{23, 35, 47, 11}));
  DrawEverything();
  EXPECT_EQ(Probe::seen.front().renderer, "bitBlt.landscape");
  journal_.OnePageDump();
  // The header carries the last orientation, its margins in portrait order;
  // the pages are cut in the portrait frame.
  ASSERT_EQ(journal_.EndDoc(0), 1u);
  const SpoolJobData job = Spooled();
  const JobSettings& h = job.header.settings;
  EXPECT_EQ(h.orientation, 2);
  EXPECT_EQ(h.pageWidth, 3508);
  // Landscape order 23, 35, 47, 11 is turned back: left takes the old bottom (11), top the old
  // left (23), right the old top (35) and bottom the old right (47).
  EXPECT_EQ((std::array<int, 4>{h.leftMargin, h.topMargin, h.rightMargin, h.bottomMargin}),
            (std::array<int, 4>{11, 23, 35, 47}));
  ASSERT_EQ(job.pages.size(), 1u);
  // The band is as wide as the shorter side, although the header gives the page width as 3508. The
  // probes add no records, yet the page read back still has a first band to check.
  EXPECT_EQ(job.pages[0].bands[0].header.width, 2480);

  // And back.
  Start(s);
  journal_.SetToLandscape();
  journal_.SetToPortrait();
  // Taken anew, because the earlier reference belonged to the document that has ended.
  const JobSettings& back = journal_.job()->settings();
  EXPECT_EQ(back.orientation, 1);
  EXPECT_EQ((std::array<int, 5>{back.pageWidth, back.leftMargin, back.topMargin, back.rightMargin, back.bottomMargin}),
            (std::array<int, 5>{2480, 11, 23, 35, 47}));
}

// The end block is optional. Without it the 2 copies from the start stand; with it they become 5,
// while its page width of 1 is ignored.
TEST_F(Win98JournalTest, CopiesComeFromTheEndOfTheDocumentWhenItGivesThem) {
  for (bool block : {false, true}) {
    Start(Settings());
    journal_.OnePageDump();
    JobSettings end{};
    end.copies = 5;
    end.pageWidth = 1;  // nothing but the copies is taken
    ASSERT_EQ(journal_.EndDoc(block ? P(&end) : 0), 1u);
    const SpoolJobData job = Spooled();
    EXPECT_EQ(job.header.settings.copies, block ? 5 : 2);
    EXPECT_EQ(job.header.settings.pageWidth, 2480);
    ClearQueue();
  }
}

// Starting a document removes the unfinished one's job from the queue: there is still one job, but
// with another id. Its page is not carried over either, as the second job counts only its own two.
TEST_F(Win98JournalTest, ANewDocumentAbandonsTheOpenOne) {
  ASSERT_EQ(Start(Settings(), "First"), 1u);
  journal_.OnePageDump();
  ASSERT_EQ(testing::QueuedJobs(kPrinter).size(), 1u);
  const DWORD first = testing::QueuedJobs(kPrinter)[0];
  ASSERT_EQ(Start(Settings(), "Second"), 1u);
  auto ids = testing::QueuedJobs(kPrinter);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], first);
  journal_.OnePageDump();
  journal_.OnePageDump();
  ASSERT_EQ(journal_.EndDoc(0), 1u);
  EXPECT_EQ(Spooled().header.pageCount, 2);
  EXPECT_FALSE(journal_.job());
  // A start without settings still ends the open document.
  Start(Settings(), "Third");
  // The call fails for want of settings, but only after the third document has been dropped, so no
  // job stays open.
  EXPECT_EQ(journal_.StartDoc(Slots({0, P("Fourth")})), 0u);
  EXPECT_FALSE(journal_.job());
  EXPECT_EQ(testing::QueuedJobs(kPrinter).size(), 1u);  // the second, spooled
}

// The two failures differ in what is reported. A job cancelled midway makes EndDoc answer 0, while
// a printer that cannot be opened makes StartDoc answer 0 and the later calls still answer 1.
TEST_F(Win98JournalTest, AFailedSpoolerFailsTheEndAndLeavesNothingQueued) {
  // A job cancelled while it was recorded.
  ASSERT_EQ(Start(Settings()), 1u);
  journal_.OnePageDump();
  HANDLE printer;
  ASSERT_TRUE(OpenPrinterA(kPrinter, &printer, nullptr));
  ASSERT_TRUE(SetJobA(printer, testing::QueuedJobs(kPrinter).at(0), 0, nullptr, JOB_CONTROL_CANCEL));
  ClosePrinter(printer);
  EXPECT_EQ(journal_.EndDoc(0), 0u);
  EXPECT_TRUE(testing::QueuedJobs(kPrinter).empty());
  EXPECT_FALSE(journal_.job());

  // A printer that does not open: the start says so, the document is
  // recorded and ended, and nothing is spooled.
  JobSettings elsewhere = Settings();
  // Ten bytes are the nine letters and the terminating null, which ends the name whatever the
  // field held before.
  std::memcpy(elsewhere.printerName.data(), "Elsewhere", 10);
  EXPECT_EQ(Start(elsewhere), 0u);
  DrawEverything();
  // One entry for each drawing export: the document is open and recording despite the 0 from its
  // start.
  EXPECT_EQ(Probe::seen.size(), 6u);
  EXPECT_EQ(journal_.OnePageDump(), 1u);
  EXPECT_EQ(journal_.EndDoc(0), 1u);
  EXPECT_TRUE(testing::QueuedJobs(kPrinter).empty());
}

TEST_F(Win98JournalTest, TheMarkerFileIsMadeAndKept) {
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, folder);
  ASSERT_GT(n, 0u);
  // GetTempPathA returns the length without the terminating null and ends the path with a
  // backslash, so the file name can be appended directly.
  const std::string marker = std::string(folder, n) + "GDI.dat";
  EXPECT_EQ(journal_.DeviceSelectBitmap(), 1u);
  EXPECT_EQ(machine_.ReadFile(marker), "");
  // Text is put into the file so that a second call that emptied or recreated it would be noticed.
  machine_.WriteFile(marker, "kept");
  EXPECT_EQ(journal_.DeviceSelectBitmap(), 1u);
  EXPECT_EQ(machine_.ReadFile(marker), "kept");
}

}  // namespace
}  // namespace mfp::journal
