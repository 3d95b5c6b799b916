// Putting replayed bands together into pages.
#include "tools/mfp/page_replay.h"

#include <algorithm>

namespace mfp::cli {

// The page only grows, and later bands overwrite earlier ones where they overlap. The copying
// relies on topLine() + height() not passing bottomLine().
void ReplayedPage::Take(const monitor::CBandCanvas& canvas) {
  const int bottom = canvas.bottomLine();
  if (canvas.width() > width || bottom > height) {
    const int w = std::max(width, canvas.width()), h = std::max(height, bottom);
    if (w == width) {
      // Rows added below the page's: the rows so far stay where they are
      // (and the vectors grow by more than a band at a time).
      pixels.resize(std::size_t(w) * h * 3, 0xFF);
      tags.resize(std::size_t(w) * h, 0);
    } else {
      // A wider page changes where each row starts, so the rows are moved one by one: from width
      // 100 to 120, row 1 goes from byte 300 to byte 360.
      std::vector<std::uint8_t> grown(std::size_t(w) * h * 3, 0xFF), grownTags(std::size_t(w) * h, 0);
      for (int r = 0; r < height; ++r) {
        std::copy_n(&pixels[std::size_t(r) * width * 3], width * 3, &grown[std::size_t(r) * w * 3]);
        std::copy_n(&tags[std::size_t(r) * width], width, &grownTags[std::size_t(r) * w]);
      }
      pixels.swap(grown), tags.swap(grownTags);
    }
    width = w, height = h;
  }
  // A canvas without bits has still enlarged the page, leaving its lines white.
  if (!canvas.bits()) return;
  for (int r = 0; r < canvas.height(); ++r) {
    // The bits are stored bottom row first with a stride, the tags top row first without padding;
    // of 3 rows, r = 0 reads bits row 2.
    const std::uint8_t* row = canvas.bits() + std::size_t(canvas.height() - 1 - r) * canvas.stride();
    const std::size_t line = std::size_t(canvas.topLine() + r);
    std::copy_n(row, canvas.width() * 3, &pixels[line * width * 3]);
    std::copy_n(&canvas.tags()[std::size_t(r) * canvas.width()], canvas.width(), &tags[line * width]);
  }
}

bool PageReplay::OnBand(unsigned page, journal::SpoolBand&& band) {
  if (only_ && page != *only_) return true;
  monitor::BandRef ref;
  ref.page = page;
  ref.band = &band;
  if (!replayer_.Render(ref)) {
    failed = true;
    return false;
  }
  // The canvas must be copied before Free(0) gives it back.
  pages[page].Take(*replayer_.Canvas(0));
  replayer_.Free(0);
  return true;
}

bool PageReplay::OnPageEnd(unsigned page) {
  pageCount = std::max(pageCount, page + 1);
  if (!only_) return true;
  if (page == *only_) found = true;
  // Returning false at the wanted page is no error; `found` tells that stop from a failure.
  return page < *only_;  // nothing after the page is needed
}

std::optional<std::vector<ReplayedPage>> ReplayAllPages(std::span<const std::uint8_t> stream, std::string* error,
                                                        const std::string& scalerFolder) {
  monitor::BandReplayer replayer;
  replayer.Start(scalerFolder);
  PageReplay visitor(replayer);
  journal::BandSpoolReader reader(visitor);
  reader.CheckPayloads(false);
  const bool ok = reader.Feed(stream) && reader.Finish();
  // Tested before `ok`, so that a failed band is reported as such and not with the reader's
  // message.
  if (visitor.failed) {
    *error = "no memory for a band";
    return std::nullopt;
  }
  if (!ok) {
    *error = reader.error().message;
    return std::nullopt;
  }
  // A page that ended without any band stays empty with size 0, and bands of a page that never
  // ended are dropped.
  std::vector<ReplayedPage> pages(visitor.pageCount);
  for (auto& [index, page] : visitor.pages) {
    if (index < pages.size()) pages[index] = std::move(page);
  }
  return pages;
}

}  // namespace mfp::cli
