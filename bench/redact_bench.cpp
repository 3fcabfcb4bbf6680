// The credential mask on long lines: every log line passes it, the backend's
// own output included, and the reader of that output waits for it. Prints
// one line a shape, size and repeat: "variant=NAME-64k bytes=N rep=R ms=X".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/redact.h"

namespace {

struct Shape {
  const char* name;
  const char* head;  // once, before the repeats
  const char* unit;  // repeated up to the size
  const char* tail;  // once, at the end
};

// Each holds an '@', so none takes the mask's way out for lines without one.
const Shape kShapes[] = {
    // Addresses one after another in one token behind one '@': each address
    // looked at the rest of the token again in the mask before.
    {"addresses", "@", "a://b:c", ""},
    // '@' after '@', each a place where a userinfo could end.
    {"ats", "", "a:b@", "h"},
    // libcurl's quotes of a setting with a blank in its password.
    {"quotes", "", "Unsupported proxy syntax in 'http://alice:p ss@proxy.corp:3128' ", ""},
    // A long traceback line with one credential at its end.
    {"text", "Traceback: ", "File \"/srv/app/x.py\", line 1, in f ", "http://alice:secret@proxy.corp:3128"},
};

std::string line_of(const Shape& s, size_t bytes) {
  std::string line = s.head;
  const size_t unit = std::strlen(s.unit);
  while (line.size() + unit + std::strlen(s.tail) <= bytes) line += s.unit;
  return line + s.tail;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[i + 1]);
  for (int rep = 1; rep <= repeats; ++rep) {
    for (const Shape& shape : kShapes) {
      for (const size_t bytes : {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20}) {
        const std::string line = line_of(shape, bytes);
        const auto start = std::chrono::steady_clock::now();
        const std::string shown = platform::redact_credentials(line);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("variant=%s-%zuk bytes=%zu rep=%d ms=%.3f out=%zu\n", shape.name, bytes >> 10, line.size(), rep,
                    took.count(), shown.size());
      }
    }
  }
  return 0;
}
