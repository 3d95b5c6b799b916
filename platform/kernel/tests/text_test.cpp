// The formatter behind wsprintf and CString::Format, and text conversion in
// the three ANSI code pages a machine can have.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/afx/afx.h"
#include "platform/kernel/shown_name.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::Flavour;

// A fresh machine root whose ANSI code page is `codePage`.
class CodePageRoot {
 public:
  explicit CodePageRoot(UINT codePage) {
    char pattern[] = "/tmp/mfp-cp-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    auto settings = mfp::platform::DefaultSettings(Flavour::Windows2000);
    settings.ansiCodePage = codePage;
    std::string error;
    if (!mfp::platform::CreateMachineRoot(dir_ / "root", settings, &error)) throw std::runtime_error(error);
    mfp::platform::SetMachineRoot(dir_ / "root");
  }
  ~CodePageRoot() { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

// A null string argument that the compiler cannot see through: the format
// checks would flag a literal one, which is the case under test.
const char* NullText() {
  static const char* volatile null_text = nullptr;
  return null_text;
}

template <class... Args>
std::string A(const char* format, Args... args) {
  char buffer[1100];
  const int n = wsprintfA(buffer, format, args...);
  EXPECT_EQ(static_cast<std::size_t>(n), std::string(buffer).size());
  return buffer;
}

template <class... Args>
std::u16string W(const char16_t* format, Args... args) {
  char16_t buffer[1100];
  const int n = wsprintfW(buffer, format, args...);
  EXPECT_EQ(static_cast<std::size_t>(n), std::u16string(buffer).size());
  return buffer;
}

class Formatter : public mfp::testing::MachineTest {};

TEST_F(Formatter, WsprintfConversionsFlagsAndSizes) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {A("%d|%i|%u", -42, 7, 3000000000u), "-42|7|3000000000"},
      {A("[%5d][%-5d][%05d][%.3d][%05.3d]", 42, 42, -42, 7, 7), "[   42][42   ][-0042][007][  007]"},
      {A("%x %X %#x %08lX", 0xBEEFu, 0xBEEFu, 255u, 0xABCDul), "beef BEEF 0xff 0000ABCD"},
      {A("%hd %hu %I64d %I64u", 65537, 65535 + 2, -5000000000ll, 18000000000000000000ull),
       "1 1 -5000000000 18000000000000000000"},
      {A("[%s][%.3s][%6s][%-6s]", "text", "truncate", "ab", "ab"), "[text][tru][    ab][ab    ]"},
      {A("%c%c%%", 'o', 'k'), "ok%"},
      {A("%s", NullText()), "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(W(u"%d-%s-%hs-%S-%c-%C", 5, u"wide", "narrow", "also narrow", u'w', 'n'),
            u"5-wide-narrow-also narrow-w-n");
}

TEST_F(Formatter, AnUnsupportedConversionStandsForItselfAndStillTakesItsArgument) {
  int x = 0;
  EXPECT_EQ(A("%o|%d", 8u, 7), "o|7");
  EXPECT_EQ(A("%f|%d|%e|%d", 1.5, 7, 2.5, 9), "f|7|e|9");
  EXPECT_EQ(A("%p|%d|%n|%d", static_cast<void*>(&x), 7, &x, 9), "p|7|n|9");
  EXPECT_EQ(x, 0);  // %n writes nothing
  EXPECT_EQ(A("%y|%d", 7), "y|7");  // no such conversion: it takes nothing
  EXPECT_EQ(W(u"%o|%d", 8u, 7), u"o|7");
}

TEST_F(Formatter, OutputStopsAt1023CharactersAndItsNul) {
  std::string wide(2000, 'x');
  std::string out = A("%s%s", "ab", wide.c_str());
  EXPECT_EQ(out.size(), 1023u);
  EXPECT_EQ(out.substr(0, 3), "abx");
}

TEST_F(Formatter, NarrowOutputIsInTheMachineCodePage) {
  // 1252: a wide euro sign is the byte 0x80, a narrow one stays as it is.
  EXPECT_EQ(A("%S|%s|%C", u"\u20AC\u00E9", "\x80", u'\u2026'), "\x80\xE9|\x80|\x85");
  EXPECT_EQ(W(u"%S|%hs|%C", "\x80\xE9", "\x9C", '\x80'), u"\u20AC\u00E9|\u0153|\u20AC");
  EXPECT_EQ(A("%S", u"\u4E2D"), "?");  // not in the code page
}

TEST_F(Formatter, CStringFormatIsTheSameFormatterWithFloatsAndPointers) {
  CStringA a;
  a.Format("%d %s %S %.2f %5.1e %o", 3, "n\x80", u"\u20AC", 2.5, 1250.0, 8u);
  EXPECT_EQ(a.str(), "3 n\x80 \x80 2.50 1.2e+03 10");
  a.Format("%p", reinterpret_cast<void*>(std::uintptr_t{0xABC}));
  EXPECT_EQ(a.str(), "0000000000000ABC");
  CStringW w;
  w.Format(u"%s|%S|%-4d|%c|%*d|%.*s", u"wide", "\x80", 7, u'\u00E9', 4, 9, 2, u"abc");
  EXPECT_EQ(w.str(), u"wide|\u20AC|7   |\u00E9|   9|ab");
}

TEST(CodePages, Latin1MapsEveryByteToTheSameCodePoint) {
  CodePageRoot root(28591);
  EXPECT_EQ(GetACP(), 28591u);
  const char bytes[] = "\x80\x9F\xE9";
  char16_t wide[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 3, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 3), u"\u0080\u009F\u00E9");
  char back[8] = {};
  BOOL defaulted = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u0080\u20AC", 2, back, 8, nullptr, &defaulted), 2);
  EXPECT_EQ(std::string(back, 2), "\x80?");
  EXPECT_TRUE(defaulted);
  EXPECT_EQ(A("%S", u"\u00E9\u20AC"), "\xE9?");
}

