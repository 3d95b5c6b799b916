// Where a job's bytes go: its memory sink (callers in the same process), or
// the debug file of the job context, written whole and synchronously.
#include <algorithm>

#include "platform/kernel.h"
#include "printcmd/page_engine.h"

namespace mfp::vemodpp {

bool FCWriteDevice(FCJobContext& context, std::span<const std::uint8_t> bytes) {
  FCPageState* page = context.pageState;
  if (page && page->engine && page->engine->sink) return page->engine->sink(bytes);
  const HANDLE debug = context.debugHandle;
  if (!debug || debug == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(debug, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace mfp::vemodpp
