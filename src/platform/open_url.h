#pragma once
// Opening an address in the user's browser.
#include <string>

#include "platform/result.h"

namespace platform {

// Hands `url` to the desktop's opener (xdg-open here) without waiting for it.
// An error text only when the opener cannot be started; what it then does is
// not seen.
Failure open_url(const std::string& url);

}  // namespace platform
