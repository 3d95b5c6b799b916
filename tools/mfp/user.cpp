// mfp transcript and mfp answer: the scripted user of the machine. Every
// message box any process showed is in the transcript; answers queued here
// are given to the next boxes, in order, by whichever process shows them.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/control.h"
#include "platform/user.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {
namespace {

struct Button {
  const char* name;
  int id;
};
constexpr Button kButtons[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT},
                               {"retry", IDRETRY},   {"ignore", IDIGNORE}, {"yes", IDYES},
                               {"no", IDNO},         {"tryagain", IDTRYAGAIN}, {"continue", IDCONTINUE}};

const char* ButtonName(int id) {
  for (auto& b : kButtons) {
    if (b.id == id) return b.name;
  }
  return "?";
}

std::string Printable(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'\n') {
      out += "\\n";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace

int Transcript(const Args& args) {
  bool clear = !args.empty() && args[0] == "--clear";
  if (!args.empty() && !clear) {
    std::fprintf(stderr, "usage: mfp transcript [--clear]\n");
    return 2;
  }
  for (const auto& box : platform::Transcript()) {
    if (box.kind == platform::TranscriptKind::Note) {
      std::printf("[%u] %s: %s\n", box.processId, Printable(box.caption).c_str(), Printable(box.text).c_str());
      continue;
    }
    if (box.kind == platform::TranscriptKind::Dialog) {
      // A dialog's result is the one its EndDialog gave (0 while it is open
      // or when it was destroyed instead).
      std::printf("[%u] dialog %s: %s (style 0x%x) -> %d\n", box.processId, Printable(box.caption).c_str(),
                  Printable(box.text).c_str(), box.flags, box.answer);
      continue;
    }
    std::printf("[%u] %s: %s (flags 0x%x) -> %s\n", box.processId, Printable(box.caption).c_str(),
                Printable(box.text).c_str(), box.flags, ButtonName(box.answer));
  }
  if (clear) platform::ClearTranscript();
  return 0;
}

int Answer(const Args& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: mfp answer ok|cancel|abort|retry|ignore|yes|no|tryagain|continue ...\n");
    return 2;
  }
  for (const auto& a : args) {
    const Button* found = nullptr;
    for (auto& b : kButtons) {
      if (a == b.name) found = &b;
    }
    if (!found) {
      std::fprintf(stderr, "mfp answer: unknown button '%s'\n", a.c_str());
      return 2;
    }
    platform::QueueMachineAnswer(found->id);
  }
  return 0;
}

}  // namespace mfp::cli
