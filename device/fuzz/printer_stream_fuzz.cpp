// libFuzzer over the simulated printer: the input's first byte picks the
// cartridges and alignment, the rest is a printer command stream, fed whole
// and in pieces whose sizes come from the input. Both readings must agree
// on the report, and the report and the checks must hold for any stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "device/printed_page.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

mfp::device::PrinterSetup SetupOf(std::uint8_t choice) {
  constexpr int kPlanes[] = {1, 3, 4, 6};
  mfp::device::PrinterSetup setup;
  setup.planes = kPlanes[choice & 3];
  setup.alignB = static_cast<std::uint8_t>(4 + (choice >> 2) % 9);
  if (choice & 0x40) setup.paperCode = static_cast<std::uint8_t>(choice % 29);
  setup.parser.checkCarriage = (choice & 0x80) == 0;
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const mfp::device::PrinterSetup setup = SetupOf(bytes[0]);
  const std::span<const std::uint8_t> stream(bytes + 1, size - 1);

  mfp::device::SimulatedPrinter whole(setup), pieces(setup);
  const bool wholeOk = whole.Feed(stream) && whole.Finish();
  bool pieceOk = true;
  for (std::size_t at = 0, i = 0; at < stream.size() && pieceOk; ++i) {
    const std::size_t n = std::min<std::size_t>(1 + stream[i % stream.size()] % 61, stream.size() - at);
    pieceOk = pieces.Feed(stream.subspan(at, n));
    at += n;
  }
  pieceOk = pieceOk && pieces.Finish();
  Check(wholeOk == pieceOk);
  Check(whole.Report() == pieces.Report());
  Check(whole.pages().size() == pieces.pages().size());
  for (const auto& page : whole.pages()) {
    Check(page.planes.size() == page.inks.size());
    for (const auto& plane : page.planes) Check(plane.width() <= mfp::device::DotPlane::kMaxX);
  }
  Check(!wholeOk || whole.ok() || !whole.Problems().empty());
  return 0;
}
