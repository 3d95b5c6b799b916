// The OCR program's work, apart from its command line: recognising the
// text of an image file and writing it as plain text or as RTF.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mfp::outside::sprint {

// Why an image gave no text.
enum class OcrFailure {
  NotAnImage,  // no format the reader knows, or a damaged file
  NoEngine,    // the recogniser or its English data cannot be loaded
};

struct OcrError {
  OcrFailure failure;
  std::string message;
};

// Recognises the English text of an image file held in memory (BMP, TIFF,
// JPEG, PNG or GIF; 1 to 16 bits a sample). The text is UTF-8, lines ending
// in '\n'. An image without a resolution counts as 300 dpi.
std::optional<std::string> RecognizeText(std::span<const std::uint8_t> file, OcrError* error);

// Whether the output path asks for RTF (its extension is ".rtf", in any case).
bool WantsRtf(std::string_view path);

// The text as a Windows text file in the machine's ANSI code page: CRLF line
// ends, characters the code page lacks as '?'.
std::string PlainTextFile(std::string_view utf8);

// The text as a minimal RTF document: '\', '{' and '}' escaped, each line
// end a paragraph, tabs as \tab, every character beyond ASCII as \uN with
// '?' for readers that lack it. Invalid UTF-8 bytes become U+FFFD.
std::string RtfDocument(std::string_view utf8);

}  // namespace mfp::outside::sprint
