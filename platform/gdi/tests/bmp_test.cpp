// Bitmap files read into DIB sections.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Appends the low 16 bits with the low byte first, the byte order of bitmap files; higher bits are
// dropped. File builds its headers from this and Put32.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
// Low half first, so 0x11223344 is stored as 44 33 22 11.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 3 x 2 file: 24-bit, or 8-bit with a 4-entry colour table.
std::vector<std::uint8_t> File(int bpp, int height) {
  std::vector<std::uint8_t> f{'B', 'M'};
  int colours = bpp == 8 ? 4 : 0;
  // Rows are padded to a multiple of 4 bytes: 3 pixels take 3 bytes, padded to 4, or 9 bytes,
  // padded to 12.
  int stride = bpp == 8 ? 4 : 12;
  // File header, info header and colour table: 54 for 24 bits and 70 for 8 bits. With two rows
  // both files come to 78 bytes.
  std::uint32_t offset = 14 + 40 + 4 * colours;
  Put32(f, offset + 2 * stride);
  Put32(f, 0);
  Put32(f, offset);
  // A negative height wraps to its two's complement, -2 to 0xFFFFFFFE, which marks a top-down
  // file.
  for (std::uint32_t v : {40u, 3u, std::uint32_t(height)}) Put32(f, v);
  Put16(f, 1);
  Put16(f, bpp);
  // Compression, image size, two resolutions, colours used and colours important. An image size of
  // 0 is allowed for uncompressed pixels.
  for (std::uint32_t v : {0u, 0u, 0u, 0u, std::uint32_t(colours), 0u}) Put32(f, v);
  for (int i = 0; i < colours; ++i)
    for (int c : {10 * i, 20 * i, 30 * i, 0}) f.push_back(std::uint8_t(c));  // blue, green, red
  // Rows are counted in file order, so the same bytes serve both heights and only the header's
  // sign turns the picture over.
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) {
      if (bpp == 8) {
        // The indices are 0 1 2 in the first file row and 3 0 1 in the second, so all four colours
        // occur.
        f.push_back(std::uint8_t(row * 3 + x) & 3);
      } else {
        for (int c : {x, row, 100}) f.push_back(std::uint8_t(c));
      }
    }
    while ((f.size() - offset) % 4) f.push_back(0);
  }
  return f;
}

TEST(GdiBmp, FilesBecomeDibSectionsOfTheirFormat) {
  for (int bpp : {24, 8})
    for (int height : {2, -2}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits, height " << height);
      std::string error;
      HBITMAP b = mfp::gdi::LoadBmp(File(bpp, height), &error);
      ASSERT_TRUE(b) << error;
      DIBSECTION ds{};
      GetObjectA(b, sizeof ds, &ds);
      EXPECT_EQ(ds.dsBmih.biBitCount, bpp);
      // The sign must survive loading, not just the number of rows.
      EXPECT_EQ(ds.dsBmih.biHeight, height);
      HDC dc = CreateCompatibleDC(HDC{});
      HBITMAP old = SelectObject(dc, b);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          int fileRow = height > 0 ? 1 - y : y;  // a bottom-up file starts with the bottom row
          // Repeats the index formula of File, on the row as stored in the file.
          int i = (fileRow * 3 + x) & 3;
          COLORREF want = bpp == 8 ? RGB(30 * i, 20 * i, 10 * i) : RGB(100, fileRow, x);
          EXPECT_EQ(GetPixel(dc, x, y), want) << x << "," << y;
        }
      // The bitmap must be out of the DC before it can be deleted.
      SelectObject(dc, old);
      DeleteDC(dc);
      DeleteObject(b);
    }
}

TEST(GdiBmp, DamagedFilesAreRefusedWithAReason) {
  auto good = File(8, 2);
  // Each case damages one thing in a good 78-byte file. The cuts fall at 30, inside the info
  // header (14 to 53), at 60, inside the colour table (54 to 69), and one byte before the end.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not BM",
       [&] {
         auto f = good;
         f[0] = 'X';
         return f;
       }()},
      {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
      {"cut in the colour table", std::vector<std::uint8_t>(good.begin(), good.begin() + 60)},
      {"cut in the pixels", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"pixels past the end",
       [&] {
         auto f = good;
         // Bytes 10 to 13 hold the pixel offset; it goes from 70 to 65535.
         f[10] = 0xFF;
         f[11] = 0xFF;
         return f;
       }()},
      {"huge",
       [&] {
         auto f = good;
         // Bytes 18 to 21 hold the width, which becomes 0x7FFFFFFF: still positive, but a row size
         // worked out from it overflows 32 bits.
         f[18] = 0xFF;
         f[19] = 0xFF;
         f[20] = 0xFF;
         f[21] = 0x7F;
         return f;
       }()},
      {"12 bits",
       [&] {
         auto f = good;
         // The low byte of the bit count.
         f[28] = 12;
         return f;
       }()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Fresh for each case, so a reason left by an earlier one can't satisfy the check.
    std::string error;
    EXPECT_FALSE(mfp::gdi::LoadBmp(k.bytes, &error));
    EXPECT_FALSE(error.empty());
  }
}

// LoadImage reads bitmap files of the Windows tree; every other kind or
// source of image, and a file it cannot read, gives null and the reason.
class LoadImageTest : public mfp::testing::MachineTest {};

TEST_F(LoadImageTest, ReadsBitmapFilesAndSaysWhyNot) {
  const std::vector<std::uint8_t> file = File(24, 2);
  machine_.WriteFile("C:\\WINNT\\logo.bmp", std::string(file.begin(), file.end()));
  // 73 of 78 bytes: the headers are whole and only the pixels fall short.
  machine_.WriteFile("C:\\WINNT\\cut.bmp", std::string(file.begin(), file.end() - 5));
  for (bool wide : {false, true}) {
    HBITMAP b = wide ? HBITMAP(LoadImageW(HINSTANCE{}, u"C:\\WINNT\\logo.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE))
                     : HBITMAP(LoadImageA(HINSTANCE{}, "C:\\WINNT\\logo.bmp", IMAGE_BITMAP, 0, 0,
                                          LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_TRUE(b);
    BITMAP info{};
    // Asking for a plain BITMAP also works on a DIB section; the return value is the number of
    // bytes written.
    ASSERT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    EXPECT_EQ(info.bmBitsPixel, 24);
    EXPECT_TRUE(DeleteObject(b));
  }
  struct Case {
    const char* name;
    UINT type;
    UINT flags;
    DWORD error;
  };
  // The last two cases name the good file, so only the image type or the absent LR_LOADFROMFILE
  // can cause the refusal.
  for (const Case& c : {Case{"C:\\WINNT\\none.bmp", IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
                        Case{"C:\\WINNT\\cut.bmp", IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_INVALID_DATA},
                        Case{"C:\\WINNT\\logo.bmp", IMAGE_ICON, LR_LOADFROMFILE, ERROR_NOT_SUPPORTED},
                        Case{"C:\\WINNT\\logo.bmp", IMAGE_BITMAP, 0, ERROR_NOT_SUPPORTED}}) {
    SCOPED_TRACE(c.name);
    // Cleared so that the code of the previous case can't pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(LoadImageA(HINSTANCE{}, c.name, c.type, 0, 0, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A resource number in place of a name; only the null result is checked here, not the error
  // code.
  EXPECT_FALSE(LoadImageA(HINSTANCE{}, MAKEINTRESOURCEA(254), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

}  // namespace
