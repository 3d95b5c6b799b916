// The text translator of the printer side: "source"="target" pairs of one
// section of the printer driver's Ridur.ini replace whole texts at run time.
// One module in three builds: the status message DLL (ANSI, section
// LANGUAGE_MONITOR, system folder), the print status window (ANSI, section
// CONTROL_PROGRAM, system folder) and the print monitor (UTF-16, section
// LANGUAGE_MONITOR, printer driver folder\2). A deliverable picks its build
// with a compile definition and names the result TranslationTable.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>

#include "platform/afx/afx.h"

namespace mfp::status {

// The status message DLL's build.
struct StatusMessagesBuild {
  using Char = char;
  static constexpr const char* kSection = "LANGUAGE_MONITOR";
  static CStringA IniPath();
};

// The print status window's build.
struct StatusWindowBuild {
  using Char = char;
  static constexpr const char* kSection = "CONTROL_PROGRAM";
  static CStringA IniPath();
};

// The print monitor's build.
struct MonitorBuild {
  using Char = char16_t;
  static constexpr const char16_t* kSection = u"LANGUAGE_MONITOR";
  static CStringW IniPath();
};

template <class Build>
class TranslationTableT {
 public:
  using Char = typename Build::Char;
  using String = CStringT<Char>;

  static constexpr int kMaxPairs = 400;
  static constexpr int kMaxSourceLength = 400;  // sources this long or longer are never found
  static constexpr int kSlotsPerLength = 30;
  static constexpr DWORD kSectionBuffer = 10000;  // characters
  // The driver INI file is a few kilobytes; a larger file read whole (when
  // the section is empty) is not one, and leaves the table untranslated
  // rather than taking its size in memory.
  static constexpr ULONGLONG kMaxWholeFileBytes = 1u << 20;

  TranslationTableT();
  TranslationTableT(const TranslationTableT&) = delete;
  TranslationTableT& operator=(const TranslationTableT&) = delete;

  // Finds Ridur.ini for this build and reads its section.
  void Load();
  // Reads the section of iniPath (or, when it is empty, the whole file).
  void ReadSection();
  // Takes the pairs of `text`: every line-feed-terminated line with four
  // double quotes.
  void Parse();
  // The translation of a whole text, or the text itself; a "\n" pair in
  // either becomes a line feed.
  String Translate(const String& text) const;
  // The owning module's string resource `id` (empty when missing), translated.
  String LoadString(UINT id) const;
  // Topmost boxes with the translated string `id`, captioned with
  // translated string 1 (question, information) or 2 (error).
  int MessageBoxQuestion(UINT id) const;
  int MessageBoxInfo(UINT id) const;
  int MessageBoxError(UINT id) const;

  // The status message DLL's build only. The window's caption (at most 399
  // characters), the text of each child in turn (every item of a combo
  // box, deleted and inserted again at its place) and its menu.
  void TranslateWindow(HWND window) const
    requires std::same_as<Build, StatusMessagesBuild>;
  // Each item's text (at most 39 characters) by position, with its
  // identifier; an empty one becomes a separator; submenus keep their
  // place and are translated the same way. Nothing without a translation.
  void TranslateMenu(HMENU menu, HWND owner) const
    requires std::same_as<Build, StatusMessagesBuild>;

  bool noTranslation() const { return noTranslation_; }
  int pairCount() const { return pairCount_; }
  const String& iniPath() const { return iniPath_; }

 private:
  int Box(UINT id, UINT captionId, UINT flags) const;

  String iniPath_;
  CFile file_;
  bool noTranslation_ = true;
  int pairCount_ = 0;
  String text_;
  // Pairs are numbered from 1; slot 0 is unused.
  std::array<String, kMaxPairs + 1> sources_;
  std::array<String, kMaxPairs + 1> targets_;
  // For each source length, up to 30 pair numbers in load order (0: free).
  std::array<std::array<std::int32_t, kSlotsPerLength>, kMaxSourceLength> index_{};
};

extern template class TranslationTableT<StatusMessagesBuild>;
extern template class TranslationTableT<StatusWindowBuild>;
extern template class TranslationTableT<MonitorBuild>;

}  // namespace mfp::status

#if defined(MFP_TRANSLATION_MONITOR)
using TranslationTable = mfp::status::TranslationTableT<mfp::status::MonitorBuild>;
#elif defined(MFP_TRANSLATION_STATUS_WINDOW)
using TranslationTable = mfp::status::TranslationTableT<mfp::status::StatusWindowBuild>;
#elif defined(MFP_TRANSLATION_STATUS_MESSAGES)
using TranslationTable = mfp::status::TranslationTableT<mfp::status::StatusMessagesBuild>;
#endif
