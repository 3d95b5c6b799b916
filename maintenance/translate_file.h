// The maintenance dialogs' translation table: every line of the driver's
// INI file that holds at least four double quotes pairs the text between
// the first two with the text between the last two, whatever section the
// line stands in. Texts are looked up by length and compared byte for
// byte; "\n" in either text stands for a line break.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/afx/afx.h"
#include "platform/user/user.h"

namespace mfp::maintenance {

class CTranslateFile : public CFile {
 public:
  static constexpr std::size_t kMaxPairs = 300;
  static constexpr std::size_t kMaxFromLength = 300;  // longer from-texts are kept but never found
  static constexpr std::size_t kSlotsPerLength = 50;
  static constexpr std::size_t kReadLimit = 15000;
  static constexpr int kTextLimit = 149;  // characters of a caption or control text
  static constexpr int kMenuTextLimit = 39;

  // Reads the table; a missing file, one without a line feed in its first
  // bytes or one without a pair leaves every text untranslated.
  void Load(const char* path);
  std::string Translate(std::string_view text) const;
  // The caption, every child's text (every item of a combo box) and the
  // menu of a window.
  void TranslateWindow(HWND window) const;
  void TranslateMenu(HMENU menu, HWND window) const;

  bool translating() const { return !noTranslation_; }
  std::size_t pairCount() const { return pairCount_; }

 private:
  void AddPair(std::string from, std::string to);

  bool noTranslation_ = true;
  std::size_t pairCount_ = 0;
  std::array<std::string, kMaxPairs + 1> from_{};  // numbered from 1
  std::array<std::string, kMaxPairs + 1> to_{};
  std::array<std::array<std::uint16_t, kSlotsPerLength>, kMaxFromLength> index_{};
};

// The module's table, loaded when the library starts.
CTranslateFile& Translation();
// The translation of a text, as the module's table gives it.
inline std::string Tr(std::string_view text) { return Translation().Translate(text); }

}  // namespace mfp::maintenance
