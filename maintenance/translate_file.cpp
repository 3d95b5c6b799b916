/*
 * Reads pairs of quoted texts from a file and puts the second in place of the first in window
 * captions, controls, combo box entries and menus. Load fills the table through AddPair, which
 * files each pair under the length of its source text, and Translate searches only the slots of
 * that length. The window and menu functions pass each text they find through Translate. Section
 * headers and keys have no meaning here.
 */
#include "maintenance/translate_file.h"

#include <algorithm>
#include <vector>

namespace mfp::maintenance {

// Built on the first call and shared by all callers.
CTranslateFile& Translation() {
  static CTranslateFile table;
  return table;
}

void CTranslateFile::Load(const char* path) {
  // Reset before opening, so a file that cannot be opened leaves an empty table and texts come
  // back unchanged.
  noTranslation_ = true;
  pairCount_ = 0;
  for (auto& slots : index_) slots.fill(0);
  std::vector<char> text;
  if (!Open(path, modeRead | shareDenyNone)) return;
  try {
    text.resize(static_cast<std::size_t>(std::min<ULONGLONG>(GetLength(), kReadLimit)));
    text.resize(Read(text.data(), static_cast<UINT>(text.size())));
  } catch (const CFileException&) {
    text.clear();
  }
  // Closes the file without throwing, also after a failed read.
  Abort();
  const std::string_view all(text.data(), text.size());
  if (all.find('\n') == std::string_view::npos) return;
  // Each line ends in a line feed; a last line without one is not read.
  std::size_t start = 0;
  for (std::size_t lf = all.find('\n'); lf != std::string_view::npos; lf = all.find('\n', start)) {
    const std::string_view line = all.substr(start, lf - start);
    start = lf + 1;
    std::size_t q[4];
    std::size_t at = 0, found = 0;
    // In the line ; "Cancel" = "Abbrechen" here, the quotes stand at 2, 9, 13 and 23, giving texts
    // of 6 and 9 characters. Whatever lies outside them is ignored.
    for (; found < 4; ++found, ++at) {
      at = line.find('"', at);
      if (at == std::string_view::npos) break;
      q[found] = at;
    }
    if (found < 4 || pairCount_ == kMaxPairs) continue;
    AddPair(std::string(line.substr(q[0] + 1, q[1] - q[0] - 1)), std::string(line.substr(q[2] + 1, q[3] - q[2] - 1)));
  }
  noTranslation_ = pairCount_ == 0;
}

void CTranslateFile::AddPair(std::string from, std::string to) {
  // Numbers start at 1 because 0 marks a free slot in index_.
  const auto number = static_cast<std::uint16_t>(++pairCount_);
  const std::size_t length = from.size();
  from_[number] = std::move(from);
  to_[number] = std::move(to);
  // A pair that is too long, or whose length has no free slot left, still counts but is never
  // found.
  if (length >= kMaxFromLength) return;
  auto& slots = index_[length];
  auto free = std::find(slots.begin(), slots.end(), std::uint16_t{0});
  if (free != slots.end()) *free = number;
}

namespace {
// Inserted text is not searched again. The searched text must not be empty, or the position would
// never advance.
std::string Replace(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t hit = text.find(what, at);
    out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) return out;
    out.append(with);
    at = hit + what.size();
  }
}
}  // namespace

std::string CTranslateFile::Translate(std::string_view text) const {
  if (noTranslation_ || text.empty()) return std::string(text);
  // A pair cannot span lines, so the file writes a line break as backslash and n. The lookup uses
  // that form and its length: "No", a break and "Cartridge" count 13, not 12.
  const std::string escaped = Replace(text, "\n", "\\n");
  std::string_view result = escaped;
  if (escaped.size() < kMaxFromLength) {
    for (std::uint16_t number : index_[escaped.size()]) {
      // Slots fill from the front, so the first zero ends the search, and of duplicate source
      // texts the earliest wins.
      if (number == 0) break;
      if (from_[number] == escaped) {
        result = to_[number];
        break;
      }
    }
  }
  return Replace(result, "\\n", "\n");
}

void CTranslateFile::TranslateWindow(HWND window) const {
  char text[kTextLimit + 1];
  GetWindowTextA(window, text, sizeof text);
  SetWindowTextA(window, Translate(text).c_str());
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // Controls other than combo boxes normally answer this message with 0 and go on to the plain
    // window text below.
    const LRESULT count = SendMessageA(child, CB_GETCOUNT, 0, 0);
    if (count > 0) {
      for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
        const LRESULT length = SendMessageA(child, CB_GETLBTEXTLEN, i, 0);
        if (length < 0) continue;
        std::string item(static_cast<std::size_t>(length) + 1, '\0');
        SendMessageA(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length));
        const std::string translated = Translate(item);
        // Inserting at the index just freed keeps the order and the count, so the loop bound stays
        // right.
        SendMessageA(child, CB_DELETESTRING, i, 0);
        SendMessageA(child, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(translated.c_str()));
      }
      continue;
    }
    GetWindowTextA(child, text, sizeof text);
    SetWindowTextA(child, Translate(text).c_str());
  }
  if (HMENU menu = GetMenu(window)) TranslateMenu(menu, window);
}

void CTranslateFile::TranslateMenu(HMENU menu, HWND window) const {
  if (noTranslation_) return;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[kMenuTextLimit + 1] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    const UINT id = GetMenuItemID(menu, i);
    HMENU sub = GetSubMenu(menu, i);
    // An item without text is written back as a separator.
    if (text[0]) {
      // A popup keeps its submenu: the item's id is its submenu.
      const UINT flags = MF_BYPOSITION | MF_STRING | (sub ? MF_POPUP : 0u);
      const UINT_PTR item = sub ? static_cast<UINT_PTR>(sub.value) : id;
      ModifyMenuA(menu, static_cast<UINT>(i), flags, item, Translate(text).c_str());
    } else {
      ModifyMenuA(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_SEPARATOR, id, nullptr);
    }
    DrawMenuBar(window);
    // Recursion reaches popups at every depth.
    if (sub) TranslateMenu(sub, window);
  }
}

}  // namespace mfp::maintenance
