// Names that come from outside a program (a job, a document, a queue, a
// window caption, a device) as they may be shown on a terminal: every
// command and service that prints one shows it through ShownName, so that
// no name can send a terminal its escape sequences.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

// How a name stands in its line: as it is (Windows paths and device links
// keep their backslashes), or between double quotes, where a backslash
// becomes \\ and a double quote \" so that the quoted text reads back
// exactly.
enum class Shown { Plain, Quoted };

// Printable ASCII stays; a line feed, carriage return and tab are \n, \r
// and \t; every other byte (controls, DEL, bytes from 0x80 up: the name's
// code page is not known) is \xNN.
MFP_PLATFORM_API std::string ShownName(std::string_view bytes, Shown form = Shown::Plain);
// The same for UTF-16 text, where characters from U+0080 up are \uNNNN.
MFP_PLATFORM_API std::string ShownName(std::u16string_view text, Shown form = Shown::Plain);

// A text of several lines (a box's, a job's reason) on one line, shown as a
// name is: each run of line breaks between its lines becomes " / ", and
// breaks at its ends go.
MFP_PLATFORM_API std::string ShownLine(std::u16string_view text);

}  // namespace mfp::platform
