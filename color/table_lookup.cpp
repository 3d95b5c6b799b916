// The two table lookups: by the directory of a colour table file, and in
// the fixed concatenated layout.
#include "color/huetone.h"

using huetone::ColorGrid;
using huetone::FixedLayout;
using huetone::TableDirectory;
using huetone::TableEntry;
using huetone::TableStatus;

MFP_EXPORT std::uint8_t WINAPI lxColorGetTable2(const std::uint8_t* directory, std::int32_t* offsetOut,
                                                std::int32_t* sizeOut, const std::int32_t* selectors,
                                                std::int32_t count) {
  TableEntry entry;
  const TableStatus status = TableDirectory(directory).Find(selectors, count, &entry);
  if (status == TableStatus::kFound) {
    *offsetOut = entry.offset;
    *sizeOut = entry.size;
  }
  return static_cast<std::uint8_t>(status);
}

namespace {

bool InRange(std::int32_t value, std::int32_t limit) { return value >= 0 && value < limit; }

// Media 2 has three blocks of its own, chosen by the quad selector; block 2
// itself is never used.
std::int32_t FixedBlock(std::int32_t media, std::int32_t quadSelector) {
  if (media != 2) return media;
  if (quadSelector <= 1) return 6;
  return quadSelector == 2 ? 7 : 8;
}

}  // namespace

MFP_EXPORT std::uint8_t WINAPI lxColorGetTable(std::int32_t* offsetOut, std::int32_t* sizeOut, std::int32_t media,
                                               std::int32_t colorMode, std::int32_t pairSelector,
                                               std::int32_t quadSelector, std::int32_t objectTag) {
  if (!InRange(quadSelector, 4) || !InRange(colorMode, 4) || !InRange(media, 6) || !InRange(pairSelector, 2) ||
      !InRange(objectTag, 3)) {
    return 0;
  }
  if (colorMode == 0) {
    *offsetOut = static_cast<std::int32_t>(huetone::kMonoTableSize) * media;
    *sizeOut = static_cast<std::int32_t>(huetone::kMonoTableSize);
    return 1;
  }
  // Tags 1 and 2 share a slot.
  const std::int32_t slot = 2 * pairSelector + (objectTag != 0 ? 1 : 0);
  const std::int32_t table = 4 * FixedBlock(media, quadSelector) + slot;
  const bool sixInks = colorMode == 3;
  const auto size = static_cast<std::int32_t>(ColorGrid::Size(sixInks ? 6 : 4));
  *offsetOut = (sixInks ? FixedLayout::kSixPlaneStart : FixedLayout::kFourPlaneStart) + size * table;
  *sizeOut = size;
  return 1;
}
