// Band buffers of a job: per plane a circular buffer of rows in blocks below
// 10,000,000 bytes, the per-row tables, and the swath, split and compression
// buffers. They are made at the job start and again at a page start whose
// print mode, planes or row width changed.
#include "printcmd/page_engine.h"
#include "printcmd/swath_columns.h"

namespace mfp::vemodpp {

namespace {

constexpr std::array<std::uint32_t, kMaxPlanes> kBandRows = {257, 165, 73, 257, 165, 73};
constexpr std::uint32_t kBlockLimit = 9999999;  // bytes per band block, so no block reaches 10,000,000
constexpr std::uint32_t kTableRows = 257;       // per-row tables, times verticalMultiplier

struct Multipliers {
  std::uint16_t vertical;
  std::uint16_t horizontal;
};

Multipliers MultipliersOf(std::uint8_t printMode) {
  switch (printMode) {
    case 1: return {1, 1};
    case 3: return {1, 4};
    case 4: return {2, 4};
    case 5: return {2, 8};
    default: return {1, 2};
  }
}

bool AllocPlane(PlaneBand& band, std::uint32_t rows, std::uint16_t rowBytes, std::uint32_t rowsPerBlock) {
  band.rows = rows;
  band.rowBytes = rowBytes;
  band.rowsPerBlock = rowsPerBlock;
  band.blockCount = (rows + rowsPerBlock - 1) / rowsPerBlock;
  band.blocks = AllocZeroed<std::unique_ptr<std::uint8_t[]>>(band.blockCount);
  if (!band.blocks) return false;
  for (std::uint32_t b = 0; b < band.blockCount; ++b) {
    const std::uint32_t blockRows = std::min(rowsPerBlock, rows - b * rowsPerBlock);
    band.blocks[b] = AllocZeroed<std::uint8_t>(std::size_t{blockRows} * rowBytes);
    if (!band.blocks[b]) return false;
  }
  band.dirtyFirst = AllocZeroed<std::uint16_t>(rows);
  band.dirtyEnd = AllocZeroed<std::uint16_t>(rows);
  return band.dirtyFirst && band.dirtyEnd;
}

bool AllocTables(PlaneRowTables& tables, std::uint32_t rows) {
  tables.firstByte = AllocZeroed<std::uint16_t>(rows);
  tables.endByte = AllocZeroed<std::uint16_t>(rows);
  tables.passCounter = AllocZeroed<std::uint16_t>(rows);
  tables.passState = AllocZeroed<std::uint8_t>(rows);
  if (!tables.firstByte || !tables.endByte || !tables.passCounter || !tables.passState) return false;
  std::fill_n(tables.passState.get(), rows, kDone);
  return true;
}

}  // namespace

void FCEnablePlanes(FCPageState& page) {
  page.planeEnabled.fill(0);
  for (int p = 0; p < page.planes && p < kMaxPlanes; ++p) page.planeEnabled[p] = 1;
  page.activePlanes = 0;
  for (auto e : page.planeEnabled) page.activePlanes = static_cast<std::uint8_t>(page.activePlanes + e);
}

void FCResetPlaneFlags(FCPageState& page) {
  for (int p = 0; p < kMaxPlanes; ++p) page.planeSets[p] = page.planeEnabled[p] ? 1 : 0;
}

void FCFreeBandBuffers(FCPageState& page) {
  FCPageEngine& e = *page.engine;
  for (auto& band : e.bands) band = PlaneBand{};
  for (auto& tables : e.tables) tables = PlaneRowTables{};
  e.swath.reset();
  e.split.reset();
  e.compressed.reset();
  e.swathCapacity = 0;
  e.swathBytes = 0;
}

bool FCAllocBandBuffers(FCJobContext& context, FCPageState& page) {
  // A width of 0 would leave no row to divide the blocks by.
  if (context.rowWidth == 0 || context.rowWidth % 16 != 0) return false;
  FCPageEngine& e = *page.engine;
  page.allocatedPlanes = page.planes;
  page.allocatedMode = page.printMode;
  page.allocatedVariant = page.planeVariant;
  page.allocatedWidth = context.rowWidth;

  const Multipliers m = MultipliersOf(page.printMode);
  page.verticalMultiplier = m.vertical;
  page.horizontalMultiplier = m.horizontal;
  page.swathBufferSize = page.printMode == 5 ? 156496 : m.horizontal * 78208u + 80u;
  page.rowWords = static_cast<std::uint16_t>(context.rowWidth / 16 * m.horizontal);
  page.rowBytes = static_cast<std::uint16_t>(page.rowWords * 2);
  page.rowsPerBlock = kBlockLimit / page.rowBytes;
  for (int p = 0; p < kMaxPlanes; ++p) page.bandRows[p] = kBandRows[p] * m.vertical;

  bool ok = true;
  for (int p = 0; p < kMaxPlanes && ok; ++p) {
    if (!page.planeEnabled[p]) continue;
    ok = AllocPlane(e.bands[p], page.bandRows[p], page.rowBytes, page.rowsPerBlock);
  }

  // Every column a swath can have, padding included, at the widest column of
  // 26 bytes: the swath never outgrows its buffer, whatever the row width.
  e.swathCapacity = page.rowBytes * 8u + m.horizontal * 8u;
  e.swathBytes = std::size_t{e.swathCapacity} * SwathColumnCode::kMaxColumnBytes;
  if (ok) ok = (e.swath = AllocZeroed<std::uint8_t>(e.swathBytes)) != nullptr;
  if (ok) ok = (e.split = AllocZeroed<std::uint8_t>(e.swathBytes)) != nullptr;
  if (ok) ok = (e.compressed = AllocZeroed<std::uint8_t>(e.swathBytes)) != nullptr;

  FCBuildPopCountTable(page.popCount);

  e.tableRows = kTableRows * m.vertical;
  for (int p = 0; p < kMaxPlanes && ok; ++p)
    if (page.planeEnabled[p]) ok = AllocTables(e.tables[p], e.tableRows);

  if (!ok) FCFreeBandBuffers(page);
  return ok;
}

}  // namespace mfp::vemodpp
