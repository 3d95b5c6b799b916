// libFuzzer over the colour table file checks: the input's last five bytes
// are the selectors (colour mode, media, colour selector, resolution class,
// object tag) and the rest is the file. Whatever the checks accept, the
// lookup and the located table must lie inside the file, and a conversion
// through the found table must stay inside its planes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "color/huetone.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < huetone::kJobSelectorCount) return 0;
  const std::size_t fileSize = size - huetone::kJobSelectorCount;
  // A copy of exactly the file's length, so that any read past it shows.
  std::vector<std::uint8_t> file(bytes, bytes + fileSize);
  std::array<std::int32_t, huetone::kJobSelectorCount> selectors{};
  for (std::size_t i = 0; i < selectors.size(); ++i) selectors[i] = static_cast<std::int8_t>(bytes[fileSize + i]) % 8;

  const huetone::TableStatus checked = huetone::CheckColorTableFile(file);
  const std::uint8_t* table = nullptr;
  huetone::TableEntry entry;
  const huetone::TableStatus found = huetone::FindColorTable(file, selectors, &table, &entry);
  if (checked != huetone::TableStatus::kFound) {
    Check(found == checked && table == nullptr);
    return 0;
  }
  std::int32_t offset = -1, tableSize = -1;
  const std::uint8_t looked =
      lxColorGetTable2(file.data() + 4, &offset, &tableSize, selectors.data(), huetone::kJobSelectorCount);
  Check(looked <= 2);
  if (looked != 0) {
    Check(offset == -1 && tableSize == -1 && table == nullptr);
    return 0;
  }
  Check(offset == entry.offset && tableSize == entry.size);
  if (found != huetone::TableStatus::kFound) return 0;
  const std::int32_t mode = selectors[0];
  const std::size_t need = huetone::TableSizeForMode(mode);
  Check(table >= file.data() && table + need <= file.data() + file.size());

  // One row through the table; planes exactly as large as the mode writes.
  constexpr std::int32_t kPixels = 64;
  const std::uint8_t* tables[3] = {table, table, table};
  ColorPageContext* context = lxColorStartPage(mode, tables, 10, -10, 25, 3, -3, 0, kPixels);
  Check(context != nullptr);
  std::vector<std::uint8_t> pixels(4 * kPixels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + bytes[i % size]);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] %= 3;
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(huetone::kPlaneCount[mode]) * kPixels);
  lxColorConvert(context, pixels.data(), 0, 0, 0, planes.data(), 0, kPixels);
  lxColorEndPage(context);
  return 0;
}
