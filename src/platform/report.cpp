/*
 * The sink lives in one atomic pointer; report loads it once and drops lines while null.
 */
#include "platform/report.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ReportSink> sink{nullptr};

}  // namespace

void set_report_sink(ReportSink s) { sink.store(s); }

void report(std::string_view line) {
  if (ReportSink s = sink.load()) s(line);
}

}  // namespace platform
