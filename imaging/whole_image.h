// Internals shared by the whole-image operations (auto crop and skew, screen
// and colour analysis, film frames): per-call work arrays and search windows.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "imaging/common.h"
#include "platform/machine/control.h"

namespace rastil {

// A work array that lives for one call. Allocation failures (including those
// a test injects through the platform) leave it empty, so the caller can end
// the call with its "nothing found" result instead of going on without it.
template <class T>
class WorkArray {
 public:
  WorkArray() noexcept = default;
  // zeroed: value-initialised elements; otherwise their content is unset.
  static WorkArray Make(std::size_t count, bool zeroed = false) noexcept {
    WorkArray a;
    if (!mfp::platform::AllocationAllowed()) return a;
    std::size_t n = count == 0 ? 1 : count;
    a.data_.reset(zeroed ? new (std::nothrow) T[n]() : new (std::nothrow) T[n]);
    a.size_ = a.data_ ? count : 0;
    return a;
  }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  T* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// A search window in image coordinates: left and top, width and height.
struct Window {
  DWORD left = 0;
  DWORD top = 0;
  DWORD width = 0;
  DWORD height = 0;
  bool empty() const noexcept { return width == 0 || height == 0; }
};

// The caller's window put in order by swapping left with right and top with
// bottom where they are reversed as unsigned numbers (NULL: the whole image).
// Returns the ordered left, top, right and bottom, not clipped.
inline ImageRegion OrderedRegion(const ImageRegion* r, DWORD imageWidth, DWORD imageHeight) noexcept {
  if (r == nullptr) return ImageRegion{0, 0, static_cast<LONG>(imageWidth - 1), static_cast<LONG>(imageHeight - 1)};
  auto l = static_cast<DWORD>(r->left), t = static_cast<DWORD>(r->top);
  auto rt = static_cast<DWORD>(r->right), b = static_cast<DWORD>(r->bottom);
  if (l > rt) std::swap(l, rt);
  if (t > b) std::swap(t, b);
  return ImageRegion{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(rt), static_cast<LONG>(b)};
}

// An ordered region clipped to the image: columns and rows past the image's
// right and bottom edges are dropped (a window that starts beyond them is
// empty), so no operation reads outside the image.
inline Window ClipToImage(const ImageRegion& ordered, DWORD imageWidth, DWORD imageHeight) noexcept {
  Window w;
  auto l = static_cast<DWORD>(ordered.left), t = static_cast<DWORD>(ordered.top);
  auto r = static_cast<DWORD>(ordered.right), b = static_cast<DWORD>(ordered.bottom);
  if (imageWidth == 0 || imageHeight == 0 || l >= imageWidth || t >= imageHeight) return w;
  if (r >= imageWidth) r = imageWidth - 1;
  if (b >= imageHeight) b = imageHeight - 1;
  w.left = l;
  w.top = t;
  w.width = r - l + 1;
  w.height = b - t + 1;
  return w;
}

// Rows of a whole image in processing order (row y of a bottom-up image is
// memory row height - 1 - y).
struct ImageRows {
  const BYTE* base;
  std::size_t bpl;
  DWORD height;
  bool bottomUp;
  const BYTE* Row(DWORD y) const noexcept {
    return base + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * bpl;
  }
};

}  // namespace rastil
