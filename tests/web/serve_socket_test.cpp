// The web server's adapter on a real loopback socket: the options of the connections it accepts.
// The accepted socket is found among this process's descriptors by its two ends, so the test reads
// the option the server's side really has (a POSIX test: the host build alone).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools/serve/httpAdapter.h"

namespace {

uint16_t portOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return r == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
}

// The server's end of the connection from `clientPort` to `serverPort`, or -1.
int acceptedSocket(uint16_t serverPort, uint16_t clientPort) {
  for (int fd = 0; fd < 1024; ++fd)
    if (portOf(fd, false) == serverPort && portOf(fd, true) == clientPort) return fd;
  return -1;
}

TEST(ServeSocket, AcceptedConnectionsSendWithoutDelay) {
  web::HttpServer server(web::HttpServer::Options{});
  server.addRoute("GET", "/ping", [](const web::HttpRequest&, web::HttpResponse& res) { res.setContent("pong", "text/plain"); });
  int port = server.bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::thread listener([&server] { server.listen(); });

  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to));
  const std::string ask = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(ask.size()), ::send(client, ask.data(), ask.size(), 0));
  // The whole answer has come once its body has: the connection is kept alive after it.
  std::string answer;
  char buffer[512];
  while (answer.find("pong") == std::string::npos) {
    ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0) << answer;
    answer.append(buffer, static_cast<size_t>(got));
  }

  int accepted = acceptedSocket(static_cast<uint16_t>(port), portOf(client, false));
  ASSERT_GE(accepted, 0);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(0, ::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size));
  EXPECT_NE(0, noDelay);

  ::close(client);
  server.stop();
  listener.join();
}

}  // namespace
