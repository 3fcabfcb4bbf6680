#pragma once
// Lines that platform code owes the user's log where no caller can take them
// as a value: what a reap inside a wait ended, a keeper found gone. The
// program points this at its log first thing; until then, and in programs
// that never do, the lines are dropped.
#include <string_view>

namespace platform {

using ReportSink = void (*)(std::string_view line);

// Any thread; the last sink set wins.
void set_report_sink(ReportSink sink);

// One line to the sink in force, if any.
void report(std::string_view line);

}  // namespace platform
