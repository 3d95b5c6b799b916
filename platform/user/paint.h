// Painting of the user area: window DCs over each top-level window's
// backing bitmap, the nonclient frame, and the looks of the built-in
// controls.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/user/user_internal.h"

namespace mfp::platform::user {

// BeginPaint and EndPaint around `draw` (not called when the window has no
// surface to paint on).
void PaintControl(HWND hwnd, const std::function<void(HDC)>& draw);

void DrawButton(HWND hwnd, HDC dc, UINT check, bool pushed, bool focused);
void DrawStatic(HWND hwnd, HDC dc, HANDLE image);
void DrawEdit(HWND hwnd, HDC dc, char16_t password, int selStart, int selEnd);
void DrawCombo(HWND hwnd, HDC dc);
void DrawList(HWND hwnd, HDC dc);
void DrawProgress(HWND hwnd, HDC dc, int lower, int upper, int pos, COLORREF bar, COLORREF back);
void DrawUpDown(HWND hwnd, HDC dc);
// An animation control's background and its frame (none: null), centred
// or at the top left.
void DrawAnimation(HWND hwnd, HDC dc, const BITMAPINFO* frame, const void* bits, bool centred);
// A raised button face, as a trackbar's thumb.
void DrawThumb(HDC dc, RECT r);

// The font of a dialog template (the built-in font at the requested point
// size) and its dialog base units.
HFONT DialogFont(std::u16string_view face, int points, int* baseX, int* baseY);

// Paints the whole window now (frame, client, children) and writes its
// backing bitmap as a PNG. Runs on the window's thread.
bool RenderToPng(HWND hwnd, const std::filesystem::path& file, std::string* error);

// A top-level window's backing surface follows its size; dropped with it.
void DropSurface(HWND hwnd);

}  // namespace mfp::platform::user
