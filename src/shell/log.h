#pragma once
// The one log: logs/ollama.log in the data folder. Any thread may write.
#include <string>
#include <string_view>

namespace shell {

// logs/ollama.log in the data folder, computed afresh on every call.
std::string log_path();

// Appends `text` and a line feed as one entry, the user and password of an
// address in it masked (redact.h). Never fails: an entry that cannot be
// written is lost without a report.
void append_log(std::string_view text);

}  // namespace shell
