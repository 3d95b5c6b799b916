/*
 * Loads pairs of source and target texts from an INI file and replaces texts by them. Load picks
 * the path for the build, ReadSection brings the section or the whole file into text_ as lines,
 * and Parse numbers the pairs and files each under its source's length. Translate then compares
 * only sources of the same length; resource strings, message boxes, windows and menus all go
 * through it. Until Load has found pairs, noTranslation_ is true and Translate only turns
 * backslash-n pairs into line feeds.
 */
#include "status/translation_table.h"

#include <vector>

#include "platform/user/user.h"

namespace mfp::status {
namespace {

// The four characters a, backslash, n, b become three with a line feed in the middle. A backslash
// before anything else, or at the very end, is kept.
template <class C>
CStringT<C> Unescape(const CStringT<C>& text) {
  const std::basic_string<C>& s = text.str();
  std::basic_string<C> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == C('\\') && i + 1 < s.size() && s[i + 1] == C('n')) {
      out += C('\n');
      ++i;
    } else {
      out += s[i];
    }
  }
  return CStringT<C>(std::basic_string_view<C>(out));
}

// Existing backslashes are not doubled, so a text with a real line feed and one with the
// two-character form look up the same source.
template <class C>
CStringT<C> Escape(const CStringT<C>& text) {
  std::basic_string<C> out;
  for (C c : text.str()) {
    if (c == C('\n')) {
      out += C('\\');
      out += C('n');
    } else {
      out += c;
    }
  }
  return CStringT<C>(std::basic_string_view<C>(out));
}

CStringA SystemFolderIni() {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  return CStringA(folder) + "\\Ridur.ini";
}

}  // namespace

CStringA StatusMessagesBuild::IniPath() { return SystemFolderIni(); }
CStringA StatusWindowBuild::IniPath() { return SystemFolderIni(); }

CStringW MonitorBuild::IniPath() {
  DWORD needed = 0;
  // The first call has no buffer and only fetches the size in bytes. The vector is zeroed and one
  // character longer, so the path is terminated in any case.
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed + sizeof(char16_t));
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return CStringW(u"\\2\\Ridur.ini");
  }
  return CStringW(reinterpret_cast<const char16_t*>(buffer.data())) + u"\\2" + u"\\Ridur.ini";
}

template <class Build>
TranslationTableT<Build>::TranslationTableT() = default;

template <class Build>
void TranslationTableT<Build>::Load() {
  iniPath_ = Build::IniPath();
  ReadSection();
}

template <class Build>
void TranslationTableT<Build>::ReadSection() {
  for (auto& slots : index_) slots.fill(0);
  std::vector<Char> buffer(kSectionBuffer, Char(0));
  // The lines come back with a NUL after each and one more at the end, not counted in n. For
  // "A"="B" n is 8, and the loop below turns characters 7 and 8 into line feeds; the empty line
  // this adds is skipped by Parse.
  DWORD n = GetPrivateProfileSection(Build::kSection, buffer.data(), kSectionBuffer, iniPath_);
  if (n > 0 && n < kSectionBuffer) {
    noTranslation_ = false;
    // Every line, the last one included, ends in a line feed; the buffer's
    // last character stays its terminator.
    for (DWORD i = 0; i <= n && i < kSectionBuffer - 1; ++i) {
      if (buffer[i] == Char(0)) buffer[i] = Char('\n');
    }
    buffer[kSectionBuffer - 1] = Char(0);
    text_ = String(buffer.data());
  } else {
    // No section: the whole file counts as one, pairs of every section.
    if (!file_.Open(static_cast<const Char*>(iniPath_), CFile::modeRead | CFile::shareDenyNone)) {
      noTranslation_ = true;
      return;
    }
    std::string bytes;
    try {
      const ULONGLONG length = file_.GetLength();
      // Checked before the string is resized, so the file's size never decides how much memory is
      // taken.
      if (length > kMaxWholeFileBytes) {
        file_.Close();
        noTranslation_ = true;
        return;
      }
      bytes.resize(static_cast<std::size_t>(length));
      // Read may deliver fewer bytes than asked for; the second resize keeps just those.
      bytes.resize(file_.Read(bytes.data(), static_cast<UINT>(bytes.size())));
      file_.Close();
    } catch (const CFileException&) {
      // file_ is a member and would stay open after the return; Abort closes it without throwing
      // again.
      file_.Abort();
      noTranslation_ = true;
      return;
    }
    // The file's text ends at its first NUL, as a terminated buffer would.
    bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
    text_ = String(bytes.c_str());  // the wide build converts from the ANSI code page
    noTranslation_ = false;
  }
  Parse();
}

template <class Build>
void TranslationTableT<Build>::Parse() {
  const std::basic_string<Char> text = text_.str();
  text_.Empty();
  if (text.find(Char('\n')) == std::basic_string<Char>::npos) {
    noTranslation_ = true;
    return;
  }
  std::size_t start = 0;
  // A last line without a line feed is not taken, because the search for its end fails and ends
  // the loop.
  for (std::size_t end = text.find(Char('\n')); end != std::basic_string<Char>::npos && pairCount_ < kMaxPairs;
       start = end + 1, end = text.find(Char('\n'), start)) {
    std::basic_string_view<Char> line(text.data() + start, end - start);
    std::size_t q[4];
    std::size_t from = 0;
    int found = 0;
    for (; found < 4; ++found) {
      std::size_t p = line.find(Char('"'), from);
      if (p == std::basic_string_view<Char>::npos) break;
      q[found] = p;
      from = p + 1;
    }
    if (found < 4) continue;
    int k = pairCount_ + 1;
    // In "Printer"="Drucker" the quotes stand at 0, 8, 10 and 18, so the source is 7 characters
    // from 1 and the target 7 from 11. What stands between the second and third quote, or after
    // the fourth, is not looked at.
    sources_[k] = String(line.substr(q[0] + 1, q[1] - q[0] - 1));
    targets_[k] = String(line.substr(q[2] + 1, q[3] - q[2] - 1));
    pairCount_ = k;
    int length = sources_[k].GetLength();
    if (length < kMaxSourceLength) {
      // The first free slot is taken, which keeps load order and lets the earlier of two equal
      // sources win. When all 30 are in use the pair stays stored but is not found.
      for (auto& slot : index_[length]) {
        if (slot == 0) {
          slot = k;
          break;
        }
      }
    }
  }
  if (pairCount_ == 0) noTranslation_ = true;
}

