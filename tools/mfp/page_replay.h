// Pages of a band spool job drawn as the print monitor draws them before
// colour conversion and halftoning: each band replayed with the monitor's
// band replay and put into its place on the page. Used by mfp replay and by
// the tests that compare what the two printing roads print.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "monitor/band_replay.h"

namespace mfp::cli {

// A page put together from its bands: top-down, 3 bytes a pixel (B G R),
// white where no band reached, and its object tags (monitor::kTextTag ...).
struct ReplayedPage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels, tags;

  // The canvas's rows at its page lines (the page grows to hold them).
  void Take(const monitor::CBandCanvas& canvas);
  const std::uint8_t* At(int x, int y) const { return &pixels[(std::size_t(y) * width + x) * 3]; }
};

// Collects the pages of a stream as the band spool reader hands them over:
// every page, or only page `only` (0-based; the reading can stop after it).
class PageReplay final : public journal::SpoolVisitor {
 public:
  PageReplay(monitor::BandReplayer& replayer, std::optional<unsigned> only = std::nullopt)
      : replayer_(replayer), only_(only) {}
  bool OnBand(unsigned page, journal::SpoolBand&& band) override;
  bool OnPageEnd(unsigned page) override;

  std::map<unsigned, ReplayedPage> pages;  // by page index, as drawn so far
  bool found = false;                      // the page asked for has ended
  bool failed = false;                     // a band could not be drawn
  unsigned pageCount = 0;                  // pages ended so far

 private:
  monitor::BandReplayer& replayer_;
  std::optional<unsigned> only_;
};

// Every page of a whole stream, read as the monitor reads it (malformed
// records left out). Nullopt with the reason when the stream is not a
// whole job or a band cannot be drawn. `scalerFolder` as for
// BandReplayer::Start.
std::optional<std::vector<ReplayedPage>> ReplayAllPages(std::span<const std::uint8_t> stream, std::string* error,
                                                        const std::string& scalerFolder = {});

}  // namespace mfp::cli
