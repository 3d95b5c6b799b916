// SETUP.EXE: the INI launcher as a program.
#include "setup/ini_launch.h"

int main() {
  const DWORD code = mfp::setup::IniLaunch();
  // Exit codes are a byte wide here: a failure whose code ends in a zero
  // byte still leaves as a failure.
  return static_cast<int>(code != 0 && (code & 0xFF) == 0 ? 1 : code & 0xFF);
}
