#pragma once
// Putting one folder in the place of another.
#include <string>

#include "platform/result.h"

namespace platform {

// Puts the folder `from` in the place of `to` by renames within one file
// system, so that `to` holds at every moment either all of what it held or
// all of `from`. What `to` held is left at `from` (nothing when `to` did not
// exist). An error text when it cannot be done; both then stay as they were.
Status replace_folder(const std::string& from, const std::string& to);

}  // namespace platform
