#pragma once
// The host that engine releases are downloaded from, a build setting
// (TESSARYN_RELEASE_HOST). tessaryn_release_host holds the setting;
// linking the object library tessaryn_release_host_loopback into an
// executable points it at a stand-in on 127.0.0.1 instead.
#include <string_view>

namespace engine {

// Scheme and host, without a trailing slash, e.g. "https://github.com".
std::string_view release_host();

}  // namespace engine
