// lxHalftoneEndPage for benchmarks: the counter report it prints goes to
// /dev/null, so that it stays out of the results table.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "color/huetone.h"

namespace bench {

inline void WINAPI EndHalftoneQuietly(HalftonePageContext* context) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  lxHalftoneEndPage(context);
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, STDOUT_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
}

}  // namespace bench
