/*
 * Reads translation files, looks texts up in them and replaces the texts of windows, boxes and
 * menus by what it finds. Load passes the file's bytes to LoadContent, which copies them into a
 * buffer that Parse cuts up in place. Entries and the segment names read from headers are pointers
 * into those buffers, so buffers_ has to outlive them. Lookups go through Translate and
 * FindInSegment; the window, box and menu functions get there by way of TranslateCopy. Without a
 * segment a text comes back untouched, so loading has to come first.
 */
#include "scanner/message_catalog.h"

#include <algorithm>
#include <cstring>

namespace mfp::scanner {

namespace {

// A catalogue file is a few hundred kilobytes at most; a larger one is not
// one and is refused rather than read whole into memory.
constexpr DWORD kMaxFileBytes = 64u << 20;

// Closes the file on every way out of Load, the refusals after opening included.
struct FileCloser {
  HANDLE handle;
  ~FileCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Replaces every two-byte `from` escape by `to`, the search resuming behind
// the replaced byte. Returns the new length.
std::size_t ReplaceEscape(char* text, std::size_t length, char from, char to) {
  // In place because `out` never passes `in`: one byte is written for each one or two read. The
  // terminator goes where the old one stood or before it.
  std::size_t out = 0;
  for (std::size_t in = 0; in < length;) {
    if (text[in] == '\\' && in + 1 < length && text[in + 1] == from) {
      text[out++] = to;
      in += 2;
    } else {
      text[out++] = text[in++];
    }
  }
  text[out] = 0;
  return out;
}

}  // namespace

MessageCatalog& TheMessageCatalog() {
  static MessageCatalog catalog;
  return catalog;
}

int MessageCatalog::UnescapeText(char* text) {
  if (!text) return 0;
  std::size_t length = std::strlen(text);
  // The passes run one after another over the shortened text, so the length is carried along. Two
  // backslashes are no escape of their own: in \\n the first stays and the second forms the
  // newline with the n.
  static constexpr char kEscapes[][2] = {{'n', '\n'}, {'t', '\t'}, {'"', '"'}, {'v', '\v'}, {'a', '\a'}};
  for (const auto& e : kEscapes) length = ReplaceEscape(text, length, e[0], e[1]);
  return static_cast<int>(length);
}

int MessageCatalog::Load(const char* path) {
  if (!path) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FileCloser closer{file};
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  // A nonzero high part means 4 GB or more. An empty file passes, skips the read and counts as
  // loaded.
  if (size == INVALID_FILE_SIZE || high != 0 || size > kMaxFileBytes) return 0;
  std::string bytes(size, '\0');
  DWORD read = 0;
  if (size != 0 && (!ReadFile(file, bytes.data(), size, &read, nullptr) || read != size)) return 0;
  return LoadContent(bytes.data(), bytes.size());
}

int MessageCatalog::LoadContent(const char* bytes, std::size_t size) {
  // The same content again would only add entries that every lookup
  // already finds earlier.
  for (const auto& loaded : loadedContents_) {
    if (loaded.size() == size && std::memcmp(loaded.data(), bytes, size) == 0) return 1;
  }
  loadedContents_.emplace_back(bytes, size);
  auto buffer = std::make_unique<char[]>(size + 2);
  if (size) std::memcpy(buffer.get(), bytes, size);
  buffer[size] = 0;
  buffer[size + 1] = 0;
  // Taken before the move. The array stays where it is when its unique_ptr goes into buffers_ and
  // when that vector grows.
  char* begin = buffer.get();
  buffers_.push_back(std::move(buffer));
  Parse(begin, begin + size);
  return 1;
}

// Notes where a line's first four quotes and first two brackets stand and judges the line at its
// end. Exactly four quotes make an entry, whatever brackets its texts contain; two brackets and no
// quote make a header; other lines are passed over. The line "Yes" "Ja" gives source Yes, target
// Ja and length 3. The end of the content closes the last line, so that one needs no newline.
void MessageCatalog::Parse(char* begin, char* end) {
  // Entries go into the catalogue's first segment until a header names one.
  Segment* current = segments_.empty() ? nullptr : segments_.front().get();
  char* quotes[4] = {};
  char* brackets[2] = {};
  int quoteCount = 0;
  int bracketCount = 0;
  bool afterBackslash = false;
  for (char* p = begin;;) {
    bool atEnd = p >= end;
    if (atEnd || *p == '\n') {
      if (quoteCount == 4) {
        *quotes[1] = 0;
        *quotes[3] = 0;
        // Reached only while there is no segment at all, so the default one becomes the first, to
        // which lookups fall back.
        if (!current) {
          segments_.insert(segments_.begin(), std::make_unique<Segment>(Segment{kDefaultSegmentName, {}}));
          current = segments_.front().get();
        }
        char* source = quotes[0] + 1;
        char* target = quotes[2] + 1;
        // Measured after the escapes are replaced, as lookups compare it with the strlen of a
        // finished text: Save\n takes six bytes in the file and is filed under five.
        auto length = static_cast<std::int32_t>(UnescapeText(source));
        UnescapeText(target);
        auto& entries = current->entries;
        // lower_bound stops before the entries of equal length, so a later entry for the same
        // source is found first and wins.
        auto at = std::lower_bound(entries.begin(), entries.end(), length,
                                   [](const Entry& e, std::int32_t n) { return e.length < n; });
        entries.insert(at, Entry{source, target, length});
      } else if (bracketCount == 2 && quoteCount == 0) {
        *brackets[1] = 0;
        segments_.push_back(std::make_unique<Segment>(Segment{brackets[0] + 1, {}}));
        current = segments_.back().get();
      }
      if (atEnd) break;
      quoteCount = bracketCount = 0;
      afterBackslash = false;
      ++p;
      continue;
    }
    auto c = static_cast<BYTE>(*p);
    // The second test keeps the two-byte step inside the content; a lead byte standing last is
    // handled as a single byte.
    if (IsDBCSLeadByteEx(codePage_, c) && p + 1 < end) {
      // A double-byte character: its trail byte is never a quote, bracket
      // or backslash of the line.
      afterBackslash = false;
      p += 2;
      continue;
    }
    if (c == '"' && !afterBackslash) {
      if (quoteCount < 4) quotes[quoteCount] = p;
      ++quoteCount;
    } else if (c == '[' || c == ']') {
      if (bracketCount < 2) brackets[bracketCount] = p;
      ++bracketCount;
    }
    afterBackslash = c == '\\';
    ++p;
  }
}

const MessageCatalog::Segment* MessageCatalog::FindSegment(const char* name) const {
  for (const auto& s : segments_) {
    if (lstrcmpiA(s->name, name) == 0) return s.get();
  }
  // The fallback needs at least one segment, which Translate checks before calling.
  return segments_.front().get();
}

int MessageCatalog::FindInSegment(char* text, char** out, const Segment& segment) const {
  auto length = static_cast<std::int32_t>(std::strlen(text));
  const auto& entries = segment.entries;
  auto at = std::lower_bound(entries.begin(), entries.end(), length,
                             [](const Entry& e, std::int32_t n) { return e.length < n; });
  // Ends at the first longer entry: with lengths 3, 5, 5 and 8, a five-byte text is compared with
  // the middle two only.
  for (; at != entries.end() && at->length == length; ++at) {
    if (lstrcmpiA(at->source, text) == 0) {
      *out = at->target;
      return 1;
    }
  }
  *out = text;
  return 0;
}

// `text` must be writable, since a miss replaces its escapes in place. After a hit the result
// points into the catalogue's own buffer, and writing there would change the translation for later
// callers.
char* MessageCatalog::Translate(char* text, const char* segment) {
  if (buffers_.empty() || segments_.empty() || !text) return text;
  char* result = text;
  if (segment) {
    const Segment* s = FindSegment(segment);
    // An unknown segment name has already led to the first segment; the pointer test avoids
    // searching that one twice.
    if (!FindInSegment(text, &result, *s) && s != segments_.front().get()) {
      FindInSegment(text, &result, *segments_.front());
    }
  } else {
    for (const auto& s : segments_) {
      if (FindInSegment(text, &result, *s)) break;
    }
  }
  // Targets had their escapes replaced when they were read; the caller's
  // own text has them replaced here.
  if (result == text) UnescapeText(text);
  return result;
}

std::string MessageCatalog::TranslateCopy(const std::string& text, const char* segment) {
  // The returned string is built before this copy is destroyed, so a result pointing into the copy
  // is still valid.
  std::string writable = text;
  return Translate(writable.data(), segment);
}

int MessageCatalog::LoadString(UINT id, char* buffer, std::int16_t capacity, HINSTANCE module) {
  char text[256] = {};
  // LoadStringA cuts a longer resource to 255 bytes. An untranslated "Cancel" needs a capacity of
  // 7 and returns 7.
  if (LoadStringA(module, id, text, sizeof text) <= 0) return 0;
  const char* translated = Translate(text);
  auto length = static_cast<int>(std::strlen(translated));
  if (!buffer || capacity < length + 1) return 0;
  std::memcpy(buffer, translated, static_cast<std::size_t>(length) + 1);
  return length + 1;
}

namespace {

std::string WindowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextA(window, text.data(), length + 1), 0)));
  return text;
}

