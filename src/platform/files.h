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
// Where the file system cannot exchange two folders, `to` is missing for a
// moment between two renames; what a replacement cut short there left
// behind, repair_replaced_folder puts in order.
Failure replace_folder(const std::string& from, const std::string& to);

// What repair_replaced_folder found and did: the folder it put back in the
// place of `to`, and the leftover it removed, each when there was one.
struct FolderRepair {
  std::string put_back;
  std::string removed;
};
// After a replace_folder of `to` that a crash may have cut short: when `to`
// is missing but what it held is still beside it, that is put back; what is
// left beside a `to` that exists is removed.
FolderRepair repair_replaced_folder(const std::string& to);

}  // namespace platform
