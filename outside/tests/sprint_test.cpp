// The OCR program and the viewer, run as the MFP application runs them:
// installed programs of the machine started with CreateProcess.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "outside/sprint/ocr.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/words_page.h"

namespace {

using mfp::outside::sprint::PlainTextFile;
using mfp::outside::sprint::RtfDocument;
using mfp::outside::sprint::WantsRtf;

// Both program paths contain a space, so every command line built from them puts the program in
// quotes.
constexpr const char* kSprint = "C:\\Program Files\\Sprint\\sprint.exe";
constexpr const char* kViewer = "C:\\Program Files\\Viewer\\Viewer.exe";
using mfp::testing::Bmp;
using mfp::testing::kDpi;
using mfp::testing::Page;
using mfp::testing::RenderPage;

// A 16-bit grey or 48-bit colour TIFF, as the scanner's deep images go to
// programs.
void WriteTiff(const std::filesystem::path& host, const Page& page, int samples) {
  // libtiff opens the file itself, so it needs the host path, while machine_.WriteFile takes the
  // Windows one. A failed ASSERT here returns from this helper only; the calling test goes on.
  TIFF* tif = TIFFOpen(host.c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(kDpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(kDpi));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  // One scanline with its samples interleaved, as PLANARCONFIG_CONTIG lays them out: a 48-bit row
  // holds width * 3 values.
  std::vector<std::uint16_t> row(static_cast<std::size_t>(page.width) * samples);
  for (int r = 0; r < page.height; ++r) {
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes 32896
    // and 255 becomes 65535. Colour pages get the same grey in all three channels.
    for (int c = 0; c < page.width; ++c)
      for (int k = 0; k < samples; ++k) row[c * samples + k] = static_cast<std::uint16_t>(page.grey[r * page.width + c] * 257);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), r, 0), 1);
  }
  // Closing writes what is still buffered and the image directory; before this the file is not a
  // complete TIFF.
  TIFFClose(tif);
}

// Compresses the grey page in memory, so that the test can store the bytes through
// machine_.WriteFile.
std::string Jpeg(const Page& page) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and size 0 the library allocates the buffer and replaces it as it grows.
  // Both variables are final only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = page.width;
  cinfo.image_height = page.height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set first. They also reset the density, so
  // quality and density have to follow this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  // Unit 1 means dots per inch.
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = kDpi;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop. The cast is needed
    // because the library's row type is not const, though compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(&page.grey[cinfo.next_scanline * page.width]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied before the buffer is freed. jpeg_destroy_compress does not release a
  // memory destination's buffer, so the free below is needed too.
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// The words of a text, in upper case.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  // The added space ends a last word that runs up to the end of the text. Every non-letter splits,
  // so "fox, F0X" gives FOX, F and X.
  for (char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  return words;
}

// The initial exit code remains when the program could not be started, so a failed start cannot
// pass for exit code 0.
struct Outcome {
  DWORD exitCode = 0xFFFFFFFF;
  std::string errors;  // what the program wrote to stderr
};

class OcrProgramTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "sprint.exe", kSprint);
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    temp_ = temp;
  }

  // Runs the program to its end and returns its exit code and stderr. Stderr goes to a file, which
  // needs no reader while the program runs, as a pipe would.
  Outcome Start(const std::string& arguments) {
    const std::string errorsPath = temp_ + "errors.txt";
    // The child can use the handle only if it is inheritable, set by TRUE here, and CreateProcessA
    // is told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties the file, so a test that calls Start several times sees only the
    // latest run's errors.
    HANDLE errors = CreateFileA(errorsPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(errors, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    startup.hStdError = errors;
    std::string line = std::string("\"") + kSprint + "\" " + arguments;
    PROCESS_INFORMATION process{};
    Outcome run;
    // CreateProcessA takes a writable command line, hence line.data() on a local string. The exit
    // code is meaningful only after the wait.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &run.exitCode);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    CloseHandle(errors);
    run.errors = machine_.ReadFile(errorsPath);
    return run;
  }

  std::string Quoted(const std::string& name) const { return "\"" + temp_ + name + "\""; }
  std::string temp_;  // ends in '\'
};

// The two constants hold the same words and have to be changed together: kLines is drawn on the
// page, kWords is looked for in the result.
const std::vector<std::string> kLines = {"QUICK BROWN FOX", "JUMPS OVER THE DOG"};
const std::set<std::string> kWords = {"QUICK", "BROWN", "FOX", "JUMPS", "OVER", "THE", "DOG"};

// Order, case and extra words do not matter; only a missing word fails.
void ExpectAllWords(const std::string& text) {
  const auto found = Words(text);
  for (const auto& w : kWords) EXPECT_TRUE(found.count(w)) << w << " missing from: " << text;
}

// The image kinds the MFP application hands the program: 1-, 8- and 24-bit
// BMP, 16- and 48-bit TIFF, JPEG.
struct ImageCase {
  // The part before the dot names the test, and the extension becomes that of the image file.
  const char* name;
  int bits;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class OcrImageTest : public OcrProgramTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(OcrImageTest, APageOfLargeWordsComesBackAsThoseWordsInPlainText) {
  const ImageCase& c = GetParam();
  const Page page = RenderPage(kLines);
  // Keeps only the extension: "tif48.tif" gives "scanimage1.tif".
  const std::string image = temp_ + "scanimage1" + std::string(c.name).substr(std::string(c.name).find('.'));
  // Bits alone identify the TIFF cases, and 48 / 16 gives 3 samples. The 8-bit BMP and JPEG share
  // a depth, so the name has to tell them apart.
  if (c.bits == 16 || c.bits == 48) {
    WriteTiff(machine_.Host(image), page, c.bits / 16);
  } else if (std::string(c.name).ends_with(".jpg")) {
    machine_.WriteFile(image, Jpeg(page));
  } else {
    machine_.WriteFile(image, Bmp(page, c.bits));
  }
  const Outcome run = Start("\"" + image + "\" -out " + Quoted("AnyPage1.txt"));
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::string text = machine_.ReadFile(temp_ + "AnyPage1.txt");
  ExpectAllWords(text);
  // In "FOX\r\n" the first line feed is at 4 and the pair at 3, so 3 + 1 matches. A bare line feed
  // first, or no line end at all, fails.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CRLF";
}

// Test names may not contain a dot, so the generator drops the last four characters: "bmp1.bmp"
// becomes "bmp1". This relies on three-letter extensions.
INSTANTIATE_TEST_SUITE_P(Kinds, OcrImageTest,
                         ::testing::Values(ImageCase{"bmp1.bmp", 1}, ImageCase{"bmp8.bmp", 8},
                                           ImageCase{"bmp24.bmp", 24}, ImageCase{"tif16.tif", 16},
                                           ImageCase{"tif48.tif", 48}, ImageCase{"jpg8.jpg", 8}),
                         [](const auto& kind) { return std::string(kind.param.name).substr(0, std::strlen(kind.param.name) - 4); });

// The output's extension alone asks for RTF, here in upper case.
TEST_F(OcrProgramTest, AnRtfOutputIsAnRtfDocumentOfTheWords) {
  machine_.WriteFile(temp_ + "page.bmp", Bmp(RenderPage(kLines), 8));
  const Outcome run = Start(Quoted("page.bmp") + " -out " + Quoted("Text.RTF"));
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const std::string rtf = machine_.ReadFile(temp_ + "Text.RTF");
  ASSERT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf;
  ASSERT_GE(rtf.size(), 3u);
  EXPECT_EQ(rtf.substr(rtf.size() - 3), "}\r\n");
  // The words of the body, once the control words are gone.
  const std::string body = std::regex_replace(rtf.substr(rtf.find("\\fs24")), std::regex(R"(\\[a-z]+-?[0-9]* ?|[{}])"), " ");
  // Each control word was replaced by a space, not by nothing, so words on either side of one do
  // not run together.
  ExpectAllWords(body);
  EXPECT_NE(rtf.find("\\par"), std::string::npos);
}

TEST_F(OcrProgramTest, BadArgumentsExitWithOneLineAndTouchNothing) {
  machine_.WriteFile(temp_ + "page.bmp", Bmp(RenderPage({"WORD"}), 1));
  const std::string image = Quoted("page.bmp"), out = Quoted("out.txt");
  // In order: no arguments, no -out, -out without a path, no image, two images, an unknown option,
  // and -out given twice.
  for (const std::string& args : {std::string(), image, image + " -out", "-out " + out, image + " " + image + " -out " + out,
                                 "-x " + image + " -out " + out, image + " -out " + out + " -out " + out}) {
    SCOPED_TRACE(args);
    const Outcome run = Start(args);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.errors.rfind("sprint: ", 0), 0u) << run.errors;
    // The first line feed has to be the last character, which means exactly one line.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
    EXPECT_EQ(GetFileAttributesA((temp_ + "out.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(OcrProgramTest, AnImageThatCannotBeReadLeavesTheOutputAsItWas) {
  std::string truncated = Bmp(RenderPage({"WORD"}), 24);
  // A third of the file keeps the start of the image but loses most of its pixels. The 30 bytes of
  // header.bmp stop even before the usual 14 + 40 bytes of BMP headers end.
  truncated.resize(truncated.size() / 3);
  machine_.WriteFile(temp_ + "cut.bmp", truncated);
  machine_.WriteFile(temp_ + "text.bmp", "not an image, only some words of text\r\n");
  machine_.WriteFile(temp_ + "header.bmp", truncated.substr(0, 30));
  for (const char* name : {"missing.bmp", "cut.bmp", "text.bmp", "header.bmp"}) {
    SCOPED_TRACE(name);
    // Written anew for each image, so that every case starts from the same known output.
    machine_.WriteFile(temp_ + "out.txt", "earlier");
    const Outcome run = Start(Quoted(name) + " -out " + Quoted("out.txt"));
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.errors.rfind("sprint: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(name), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
    EXPECT_EQ(machine_.ReadFile(temp_ + "out.txt"), "earlier");
  }
}

TEST_F(OcrProgramTest, AnOutputThatCannotBeWrittenFails) {
  machine_.WriteFile(temp_ + "page.bmp", Bmp(RenderPage({"WORD"}), 1));
  // The folder in the path does not exist, and the program is expected to fail rather than create
  // it.
  const Outcome run = Start(Quoted("page.bmp") + " -out " + Quoted("no such folder\\out.txt"));
  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
}

TEST_F(OcrProgramTest, WithoutTheEnglishDataTheRecogniserCannotStart) {
  machine_.WriteFile(temp_ + "page.bmp", Bmp(RenderPage({"WORD"}), 1));
  // An empty folder stands in for the recogniser's data. The variable has to be set before Start
  // and is removed right after, as later tests in this process would pass it on too.
  CreateDirectoryA("C:\\nodata", nullptr);
  ::setenv("TESSDATA_PREFIX", machine_.Host("C:\\nodata").c_str(), 1);  // the child inherits it
  const Outcome run = Start(Quoted("page.bmp") + " -out " + Quoted("out.txt"));
  ::unsetenv("TESSDATA_PREFIX");
  // The tests tell failures apart by exit code: 1 for arguments, 2 for the image, 3 for the output
  // and 4 for the recogniser.
  EXPECT_EQ(run.exitCode, 4u);
  EXPECT_EQ(run.errors.rfind("sprint: ", 0), 0u) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
}

// The output forms, without recognition.
TEST(OcrOutputTest, RtfEscapesAndEncodesEveryCharacterBeyondAscii) {
  const struct {
    const char* utf8;
    const char* body;
  } cases[] = {
      {"a\\b{c}d", "a\\\\b\\{c\\}d"},
      {"one\ntwo\r\n", "one\\par\r\ntwo\\par\r\n"},
      {"a\tb", "a\\tab b"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\\u233? \\u8364?"},
      {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},   // a surrogate pair
      {"x\xC3y\xFF", "x\\u-3?y\\u-3?"},             // invalid bytes
      {"\xE2\x82", "\\u-3?\\u-3?"},                  // a cut sequence
      {"\xC0\xAF", "\\u-3?\\u-3?"},                  // an over-long form
      {"bell\x07", "bell"},
  };
  const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}}\r\n\\f0\\fs24 ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(RtfDocument(c.utf8), head + c.body + "}\r\n");
  }
}

class OcrTextTest : public mfp::testing::MachineTest {};

TEST_F(OcrTextTest, PlainTextIsInTheAnsiCodePageWithCrlfLineEnds) {
  // A lone line feed gains a carriage return, while an existing pair is not doubled.
  EXPECT_EQ(PlainTextFile("one\ntwo\r\n"), "one\r\ntwo\r\n");
  EXPECT_EQ(PlainTextFile("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(PlainTextFile("\xCE\xA9"), "?");  // Greek capital omega is not in code page 1252
  EXPECT_EQ(PlainTextFile(""), "");
  EXPECT_TRUE(WantsRtf("C:\\x\\Out.RtF"));
  EXPECT_FALSE(WantsRtf("C:\\x\\out.txt"));
  // Without a dot, "rtf" is a file name and not an extension.
  EXPECT_FALSE(WantsRtf("rtf"));
}

// The viewer records each start as a whole record in Viewer.log beside it.
class ViewerTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { machine_.Install(mfp::testing::BinDir() / "Viewer.exe", kViewer); }
  // The line is taken by value because CreateProcessA needs a writable buffer. The caller owns the
  // returned handle and gives it to Finish, which closes it.
  HANDLE Launch(std::string line) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hThread);
    return process.hProcess;
  }
  DWORD Finish(HANDLE process) {
    // Without the wait, GetExitCodeProcess could report a process that is still running.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }
};

TEST_F(ViewerTest, RecordsItsCommandLineAndEachFilesSizeAndType) {
  machine_.WriteFile("C:\\scan image1.bmp", "BM" + std::string(60, '\0'));
  // The explicit length 4 keeps the NUL, at which a plain literal would end. With "xxxx" the file
  // has the 8 bytes the log shows.
  machine_.WriteFile("C:\\scanimage2.tif", std::string("II*\0", 4) + "xxxx");
  machine_.WriteFile("C:\\scanimage3.jpg", "\xFF\xD8\xFF\xE0");
  machine_.WriteFile("C:\\AnyPage1.txt", "some words\r\n");
  machine_.WriteFile("C:\\Out.rtf", "{\\rtf1 x}");
  machine_.WriteFile("C:\\empty.txt", "");
  // The path with a space is quoted here; the start line keeps those quotes, while the file line
  // shows the parsed argument without them. C:\gone.bmp is never created, hence "-" and "missing".
  const std::string line = std::string("\"") + kViewer +
                           "\" \"C:\\scan image1.bmp\" C:\\scanimage2.tif C:\\scanimage3.jpg C:\\AnyPage1.txt "
                           "C:\\Out.rtf C:\\empty.txt C:\\gone.bmp";
  ASSERT_EQ(Finish(Launch(line)), 0u);
  // The second start has no arguments and has to add its record after the first one, with no file
  // line.
  ASSERT_EQ(Finish(Launch(std::string("\"") + kViewer + "\"")), 0u);
  EXPECT_EQ(machine_.ReadFile("C:\\Program Files\\Viewer\\Viewer.log"),
            "start\t" + line + "\n"
            "file\tC:\\scan image1.bmp\t62\tbmp\n"
            "file\tC:\\scanimage2.tif\t8\ttif\n"
            "file\tC:\\scanimage3.jpg\t4\tjpg\n"
            "file\tC:\\AnyPage1.txt\t12\ttext\n"
            "file\tC:\\Out.rtf\t9\trtf\n"
            "file\tC:\\empty.txt\t0\tempty\n"
            "file\tC:\\gone.bmp\t-\tmissing\n"
            "end\n"
            "start\t\"" + kViewer + "\"\n"
            "end\n");
}

TEST_F(ViewerTest, StartsAtTheSameTimeAppendWholeRecords) {
  // All six are launched before any is waited for, so their writes can overlap. The viewer's
  // Append holds a named mutex while it seeks to the end and writes.
  std::vector<HANDLE> running;
  for (int i = 0; i < 6; ++i)
    running.push_back(Launch(std::string("\"") + kViewer + "\" C:\\file" + std::to_string(i) + ".bmp"));
  for (HANDLE p : running) EXPECT_EQ(Finish(p), 0u);
  std::istringstream log(machine_.ReadFile("C:\\Program Files\\Viewer\\Viewer.log"));
  // The order of the records is not fixed, so the file lines are collected in a set.
  std::set<std::string> files;
  std::string line;
  while (std::getline(log, line)) {
    // Three lines are read per record; text from another start in between would break this
    // sequence.
    ASSERT_EQ(line.rfind("start\t", 0), 0u) << line;
    ASSERT_TRUE(std::getline(log, line));
    ASSERT_EQ(line.rfind("file\t", 0), 0u) << line;
    files.insert(line);
    ASSERT_TRUE(std::getline(log, line));
    ASSERT_EQ(line, "end");
  }
  // Each start had its own file name, so six distinct lines mean that no record was overwritten.
  EXPECT_EQ(files.size(), 6u);
}

}  // namespace