// The items of a combo or list box, each replaced by its translation at
// its own index with its item data kept. Returns the item count (0 for
// none or an error).
template <class Translator>
LRESULT TranslateItems(HWND window, UINT getCount, UINT getTextLength, UINT getText, UINT getData, UINT remove,
                       UINT insert, UINT setData, Translator&& translate) {
  LRESULT count = SendMessageA(window, getCount, 0, 0);
  if (count <= 0) return 0;
  for (LRESULT i = 0; i < count; ++i) {
    auto index = static_cast<WPARAM>(i);
    LRESULT length = SendMessageA(window, getTextLength, index, 0);
    std::string item(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
    if (length >= 0) SendMessageA(window, getText, index, reinterpret_cast<LPARAM>(item.data()));
    item.resize(std::strlen(item.c_str()));
    // Read before the item is removed, as its data goes with it. Inserting at the same index keeps
    // the count and the later indexes, so the loop can run forward. A value of -1 is the boxes'
    // error result and is not set again.
    LRESULT data = SendMessageA(window, getData, index, 0);
    std::string translated = translate(item);
    SendMessageA(window, remove, index, 0);
    SendMessageA(window, insert, index, reinterpret_cast<LPARAM>(translated.c_str()));
    if (data != -1) SendMessageA(window, setData, index, data);
  }
  return count;
}

}  // namespace

