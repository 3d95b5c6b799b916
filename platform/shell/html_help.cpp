/*
 * Turns a help request into a transcript note: the text starts as the file name, empty when null,
 * and the command adds its suffix, except that HH_CLOSE_ALL replaces the text whole.
 */
#include "platform/shell/html_help.h"

#include <string>

#include "platform/afx/afx.h"
#include "platform/machine/control.h"

HWND WINAPI HtmlHelpA(HWND, LPCSTR file, UINT command, DWORD_PTR data) {
  std::string text = file ? file : "";
  switch (command) {
    case HH_HELP_CONTEXT: text += " context " + std::to_string(data); break;
    case HH_DISPLAY_TOPIC: text += " topic"; break;
    case HH_DISPLAY_TOC: text += " contents"; break;
    case HH_CLOSE_ALL: text = "close all"; break;
    default: text += " command " + std::to_string(command); break;
  }
  mfp::platform::NoteInTranscript(u"HtmlHelp", mfp::platform::detail::ToWide(text));
  return HWND{};
}
