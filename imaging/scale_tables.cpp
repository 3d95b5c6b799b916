// Table builders. Positions and weights are computed in double precision
// from the ratio held as a 32-bit float; downscale weights are stored as
// 32-bit floats (see docs/rounding.md).
#include "imaging/scale_tables.h"

namespace rastil {

// Callers pass a distance, so d must not be negative: the sign is not folded here, and d = -1
// would give -4 instead of 0. Halfway, d = 0.5 gives 0.25 - 0.75 + 1 = 0.5.
double CubicWeight(double d) noexcept {
  if (d == 0.0) return 1.0;
  if (d < 1.0) return ((2.0 * d - 3.0) * d) * d + 1.0;
  return 0.0;
}

ImageOpResult MakeUpscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept {
  if (table == nullptr) return ImageOpResult::NullPointer;
  if (static_cast<double>(t) / static_cast<double>(s) < 1.0) return ImageOpResult::WrongScaleRatio;
  // Filled locally and moved out only on success, so a failed build leaves the caller's table as
  // it was.
  ScaleTable built;
  built.entries_ = PageBuffer::Commit(static_cast<std::size_t>(t) * sizeof(UpscaleTap));
  if (!built.entries_) return ImageOpResult::MemoryAllocateFail;
  const float r = static_cast<float>(t) / static_cast<float>(s);
  auto* taps = built.entries_.As<UpscaleTap>();
  for (std::uint32_t i = 1; i <= t; ++i) {
    // Positions count from 1. For s = 2 and t = 4, x runs 0.5, 1, 1.5, 2, which gives indices -1,
    // 0, 0, 1 and first weights 64, 128, 64, 128.
    double x = static_cast<double>(i) / static_cast<double>(r);
    std::int32_t c = ToInt32(x);
    double d0 = x - c;
    double w0Exact = 128.0 * CubicWeight(d0);
    std::int32_t w0 = RoundHalfUp(w0Exact);
    std::int32_t w1 = 0;
    if (w0Exact != 128.0) {
      w1 = RoundHalfUp(128.0 * CubicWeight(std::fabs(x - (static_cast<double>(c) + 1.0))));
      // The two weights are rounded apart and may miss 128 together. Rescaling w0 and taking w1 as
      // the remainder makes the sum exact, which keeps the kernels' blend within a byte without a
      // clamp.
      if (w0 + w1 != 128) {
        w0 = ToInt32(static_cast<double>(w0) * 128.0 / static_cast<double>(w0 + w1) + 0.5);
        w1 = 128 - w0;
      }
    }
    taps[i - 1] = UpscaleTap{c - 1, static_cast<std::uint8_t>(w0), static_cast<std::uint8_t>(w1)};
  }
  built.kind_ = ScaleTable::Kind::Up;
  built.source_ = s;
  built.target_ = t;
  *table = std::move(built);
  return kOk;
}

ImageOpResult MakeDownscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept {
  if (table == nullptr) return ImageOpResult::NullPointer;
  const float r = static_cast<float>(t) / static_cast<float>(s);
  if (r > 1.0f) return ImageOpResult::WrongScaleRatio;
  // Ratios just below 1 get a wider filter, so a reduction by one sample in
  // ten still smooths.
  double w = 1.0 / static_cast<double>(r);
  if (r > 0.83f && r < 0.95f) w *= 1.2;
  // A closed window of width 2w holds at most floor(2w) + 1 whole positions.
  const std::size_t capacity = static_cast<std::size_t>(ToInt32(std::floor(2.0 * w))) + 1;

  ScaleTable built;
  built.entries_ = PageBuffer::Commit(static_cast<std::size_t>(t) * sizeof(DownscaleTapList));
  if (!built.entries_) return ImageOpResult::MemoryAllocateFail;
  built.taps_ = PageBuffer::Commit(static_cast<std::size_t>(t) * capacity * sizeof(DownscaleTap));
  if (!built.taps_) return ImageOpResult::NullPointer;
  auto* lists = built.entries_.As<DownscaleTapList>();
  auto* store = built.taps_.As<DownscaleTap>();
  // Lists are packed one after the other; each has room for `capacity`.
  DownscaleTap* next = store;
  for (std::uint32_t i = 1; i <= t; ++i) {
    DownscaleTapList& list = lists[i - 1];
    // Points into the block of taps_, so a list is valid only while the table holds that block.
    list.taps = next;
    list.count = 0;
    double c = static_cast<double>(i) / static_cast<double>(r);
    std::int32_t lo = ToInt32(std::ceil(c - w));
    std::int32_t hi = ToInt32(std::floor(c + w));
    // The 64-bit j cannot overflow stepping past hi, and the count test keeps rounding in c - w
    // and c + w from overrunning the list.
    for (std::int64_t j = lo; j <= hi && list.count < capacity; ++j) {
      double weight = CubicWeight(std::fabs(c - static_cast<double>(j)) / w) / w;
      // For s = 4 and t = 2, w is 2 and the first window covers 0 to 4. Both ends weigh 0 and are
      // dropped, leaving indices 0, 1, 2 with weights 0.25, 0.5, 0.25.
      if (weight != 0.0)
        list.taps[list.count++] = DownscaleTap{static_cast<std::int32_t>(j - 1), static_cast<float>(weight)};
    }
    // Scaling the weights to total about 1 keeps flat areas at their value and the kernels' sums
    // within the byte range.
    double sum = 0.0;
    for (std::uint32_t k = 0; k < list.count; ++k) sum += static_cast<double>(list.taps[k].weight);
    if (list.count > 0 && sum != 0.0 && sum != 1.0)
      for (std::uint32_t k = 0; k < list.count; ++k)
        list.taps[k].weight = static_cast<float>(static_cast<double>(list.taps[k].weight) / sum);
    next += list.count;
  }
  built.kind_ = ScaleTable::Kind::Down;
  built.source_ = s;
  built.target_ = t;
  built.halfWidth_ = w;
  built.capacity_ = static_cast<std::uint32_t>(capacity);
  *table = std::move(built);
  return kOk;
}

ImageOpResult MakeScaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept {
  if (table == nullptr) return ImageOpResult::NullPointer;
  // Equal sizes leave kind None, so up() and down() return nullptr and Fits() is false even for
  // this geometry.
  if (s == t) {
    table->Release();
    return kOk;
  }
  return t > s ? MakeUpscaleTable(table, s, t) : MakeDownscaleTable(table, s, t);
}

}  // namespace rastil