int MessageCatalog::TranslateComboBox(HWND window, const char* segment) {
  // Read first, because deleting the selected item clears the selection. With nothing selected,
  // setting it back yields CB_ERR and the result is 0 although the items were translated.
  LRESULT selection = SendMessageA(window, CB_GETCURSEL, 0, 0);
  LRESULT count = TranslateItems(window, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, CB_GETITEMDATA, CB_DELETESTRING,
                                 CB_INSERTSTRING, CB_SETITEMDATA,
                                 [&](const std::string& t) { return TranslateCopy(t, segment); });
  if (count == 0) return 0;
  return SendMessageA(window, CB_SETCURSEL, static_cast<WPARAM>(selection), 0) != CB_ERR ? 1 : 0;
}

int MessageCatalog::TranslateListBox(HWND window, const char* segment) {
  LRESULT count = TranslateItems(window, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, LB_GETITEMDATA, LB_DELETESTRING,
                                 LB_INSERTSTRING, LB_SETITEMDATA,
                                 [&](const std::string& t) { return TranslateCopy(t, segment); });
  return count > 0 ? 1 : 0;
}

void MessageCatalog::TranslateWindow(HWND window, const char* segment) {
  auto translateText = [&](HWND w) { SetWindowTextA(w, TranslateCopy(WindowText(w), segment).c_str()); };
  translateText(window);
  // Visits direct children only. Controls that are no box answer the count messages with 0, so
  // both tries return 0 and the control's own text is translated.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (TranslateComboBox(child, segment)) continue;
    if (TranslateListBox(child, segment)) continue;
    translateText(child);
  }
  if (HMENU menu = GetMenu(window)) TranslateMenu(menu, window, segment);
}

int MessageCatalog::TranslateMenu(HMENU menu, HWND owner, const char* segment) {
  if (!menu || !owner) return 0;
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    auto position = static_cast<UINT>(i);
    int length = GetMenuStringA(menu, position, nullptr, 0, MF_BYPOSITION);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    GetMenuStringA(menu, position, text.data(), length + 1, MF_BYPOSITION);
    text.resize(std::strlen(text.c_str()));
    UINT id = GetMenuItemID(menu, i);
    HMENU submenu = GetSubMenu(menu, i);
    // The submenu test has to come first: for a popup GetMenuState returns the item count in the
    // high byte, and 8 items give 0x800, the value of MF_SEPARATOR.
    bool separator = !submenu && (GetMenuState(menu, position, MF_BYPOSITION) & MF_SEPARATOR);
    if (!separator) {
      std::string translated = TranslateCopy(text, segment);
      // With MF_POPUP the target is the submenu's handle; passing the id instead would detach the
      // popup from its item.
      UINT_PTR target = submenu ? static_cast<UINT_PTR>(submenu.value) : id;
      ModifyMenuA(menu, position, MF_BYPOSITION | MF_STRING | (submenu ? MF_POPUP : 0u), target, translated.c_str());
    }
    DrawMenuBar(owner);
    if (submenu) TranslateMenu(submenu, owner, segment);
  }
  return 1;
}

}  // namespace mfp::scanner
