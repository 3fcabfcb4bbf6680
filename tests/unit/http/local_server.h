#pragma once
// An in-process HTTP server on a port of 127.0.0.1 that the system assigns,
// for the client tests. Routes are added before start().
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace test {

struct LocalServer {
  httplib::Server svr;
  std::thread thread;
  int port = 0;

  void start() {
    port = svr.bind_to_any_port("127.0.0.1");
    // The socket listens from bind on, so a request may come at once.
    thread = std::thread([this] { svr.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave join() waiting.
    while (!svr.is_running()) std::this_thread::yield();
  }
  ~LocalServer() {
    svr.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

// A port of 127.0.0.1 that was free a moment ago: nothing listens there.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test
