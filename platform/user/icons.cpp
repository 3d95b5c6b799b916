// Icons and cursors: the module's icon resources (pixel art, see
// platform/module/resource.h) and the standard icons, drawn here; bitmap files
// through LoadImage.
#include <cmath>
#include <map>
#include <unordered_map>

#include "platform/gdi/gdi.h"
#include "platform/kernel/files.h"
#include "platform/module/modules.h"
#include "platform/module/resource.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// Turns icon ids into pixel images behind handles, reads bitmap files and hands out plain cursor
// handles. LoadIconImpl first looks in the table's cache; on a miss it draws a standard icon or
// unpacks a module template, stores the image through Add and records the handle. IconPixels later
// maps a handle back to its pixels. The table is shared by all threads and is read or changed only
// under UserLock. Pixels are 32-bit ARGB, row by row from the top, and 0 means transparent.
struct IconTable {
  std::unordered_map<std::uint32_t, std::shared_ptr<const IconImage>> icons;
  std::map<std::pair<std::uint32_t, UINT>, HICON> loaded;  // (module, id): one handle each, as the original shares them
  std::uint32_t next = 0x00020000;
};

IconTable& Icons() {
  // The table is allocated once and never freed, so it stays usable while other statics are
  // destroyed at exit.
  static auto* table = new IconTable;
  return *table;
}

// Takes the lock itself and gives out a fresh handle value, stepping by 4 from 0x00020000: the
// first icon is 0x00020000, the second 0x00020004. Values are not reused after an icon is erased.
HICON Add(std::shared_ptr<const IconImage> image) {
  Guard lock(UserLock());
  auto& t = Icons();
  HICON h(t.next);
  t.next += 4;
  t.icons[h.value] = std::move(image);
  return h;
}

// COLORREF keeps red in its low byte, while pixels keep it in bits 16 to 23, so the channels are
// swapped and alpha is set to opaque. Pure red, 0x000000FF, becomes 0xFFFF0000.
std::uint32_t Argb(COLORREF c) {
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

std::shared_ptr<const IconImage> FromTemplate(const res::IconTemplate& t) {
  auto image = std::make_shared<IconImage>();
  image->width = t.width;
  image->height = t.height;
  // Everything starts transparent, so a pixel whose key is not in the palette stays transparent.
  image->pixels.assign(static_cast<std::size_t>(t.width * t.height), 0);
  // A zero in the template's pixels ends the picture early; the rest of the image stays
  // transparent.
  for (int i = 0; i < t.width * t.height && t.pixels[i]; ++i) {
    for (std::size_t k = 0; k < t.paletteSize; ++k) {
      // The search does not stop at a match, so if a key occurs twice the later palette entry
      // wins.
      if (t.palette[k].key == t.pixels[i]) image->pixels[static_cast<std::size_t>(i)] = Argb(t.palette[k].colour);
    }
  }
  return image;
}

// The standard icons: a white window for the application, and round or
// triangular signs for the message kinds.
std::shared_ptr<const IconImage> Standard(UINT id) {
  auto image = std::make_shared<IconImage>();
  image->width = image->height = 32;
  image->pixels.assign(32 * 32, 0);
  // Coordinates are not checked, so each shape below has to stay within 0 to 31.
  auto put = [&](int x, int y, std::uint32_t c) { image->pixels[static_cast<std::size_t>(y * 32 + x)] = c; };
  constexpr std::uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u,
                          kYellow = 0xFFFFFF00u, kNavy = 0xFF000080u;
  if (id == 32512) {
    for (int y = 4; y < 28; ++y) {
      for (int x = 2; x < 30; ++x) {
        // The window covers columns 2 to 29 and rows 4 to 27, with a one-pixel black border; rows
        // 5 to 8 inside it form the navy title bar.
        bool edge = x == 2 || x == 29 || y == 4 || y == 27;
        put(x, y, edge ? kBlack : y < 9 ? kNavy : kWhite);
      }
    }
    return image;
  }
  std::uint32_t fill = id == 32513 ? kRed : id == 32515 ? kYellow : kBlue;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      bool inside;
      if (id == 32515) {
        // The triangle widens by one pixel on each side every two rows: row 2 has only column 16,
        // row 29 has columns 3 to 29.
        inside = y >= 2 && y <= 29 && std::abs(x - 16) * 2 <= (y - 2);
      } else {
        // With 32 pixels the middle lies between pixels 15 and 16, so measuring from 15.5 keeps
        // the disc symmetric; rows 15 and 16 reach from column 2 to 29.
        double dx = x - 15.5, dy = y - 15.5;
        inside = dx * dx + dy * dy <= 14.5 * 14.5;
      }
      if (inside) put(x, y, fill);
    }
  }
  // The sign's mark: a cross, a question mark, an exclamation mark, an i.
  std::uint32_t mark = id == 32515 ? kBlack : kWhite;
  for (int k = 0; k < 14; ++k) {
    if (id == 32513) {
      for (int t = 0; t < 3; ++t) {
        // t / 2 gives 0, 0, 1, so each diagonal is two pixels wide. The strokes run over rows 9 to
        // 22 and columns 8 to 23.
        put(9 + k + t / 2, 9 + k, mark);
        put(22 - k - t / 2, 9 + k, mark);
      }
    } else if (id == 32514) {
      if (k < 4) {
        // k / 2 makes the top bar two rows high, rows 7 and 8. The right side then runs down rows
        // 9 to 15 and gains a second column from row 12 on.
        for (int x = 11; x < 21; ++x) put(x, 7 + k / 2, mark);
      }
      put(19 + (k < 6 ? 1 : 0), 9 + k / 2, mark);
      put(20, 9 + k / 2, mark);
    }
  }
  if (id == 32515 || id == 32516) {
    // The two marks mirror each other: the exclamation mark has its bar at rows 10 to 23 and its
    // dot below, at 26 to 28; the i has its dot above, at 8 to 10, and its bar at 14 to 23.
    int top = id == 32515 ? 10 : 14, bottom = 24;
    for (int y = top; y < bottom; ++y) {
      for (int x = 15; x < 18; ++x) put(x, y, mark);
    }
    int dot = id == 32515 ? 26 : 8;
    for (int y = dot; y < dot + 3; ++y) {
      for (int x = 15; x < 18; ++x) put(x, y, mark);
    }
  } else if (id == 32514) {
    for (int y = 14; y < 21; ++y) {
      for (int x = 15; x < 18; ++x) put(x, y, mark);
    }
    for (int y = 23; y < 26; ++y) {
      for (int x = 15; x < 18; ++x) put(x, y, mark);
    }
  }
  return image;
}

