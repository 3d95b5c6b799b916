// mfp transcript and mfp answer: the scripted user of the machine. Every
// message box any process showed is in the transcript; answers queued here
// are given to the next boxes, in order, by whichever process shows them.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/control.h"
#include "platform/shown_name.h"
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

}  // namespace

int Transcript(const Args& args) {
  bool clear = !args.empty() && args[0] == "--clear";
  if (!args.empty() && !clear) {
    std::fprintf(stderr, "usage: mfp transcript [--clear]\n");
    return 2;
  }
  // Captions and texts come from any process of the machine: shown escaped.
  using platform::ShownName;
  for (const auto& box : platform::Transcript()) {
    if (box.kind == platform::TranscriptKind::Note) {
      std::printf("[%u] %s: %s\n", box.processId, ShownName(box.caption).c_str(), ShownName(box.text).c_str());
      continue;
    }
    if (box.kind == platform::TranscriptKind::Dialog) {
      // A dialog's result is the one its EndDialog gave (0 while it is open
      // or when it was destroyed instead).
      std::printf("[%u] dialog %s: %s (style 0x%x) -> %d\n", box.processId, ShownName(box.caption).c_str(),
                  ShownName(box.text).c_str(), box.flags, box.answer);
      continue;
    }
    std::printf("[%u] %s: %s (flags 0x%x) -> %s\n", box.processId, ShownName(box.caption).c_str(),
                ShownName(box.text).c_str(), box.flags, ButtonName(box.answer));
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
