#pragma once
// Folders: listing one that may fail midway, and putting one in the place of
// another.
#include <functional>
#include <string>

#include "platform/result.h"

namespace platform {

// Calls `on_entry` with the name of every entry of `folder` except "." and
// "..", in the order the system lists them, until it returns false. A read of
// the listing that fails is skipped and the listing goes on, up to a few
// failures in a row. False when the folder cannot be opened.
bool list_folder(const std::string& folder, const std::function<bool(const std::string& name)>& on_entry);

// Puts the folder `from` in the place of `to` by renames within one file
// system, so that `to` holds at every moment either all of what it held or
// all of `from`. What `to` held is left at `from` (nothing when `to` did not
// exist). An error text when it cannot be done; both then stay as they were.
Failure replace_folder(const std::string& from, const std::string& to);

}  // namespace platform
