// mfp transcript and mfp answer: the scripted user of the machine. Every
// message box any process showed is in the transcript; answers queued here
// are given to the next boxes, in order, by whichever process shows them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/user/user.h"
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
  const bool clear = args.size() == 1 && args.IsOption(0) && args[0] == "--clear";
  if (!args.empty() && !clear) {
    const std::string problem = args.IsOption(0) && args[0] != "--clear" ? UnknownOption(args[0])
                                                                           : "it takes only --clear";
    std::fprintf(stderr, "mfp transcript: %s\nusage: mfp transcript [--clear]\n", problem.c_str());
    return 2;
  }
  if (!MachineThere("transcript")) return 1;
  // Captions and texts come from any process of the machine: shown escaped.
  using platform::ShownName;
  for (const auto& box : platform::Transcript()) {
    if (box.kind == platform::TranscriptKind::Note) {
      std::printf("[%u] %s: %s\n", box.processId, ShownName(box.caption).c_str(), ShownName(box.text).c_str());
      continue;
    }
    if (box.kind == platform::TranscriptKind::Dialog) {
      // A dialog's result is the one its EndDialog gave (0 while it is open
      // or when it was destroyed instead). Its controls follow, a line each
      // ("ID: TEXT"), indented: a name, shown escaped, cannot start a line.
      std::printf("[%u] dialog %s (style 0x%x) -> %d\n", box.processId, ShownName(box.caption).c_str(), box.flags,
                  box.answer);
      std::u16string_view controls = box.text;
      while (!controls.empty()) {
        const std::size_t end = std::min(controls.find(platform::kControlSeparator), controls.size());
        std::printf("    %s\n", ShownName(controls.substr(0, end)).c_str());
        controls.remove_prefix(std::min(end + 1, controls.size()));
      }
      continue;
    }
    std::printf("[%u] %s: %s (flags 0x%x) -> %s\n", box.processId, ShownName(box.caption).c_str(),
                ShownName(box.text).c_str(), box.flags, ButtonName(box.answer));
  }
  if (std::string error; clear && !platform::ClearTranscript(&error)) {
    std::fprintf(stderr, "mfp transcript: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int Answer(const Args& args) {
  constexpr const char* kUsage = "usage: mfp answer ok|cancel|abort|retry|ignore|yes|no|tryagain|continue ...\n";
  if (args.empty()) {
    std::fprintf(stderr, "mfp answer: no button given\n%s", kUsage);
    return 2;
  }
  std::vector<int> answers;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (args.IsOption(i)) {
      std::fprintf(stderr, "mfp answer: %s\n%s", UnknownOption(a).c_str(), kUsage);
      return 2;
    }
    const Button* found = nullptr;
    for (auto& b : kButtons) {
      if (a == b.name) found = &b;
    }
    if (!found) {
      std::fprintf(stderr, "mfp answer: unknown button '%s'\n%s", platform::ShownName(a).c_str(), kUsage);
      return 2;
    }
    answers.push_back(found->id);
  }
  if (!MachineThere("answer")) return 1;
  if (std::string error; !platform::QueueMachineAnswers(answers, &error)) {
    std::fprintf(stderr, "mfp answer: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace mfp::cli
