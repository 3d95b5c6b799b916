// The document mfp print lays out from a file, the same on both flavours'
// roads: a PNG or JPEG image fitted into the printable area, a page script
// (outside/page/page.h), or plain text in the driver's device font.
#pragma once

#include <optional>
#include <string>

#include "outside/driver98/driver98.h"
#include "outside/page/page.h"

namespace mfp::cli {

// The document of `file` for pages of `settings`, named after the file;
// nullopt with a one-line reason when it cannot be read or is none of the
// three kinds.
std::optional<outside::page::Document> ReadPrintDocument(const std::string& file,
                                                         const outside::driver98::DriverSettings& settings,
                                                         std::string* error);

}  // namespace mfp::cli
