// mfp print with plain text as users have it: UTF-8, or the bytes of the
// machine's code page, printed through both flavours' roads and the page
// replayed as the print monitor draws it, a script's document name kept;
// and the files that are neither an image nor text refused with one line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/mfp/raster.h"

namespace {

namespace fs = std::filesystem;

class PrintTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-print-text-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                                MFP_BIN_DIR "/mfp' " + arguments + " > out.txt 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Page 1 of a text file printed on the queue without the print monitor,
  // replayed.
  mfp::road::RgbImage PrintedPage(const std::string& file) {
    EXPECT_EQ(Run("print " + file + " --printer Spare --out jobs"), 0) << output_;
    const std::string stem = fs::path(file).filename().string();
    EXPECT_EQ(Run("replay jobs/" + stem + ".spl --page 1 --out pages-" + stem), 0) << output_;
    std::string error;
    auto page = mfp::road::ReadImageFile(dir_ / ("pages-" + stem) / "page-1.png", &error);
    EXPECT_TRUE(page) << error;
    return page ? std::move(*page) : mfp::road::RgbImage{};
  }

  fs::path dir_;
  std::string output_;
};

// The text of a page: cells of the device font at 300 dpi (24 x 40 dots, 4
// dots a dot of its design) from the printable area's corner, where the
// page's coordinates start.
constexpr int kScale = 4, kCellWidth = 6 * kScale, kCellHeight = 10 * kScale;

// The ink of one character cell as rows of design dots ('#' ink), each
// dot read at its centre.
std::string Cell(const mfp::road::RgbImage& page, int line, int column) {
  std::string cell;
  for (int row = 0; row < 10; ++row) {
    for (int dot = 0; dot < 6; ++dot) {
      const int x = column * kCellWidth + dot * kScale + kScale / 2;
      const int y = line * kCellHeight + row * kScale + kScale / 2;
      const bool ink = x < page.width && y < page.height && page.Row(y)[3 * x] < 128;
      cell += ink ? '#' : '.';
    }
    cell += '\n';
  }
  return cell;
}

// Rows of a cell: `count` from `first` on.
std::string Rows(const std::string& cell, int first, int count = 10) {
  return cell.substr(static_cast<std::size_t>(first) * 7, static_cast<std::size_t>(count) * 7);
}
const std::string kBlank = [] {
  std::string s;
  for (int row = 0; row < 10; ++row) s += "......\n";
  return s;
}();

// "äöü €" over "aou ?": each umlaut is its letter with ink above it (the
// letter's own rows the same), the euro sign, which the device font lacks,
// is one default character, and nothing follows it.
void ExpectUmlautsOverTheirLetters(const mfp::road::RgbImage& page, const std::string& what) {
  SCOPED_TRACE(what);
  for (int column = 0; column < 3; ++column) {
    const std::string umlaut = Cell(page, 0, column), letter = Cell(page, 1, column);
    EXPECT_NE(letter, kBlank) << "column " << column;
    // The small letters start in the cell's fourth row; the dots sit above.
    EXPECT_EQ(Rows(umlaut, 3), Rows(letter, 3)) << "column " << column << "\n" << umlaut << "\n" << letter;
    EXPECT_EQ(Rows(letter, 0, 3), Rows(kBlank, 0, 3)) << letter;
    EXPECT_NE(Rows(umlaut, 0, 3), Rows(kBlank, 0, 3)) << umlaut;
  }
  EXPECT_EQ(Cell(page, 0, 3), kBlank);
  EXPECT_EQ(Cell(page, 0, 4), Cell(page, 1, 4)) << Cell(page, 0, 4);  // the default character, '?'
  EXPECT_NE(Cell(page, 1, 4), kBlank);
  for (int column = 5; column < 9; ++column) EXPECT_EQ(Cell(page, 0, column), kBlank) << "column " << column;
}

