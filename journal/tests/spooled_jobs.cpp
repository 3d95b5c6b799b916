// The band spool jobs a test finds in the machine's spooler.
#include <cstring>

#include "journal/tests/sample_jobs.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"

namespace mfp::journal::testing {

// Lists the ids of a printer's queued jobs and parses one job's spool file by id, so a test can
// pass an id from the first function to the second.
std::vector<DWORD> QueuedJobs(const char* printer) {
  std::vector<DWORD> ids;
  HANDLE handle;
  if (!OpenPrinterA(printer, &handle, nullptr)) return ids;
  DWORD needed = 0, count = 0;
  // With no buffer this call only sets needed, the bytes for the job array plus its strings.
  EnumJobsA(handle, 0, 1000, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (EnumJobsA(handle, 0, 1000, 1, buffer.data(), needed, &needed, &count)) {
    for (DWORD i = 0; i < count; ++i) {
      JOB_INFO_1A info;
      // Job i starts at i * sizeof info, as the strings follow the whole array.
      std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
      ids.push_back(info.JobId);
    }
  }
  ClosePrinter(handle);
  return ids;
}

// On false, problem holds the reason; on success it is left untouched.
bool ReadSpooledJob(DWORD jobId, SpoolJobData* out, std::string* problem) {
  auto bytes = platform::ReadJobSpoolFile(jobId);
  if (!bytes) {
    *problem = "job " + std::to_string(jobId) + " has no finished spool file";
    return false;
  }
  SpoolError error;
  if (!ReadBandSpoolJob({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, out, &error)) {
    *problem = error.message;
    return false;
  }
  return true;
}

}  // namespace mfp::journal::testing
