// The functions a built shared library exports, as nm lists them.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace color_testing {

// Empty, with *ok false, when nm cannot be run.
inline std::set<std::string> ExportedFunctions(const std::string& library, bool* ok) {
  std::set<std::string> functions;
  FILE* pipe = popen(("nm -D --defined-only " + library).c_str(), "r");
  if (pipe == nullptr) {
    *ok = false;
    return functions;
  }
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    char type = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type == 'T') functions.insert(name);
  }
  *ok = pclose(pipe) == 0;
  return functions;
}

}  // namespace color_testing
