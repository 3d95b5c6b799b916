// libFuzzer over the band spool reader: any bytes, read whole and in pieces.
// Besides the sanitizers it checks that both readings agree, that a stream
// the reader accepts is written again byte for byte from what it reported,
// and that every accepted payload decodes within its record. The same input
// is also decoded as a single payload (its first two bytes the type), so
// that mutations reach the payload checks without a valid frame around them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "journal/band_spool.h"

namespace {

using namespace mfp::journal;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Every view of a decoded payload lies inside its data.
void CheckView(const RecordView& view, std::span<const std::uint8_t> data) {
  if (const auto* r = std::get_if<OutputRecordView>(&view)) {
    Check(Within(r->geometry, data));
    std::size_t n = r->Points().size() + r->Segments().size();
    for (const ScanView& scan : r->Scans()) {
      Check(Within(scan.values, data));
      n += scan.count();
    }
    (void)n;
  } else if (const auto* b = std::get_if<BitBltView>(&view)) {
    Check(Within(b->image, data) && Within(b->spare, data));
  } else if (const auto* d = std::get_if<DibImageView>(&view)) {
    Check(Within(d->rows, data) && Within(d->spare, data));
    Check(d->rows.size() == std::size_t{d->rowBytes} * d->header.height);
  } else if (const auto* s = std::get_if<StretchDibView>(&view)) {
    Check(Within(s->rows, data) && Within(s->neighbour, data) && s->neighbour.size() == s->rowBytes);
  } else if (const auto* t = std::get_if<TextRecordView>(&view)) {
    Check(t->glyphs.size() == static_cast<std::size_t>(std::int32_t{t->header.count}));
    for (const GlyphView& g : t->glyphs) {
      Check(Within(g.bitmap, data) && g.bitmap.size() == std::size_t{g.rows} * g.rowBytes);
    }
  } else if (const auto* i = std::get_if<ImageRecordView>(&view)) {
    Check(Within(i->rows, data) && i->rows.size() == std::size_t{i->rowBytes} * i->rowCount);
  } else if (const auto* f = std::get_if<BrushFillView>(&view)) {
    Check(Within(f->brushData, data) && Within(f->patternRows, data));
  } else if (const auto* p = std::get_if<PolylineRecordView>(&view)) {
    Check(Within(p->points, data) && p->Points().size() == p->header.count);
  } else if (const auto* a = std::get_if<AreaFillView>(&view)) {
    Check(Within(a->brushData, data) && Within(a->points, data) && a->Points().size() == a->header.count);
  } else if (const auto* g = std::get_if<GlyphsView>(&view)) {
    Check(g->glyphs.size() == g->header.count);
    for (const GlyphPixelsView& glyph : g->glyphs) Check(Within(glyph.pixels, data));
  }
}

// The outcome of one reading, as text that two readings must share.
struct Outcome : SpoolVisitor {
  std::string events;
  bool OnHeader(const JobHeader& h) override {
    events += "H" + std::to_string(h.pageCount);
    return true;
  }
  bool OnPageStart(unsigned page, std::uint16_t bands) override {
    events += " P" + std::to_string(page) + "/" + std::to_string(bands);
    return true;
  }
  bool OnBand(unsigned, SpoolBand&& band) override {
    events += " B" + std::to_string(band.header.top) + "/" + std::to_string(band.bytes.size());
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> input(bytes, size);

  SpoolJobData job;
  SpoolError error;
  const bool ok = ReadBandSpoolJob(input, &job, &error);
  Check(ok == (error.code == SpoolErrorCode::kNone));
  Check(ok || !error.message.empty());

  // In pieces whose sizes come from the input itself.
  Outcome whole, pieces;
  BandSpoolReader wholeReader(whole), pieceReader(pieces);
  bool wholeOk = wholeReader.Feed(input) && wholeReader.Finish();
  bool pieceOk = true;
  for (std::size_t at = 0, i = 0; at < size && pieceOk; ++i) {
    std::size_t n = std::min<std::size_t>(1 + bytes[i % size] % 37, size - at);
    pieceOk = pieceReader.Feed(input.subspan(at, n));
    at += n;
  }
  pieceOk = pieceOk && pieceReader.Finish();
  Check(wholeOk == ok && pieceOk == ok);
  Check(whole.events == pieces.events);
  Check(wholeReader.error().code == pieceReader.error().code);
  Check(wholeReader.error().offset == pieceReader.error().offset);

  if (ok) {
    MemorySink sink;
    WriteJobHeader(sink, job.header);
    for (const SpoolPage& page : job.pages) {
      sink.WriteRecord(LeU16(static_cast<std::uint16_t>(page.bands.size())));
      for (const SpoolBand& band : page.bands) {
        sink.WriteRecord(band.header);
        sink.Write(band.bytes);
        for (const SpoolRecord& record : band.records) {
          RecordView view;
          Check(DecodeRecord(record.type, record.data, &view, nullptr));
          CheckView(view, record.data);
        }
      }
    }
    Check(sink.bytes().size() == size && std::memcmp(sink.bytes().data(), bytes, size) == 0);
    std::string text;
    Check(DumpBandSpoolJob(input, &text));
  }

  if (size >= 2) {
    const std::uint16_t type = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    RecordView view;
    std::string problem;
    if (DecodeRecord(type, input.subspan(2), &view, &problem)) {
      CheckView(view, input.subspan(2));
    } else {
      Check(!problem.empty());
    }
  }
  return 0;
}