TEST_F(PrintTextTest, UmlautsPrintAsTheirLettersOnBothRoads) {
  // UTF-8, and the same first line in Windows-1252 bytes, the machine's
  // code page.
  Write("utf8.txt", "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC\naou ?\n");
  Write("ansi.txt", "\xE4\xF6\xFC \x80\naou ?\n");
  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    ASSERT_EQ(Run(std::string("setup --force --flavour ") + flavour), 0) << output_;
    ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
    const auto utf8 = PrintedPage("utf8.txt");
    ExpectUmlautsOverTheirLetters(utf8, "UTF-8");
    const auto ansi = PrintedPage("ansi.txt");
    ExpectUmlautsOverTheirLetters(ansi, "Windows-1252");
    for (int column = 0; column < 6; ++column) EXPECT_EQ(Cell(ansi, 0, column), Cell(utf8, 0, column));
    // A page script's document name reaches the queue as the same
    // characters (through the 8-bit driver in the code page).
    Write("named.txt", "document \"B\xC3\xBC" "cher \xE2\x82\xAC\"\nrect 10 10 100 100 fill 000000\n");
    ASSERT_EQ(Run("print named.txt --printer Spare"), 0) << output_;
    ASSERT_EQ(Run("spooler jobs"), 0) << output_;
    EXPECT_NE(output_.find("B\\u00FCcher \\u20AC"), std::string::npos) << output_;
  }
}

// Each file that is neither an image nor text is refused with exit code 1
// and one line naming it and why; nothing is spooled.
TEST_F(PrintTextTest, WhatIsNeitherAnImageNorTextIsRefused) {
  ASSERT_EQ(Run("setup"), 0) << output_;
  ASSERT_EQ(Run("spooler add Spare"), 0) << output_;
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {"x.png", "", "mfp print: x.png: the file is empty, not an image\n"},
      {"empty.txt", "", "mfp print: empty.txt: the file is empty\n"},
      {"h.png", "hello\n", "mfp print: h.png: a damaged image (its bytes are not those of a PNG or JPEG file)\n"},
      {"cut.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10), "mfp print: cut.png: not a readable PNG"},
      {"noise", std::string("ab\0\x01\xFF", 5), "mfp print: noise: not a PNG, JPEG or plain-text file (a NUL byte at offset 2)\n"},
      {"escape.txt", "colour \x1B[31mred\n", "mfp print: escape.txt: not a PNG, JPEG or plain-text file (the control "
                                             "character 0x1B at offset 7)\n"},
      // A byte that is not UTF-8 is read in Windows-1252, where 0x81 is no
      // character but a control.
      {"c1.txt", "a\x81z\n", "mfp print: c1.txt: not a PNG, JPEG or plain-text file (the control character 0x81 at "
                             "offset 1)\n"},
      {"gif.txt", "GIF89a\1\0\1\0", "mfp print: gif.txt: not a PNG or JPEG image\n"},
      {"huge.log", std::string((16 << 20) + 1, 'x'), "mfp print: huge.log: neither an image nor a text file of at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    EXPECT_EQ(Run(std::string("print ") + c.name + " --printer Spare"), 1) << output_;
    EXPECT_EQ(output_.rfind(c.line, 0), 0u) << output_;
    EXPECT_EQ(output_.find('\n'), output_.size() - 1) << output_;
  }
  ASSERT_EQ(Run("spooler jobs"), 0) << output_;
  EXPECT_EQ(output_.find("job 1"), std::string::npos) << output_;
  // Text with tabs, form feeds and CR LF line ends prints, and so does text
  // that starts as a bitmap's signature does.
  Write("crlf.txt", "a\tb\r\nc\fd\r\n");
  EXPECT_EQ(Run("print crlf.txt --printer Spare"), 0) << output_;
  EXPECT_NE(output_.find("2 pages"), std::string::npos) << output_;
  Write("cars.txt", "BMW and GIF8 are names, not images\n");
  EXPECT_EQ(Run("print cars.txt --printer Spare"), 0) << output_;
}

}  // namespace
