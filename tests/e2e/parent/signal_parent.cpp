// A parent that hands on a signal state, as some programs that start others
// do: it sets the state and execs the program in its own place, and an exec
// keeps ignored signals ignored and the mask as it was.
//
//   signal_parent STATE PROGRAM [ARG...]
//
// STATE is a comma-separated list of ignore-NAME and block-NAME, NAME one of
// CHLD, TERM, INT, HUP, PIPE.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

int signal_number(const std::string& name) {
  const struct {
    const char* name;
    int number;
  } known[] = {{"CHLD", SIGCHLD}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"PIPE", SIGPIPE}};
  for (const auto& k : known)
    if (name == k.name) return k.number;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: signal_parent STATE PROGRAM [ARG...]\n");
    return 2;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  std::istringstream items(argv[1]);
  for (std::string item; std::getline(items, item, ',');) {
    const auto dash = item.find('-');
    const std::string how = item.substr(0, dash);
    const int sig = dash == std::string::npos ? 0 : signal_number(item.substr(dash + 1));
    if (sig == 0 || (how != "ignore" && how != "block")) {
      std::fprintf(stderr, "signal_parent: unknown state %s\n", item.c_str());
      return 2;
    }
    if (how == "block") {
      sigaddset(&blocked, sig);
    } else {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      if (::sigaction(sig, &ign, nullptr) != 0) return 2;
    }
  }
  if (::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) return 2;
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "signal_parent: exec %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
