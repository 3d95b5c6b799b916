// A program that imports TestModPlain.dll: when it runs at all, the import
// is loaded before main, and main reports the import's Answer.
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/module/imports.h"

MFP_IMPORTS("TestModPlain.dll");

int main() {
  auto answer = mfp::platform::ImportedProc<int(WINAPI*)()>("TestModPlain.dll", "Answer");
  std::printf("%d\n", answer ? answer() : -1);
  return 0;
}