template <class Build>
typename TranslationTableT<Build>::String TranslationTableT<Build>::Translate(const String& text) const {
  if (noTranslation_ || text.IsEmpty()) return Unescape(text);
  String escaped = Escape(text);
  // The length is that of the escaped text, as in the file: each line feed counts as two
  // characters.
  int length = escaped.GetLength();
  if (length < kMaxSourceLength) {
    for (std::int32_t k : index_[length]) {
      // Slots are filled from the front, so the first 0 ends the list.
      if (k == 0) break;
      if (sources_[k] == escaped) return Unescape(targets_[k]);
    }
  }
  return Unescape(escaped);
}

template <class Build>
typename TranslationTableT<Build>::String TranslationTableT<Build>::LoadString(UINT id) const {
  String text;
  text.LoadString(id);
  return Translate(text);
}

template <class Build>
int TranslationTableT<Build>::Box(UINT id, UINT captionId, UINT flags) const {
  String text = LoadString(id);
  String caption = LoadString(captionId);
  return MessageBox(HWND{}, static_cast<const Char*>(text), static_cast<const Char*>(caption), flags);
}

template <class Build>
int TranslationTableT<Build>::MessageBoxQuestion(UINT id) const {
  return Box(id, 1, MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
}

template <class Build>
int TranslationTableT<Build>::MessageBoxInfo(UINT id) const {
  return Box(id, 1, MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
}

template <class Build>
int TranslationTableT<Build>::MessageBoxError(UINT id) const {
  return Box(id, 2, MB_OK | MB_ICONERROR | MB_TOPMOST);
}

template <class Build>
void TranslationTableT<Build>::TranslateWindow(HWND window) const requires std::same_as<Build, StatusMessagesBuild> {
  // Not instantiated for the other builds, even by a compiler that
  // instantiates constrained members in the explicit instantiations below.
  if constexpr (std::same_as<Build, StatusMessagesBuild>) {
    constexpr int kTextRoom = kMaxSourceLength;  // 399 characters and the NUL
    auto translateText = [&](HWND w) {
      char text[kTextRoom] = {};
      GetWindowTextA(w, text, kTextRoom);
      SetWindowTextA(w, Translate(String(text)));
    };
    translateText(window);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      // Serves as the test for a combo box: a child that reports no items, or an error, has its
      // window text translated instead.
      LRESULT count = SendMessageA(child, CB_GETCOUNT, 0, 0);
      if (count <= 0) {
        translateText(child);
        continue;
      }
      for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = SendMessageA(child, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0) continue;
        // The reported length leaves out the NUL that CB_GETLBTEXT writes, hence the extra
        // character.
        std::string item(static_cast<std::size_t>(length) + 1, '\0');
        SendMessageA(child, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
        String translated = Translate(String(item.c_str()));
        // Deleting and inserting at the same index keeps the count and the places of the later
        // items, so the loop can go on by position.
        SendMessageA(child, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
        SendMessageA(child, CB_INSERTSTRING, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(static_cast<const char*>(translated)));
      }
    }
    if (HMENU menu = GetMenu(window)) TranslateMenu(menu, window);
  }
}

template <class Build>
void TranslationTableT<Build>::TranslateMenu(HMENU menu,
                                             HWND owner) const requires std::same_as<Build, StatusMessagesBuild> {
  // Not instantiated for the other builds, even by a compiler that
  // instantiates constrained members in the explicit instantiations below.
  if constexpr (std::same_as<Build, StatusMessagesBuild>) {
    if (noTranslation_) return;
    constexpr int kItemRoom = 40;  // 39 characters and the NUL
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      char text[kItemRoom] = {};
      GetMenuStringA(menu, static_cast<UINT>(i), text, kItemRoom, MF_BYPOSITION);
      UINT id = GetMenuItemID(menu, i);
      HMENU submenu = GetSubMenu(menu, i);
      // An item with a submenu is rewritten as one, so that the submenu stays.
      UINT popup = submenu ? MF_POPUP : 0;
      // With MF_POPUP, ModifyMenu takes the submenu's handle where a plain item has its
      // identifier.
      UINT_PTR target = submenu ? static_cast<UINT_PTR>(submenu.value) : id;
      if (text[0] == 0 && !submenu) {
        ModifyMenuA(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_SEPARATOR, id, nullptr);
      } else {
        String translated = Translate(String(text));
        ModifyMenuA(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING | popup, target, translated);
      }
      // Windows does not redraw a menu bar by itself after an item changes.
      DrawMenuBar(owner);
      if (submenu) TranslateMenu(submenu, owner);
    }
  }
}

// The template bodies are visible only here and the header declares these instantiations extern,
// so a further build needs a line in both places.
template class TranslationTableT<StatusMessagesBuild>;
template class TranslationTableT<StatusWindowBuild>;
template class TranslationTableT<MonitorBuild>;

}  // namespace mfp::status
