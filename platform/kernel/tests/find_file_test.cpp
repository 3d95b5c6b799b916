// File searches over the machine's folders and short path names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/find_file.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Each test starts with C:\Scans holding an empty folder Old and five files of 5 bytes each, in
// mixed case and one without an extension. The name lists and sizes expected below rest on exactly
// these entries.
class FindFileTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\Scans", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Scans\\Old", nullptr));
    for (const char* name : {"scanimage1.bmp", "ScanImage2.BMP", "scanimage10.tif", "notes.txt", "README"})
      machine_.WriteFile(std::string("C:\\Scans\\") + name, "12345");
  }
  // Runs one search to its end and keeps the names in the order they were delivered, so
  // comparisons check order as well as content. A search that finds nothing gives an empty list
  // without a look at the error code; one that starts must end in ERROR_NO_MORE_FILES.
  std::vector<std::string> Names(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled in the first entry, so it is stored before the next is
    // asked for; testing first would lose it.
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(FindFileTest, WildcardsMatchWithoutRegardToCase) {
  using V = std::vector<std::string>;
  // The expected lists are in order without regard to case: "Old" stands between "notes.txt" and
  // "README", and "scanimage10.tif" before "ScanImage2.BMP". The ? takes one character, so
  // SCANIMAGE?.* leaves out scanimage10.tif, while *.* also matches README, which has no dot.
  struct Case {
    const char* pattern;
    V names;
  } cases[] = {
      {"C:\\Scans\\*.bmp", V{"scanimage1.bmp", "ScanImage2.BMP"}},
      {"C:\\scans\\SCANIMAGE?.*", V{"scanimage1.bmp", "ScanImage2.BMP"}},
      {"C:\\Scans\\scanimage1*", V{"scanimage1.bmp", "scanimage10.tif"}},
      {"C:\\Scans\\*.*", V{".", "..", "notes.txt", "Old", "README", "scanimage1.bmp", "scanimage10.tif",
                           "ScanImage2.BMP"}},
      {"C:\\Scans\\*", V{".", "..", "notes.txt", "Old", "README", "scanimage1.bmp", "scanimage10.tif",
                         "ScanImage2.BMP"}},
      {"C:\\SCANS\\scanimage2.bmp", V{"ScanImage2.BMP"}},  // an exact name is found in its own case
      {"C:\\Scans\\scanimage3.bmp", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;

  // Relative to the current directory; a drive's root lists no dot entries.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Scans"));
  EXPECT_EQ(Names("*.txt"), V{"notes.txt"});
  // Dot-dot in the folder part is resolved first, so this searches C:\Scans; just the last
  // component is a pattern.
  EXPECT_EQ(Names("Old\\..\\n*"), V{"notes.txt"});
  std::vector<std::string> root = Names("C:\\*");
  // Calling front() on an empty vector is undefined, so the test stops here if the root lists
  // nothing.
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.front(), ".");
}

TEST_F(FindFileTest, EntriesDescribeTheFile) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\Scans\\notes.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The high half counts units of about 429 seconds since 1601, so a present-day time cannot leave
  // it zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_STREQ(data.cAlternateFileName, "");
  FindClose(h);

  WIN32_FIND_DATAW wide;
  h = FindFirstFileW(u"C:\\Scans\\ol?", &wide);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(wide.cFileName), u"Old");
  EXPECT_NE(wide.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
}

TEST_F(FindFileTest, FailuresSayWhatIsMissing) {
  WIN32_FIND_DATAA data;
  // The error tells which part is missing: an existing folder without a match gives
  // ERROR_FILE_NOT_FOUND, a folder part that is absent or is a plain file gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileA("C:\\Scans\\*.png", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("C:\\Nowhere\\*.bmp", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("C:\\Scans\\notes.txt\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("C:\\..\\..\\*", &data), INVALID_HANDLE_VALUE);  // never above the root
  // A trailing backslash leaves no name to look for.
  EXPECT_EQ(FindFirstFileA("C:\\Scans\\", &data), INVALID_HANDLE_VALUE);

  // A search handle is no other handle, and an event is no search.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(FindNextFileA(event, &data));
  EXPECT_FALSE(FindClose(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  HANDLE h = FindFirstFileA("C:\\Scans\\*.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindClose(h));
  // The first close ended the search, so the same handle value is refused the second time.
  EXPECT_FALSE(FindClose(h));
}

TEST_F(FindFileTest, ShortPathsAreTheLongOnesWhenTheyExist) {
  char shortPath[MAX_PATH] = {};
  const char* longPath = "C:\\Scans\\scanimage10.tif";
  // On success the count leaves out the terminator, here 24. The call with the small buffer
  // further down returns 25, because the size needed includes it.
  EXPECT_EQ(GetShortPathNameA(longPath, shortPath, MAX_PATH), std::strlen(longPath));
  EXPECT_STREQ(shortPath, longPath);
  EXPECT_EQ(GetShortPathNameA("C:\\Scans\\Old", shortPath, MAX_PATH), 12u);

  // Too small a buffer: the size needed, nothing written.
  char small[8] = "keep";
  EXPECT_EQ(GetShortPathNameA(longPath, small, sizeof small), std::strlen(longPath) + 1);
  EXPECT_STREQ(small, "keep");

  // In place.
  char inPlace[MAX_PATH] = "C:\\Scans\\notes.txt";
  // Source and destination are the same buffer here, so the path must come through being
  // overwritten by its own result.
  EXPECT_EQ(GetShortPathNameA(inPlace, inPlace, MAX_PATH), 18u);
  EXPECT_STREQ(inPlace, "C:\\Scans\\notes.txt");

  EXPECT_EQ(GetShortPathNameA("C:\\Scans\\missing.txt", shortPath, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetShortPathNameA("C:\\Nowhere\\missing.txt", shortPath, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
