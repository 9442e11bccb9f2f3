// The system's printers: the CUPS scheduler reached through the client library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qn/os/spooler.h"

namespace qn::os::spool::cups {

// The scheduler's queues; empty when no scheduler answers.
std::vector<PrinterInfo> Printers();
std::wstring DefaultPrinter();
std::optional<PrinterCaps> Capabilities(const std::wstring& printer);
HRESULT Submit(const JobRequest& job, int* jobId, std::wstring* error);
std::vector<JobInfo> Jobs(const std::wstring& printer, bool completedToo);

}  // namespace qn::os::spool::cups