TEST(CodePages, Utf8TakesSeveralBytesACharacterAndMarksBadBytes) {
  CodePageRoot root(65001);
  EXPECT_EQ(GetACP(), 65001u);
  const char bytes[] = "\xE2\x82\xAC|\xC3\xA9|\xFF|\xF0\x9F\x98\x80";
  char16_t wide[16] = {};
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(sizeof bytes - 1), wide, 16);
  EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(n)), u"\u20AC|\u00E9|\uFFFD|\U0001F600");
  char back[16] = {};
  BOOL defaulted = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC\U0001F600", 3, back, 16, nullptr, &defaulted), 7);
  EXPECT_EQ(std::string(back, 7), "\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(A("%S|%s", u"\u20AC", "\xC3\xA9"), "\xE2\x82\xAC|\xC3\xA9");
  EXPECT_EQ(W(u"%hs", "\xE2\x82\xAC"), u"\u20AC");
  // A buffer too small for the UTF-8 form fails whole.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, back, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// A box's text as a reason on one line: its breaks between lines as " / ",
// none at its ends, and the rest shown as names are.
TEST(ShownLine, BreaksBetweenLinesBecomeOneSeparator) {
  struct Case {
    std::u16string text;
    std::string line;
  };
  const Case cases[] = {
      {u"Paper Jam!!\n\nPlease remove the jammed paper then restart printing.",
       "Paper Jam!! / Please remove the jammed paper then restart printing."},
      {u"Out of paper!\n\nPlease load paper.\r\nThen press FormFeed.",
       "Out of paper! / Please load paper. / Then press FormFeed."},
      {u"\nno break inside\n\n", "no break inside"},
      {u"tab\tand \x1B[31m", "tab\\tand \\x1B[31m"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mfp::platform::ShownLine(c.text), c.line);
}

}  // namespace