// Only integer ids are accepted; a null or string name fails as not found. Loading the same id
// from the same module again returns the same handle.
template <class C>
HICON LoadIconImpl(HINSTANCE instance, const C* name) {
  if (!name || !IS_INTRESOURCE(name)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HICON{});
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  {
    // The lock covers only the lookup and is released before the image is built.
    Guard lock(UserLock());
    auto it = Icons().loaded.find({instance.value, id});
    if (it != Icons().loaded.end()) return it->second;
  }
  std::shared_ptr<const IconImage> image;
  // Ids 32512 to 32517 without an instance are the standard icons. 32517 draws the same window as
  // 32512 but is cached under its own id, so its handle differs.
  if (!instance && id >= 32512 && id <= 32517) {
    image = Standard(id == 32517 ? 32512 : id);
  } else {
    ModuleState* state = StateOfModule(instance);
    for (res::ResourceNode* n = state ? state->resources : nullptr; n; n = n->next) {
      if (n->kind == res::ResourceKind::Icon && n->id == id) {
        image = FromTemplate(*static_cast<const res::IconTemplate*>(n->data));
        break;
      }
    }
  }
  if (!image) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HICON{});
  HICON h = Add(std::move(image));
  Guard lock(UserLock());
  Icons().loaded[{instance.value, id}] = h;
  return h;
}

}  // namespace

// The returned pointer shares ownership, so a painter can go on using the pixels after the handle
// is destroyed. An unknown handle gives null.
std::shared_ptr<const IconImage> IconPixels(HICON icon) {
  Guard lock(UserLock());
  auto it = Icons().icons.find(icon.value);
  return it == Icons().icons.end() ? nullptr : it->second;
}

// A bitmap file is read whole before it is parsed; none that a dialog shows
// comes near this.
constexpr std::size_t kMaxBitmapFileBytes = 256u << 20;

HGDIOBJ LoadImageImpl(std::u16string_view name, UINT type, UINT flags) {
  // Only bitmaps from files are supported; other types, and bitmaps from resources, fail here
  // before any file is touched.
  if (type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE)) return Fail(ERROR_NOT_SUPPORTED, HGDIOBJ{});
  std::string bytes;
  DWORD error = 0;
  if (!ReadWholeFile(name, &bytes, &error, kMaxBitmapFileBytes)) return Fail(error, HGDIOBJ{});
  // The span only views the buffer, so bytes has to live until the parser returns.
  HBITMAP bitmap = mfp::gdi::LoadBmp(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return bitmap ? HGDIOBJ(bitmap) : Fail(ERROR_INVALID_DATA, HGDIOBJ{});
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE i, LPCSTR n) { return LoadIconImpl(i, n); }
HICON WINAPI LoadIconW(HINSTANCE i, LPCWSTR n) { return LoadIconImpl(i, n); }

// The instance and the wanted size are ignored, and an integer resource id is refused because only
// a file name can be loaded.
HGDIOBJ WINAPI LoadImageA(HINSTANCE, LPCSTR name, UINT type, int, int, UINT flags) {
  if (!name || IS_INTRESOURCE(name)) return Fail(ERROR_NOT_SUPPORTED, HGDIOBJ{});
  return LoadImageImpl(AnsiToUtf16(name), type, flags);
}
HGDIOBJ WINAPI LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int, int, UINT flags) {
  if (!name || IS_INTRESOURCE(name)) return Fail(ERROR_NOT_SUPPORTED, HGDIOBJ{});
  return LoadImageImpl(name, type, flags);
}

BOOL WINAPI DestroyIcon(HICON icon) {
  Guard lock(UserLock());
  // The cache is keyed by module and id, so the handle has to be looked for among its values. This
  // check comes before the erase: otherwise a later LoadIcon would return a cached handle with no
  // pixels.
  for (auto& [key, h] : Icons().loaded) {
    if (h == icon) return TRUE;  // a shared icon stays
  }
  return Icons().icons.erase(icon.value) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

// The machine is headless: a cursor is only a handle.
HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
  // The low 16 bits of the name are added to a fixed base, so id 32512 (0x7F00) gives 0x00037F00,
  // and equal ids give equal handles.
  return HCURSOR(0x00030000u + static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFF));
}
HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR name) {
  return HCURSOR(0x00030000u + static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFF));
}
HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  // Each thread has its own current cursor; the first call on a thread returns a null handle.
  static thread_local HCURSOR current{};
  HCURSOR old = current;
  current = cursor;
  return old;
}

}  // extern "C"
