// The exporter's HTTP server with basic authentication, in process on
// loopback: a password checked in full holds up no other request, too many
// checks are refused at once (in all, per client address), a client that
// leaves during its check and a server stopped with checks waiting and
// running leave nothing broken. The checks here wait at a gate the test
// opens, so what is asserted is what is answered, never how fast.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CheckGate.h"
#include "serve/HttpServer.h"

namespace {

constexpr auto Patience = std::chrono::seconds(10);
constexpr const char* Metrics = "pmbus_up 1\n";

using Gate = CheckGate;

std::string Base64(const std::string& text) {
  constexpr const char* Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned chunk = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) chunk |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += Digits[(chunk >> 18) & 63];
    out += Digits[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? Digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? Digits[chunk & 63] : '=';
  }
  return out;
}

std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A connection from `source` (a loopback address) with a GET of / sent,
// with `user:password` when given.
class Client {
 public:
  Client(const char* source, std::uint16_t port, const std::optional<std::string>& credentials) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{static_cast<time_t>(Patience.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    std::string request = "GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
    if (credentials) request += "Authorization: Basic " + Base64(*credentials) + "\r\n";
    request += "\r\n";
    sent_ = send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The whole response (the server closes after it): empty when the
  // connection closed without one, TimedOut when it did not end within the
  // patience.
  static constexpr const char* TimedOut = "(timed out)";
  std::string Response() {
    std::string response;
    char buffer[4096];
    while (sent_) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0) return TimedOut;
      if (got == 0) break;
      response.append(buffer, static_cast<std::size_t>(got));
    }
    return response;
  }
  // Goes at once, with a reset rather than a goodbye.
  void Abort() {
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool sent_ = false;
};

std::string Get(const char* source, std::uint16_t port, const std::optional<std::string>& credentials) {
  return Client(source, port, credentials).Response();
}

std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// A server whose full check passes "right" only after the gate opens, and
// which remembers what passed, as the exporter's Authenticator does.
struct Served {
  explicit Served(HttpLimits limits = {}) : port(FreePort()) {
    HttpSecurity security;
    security.authenticate = [this](const std::string& user, const std::string& password) {
      gate.Pass();
      const bool passes = user == "prometheus" && password == "right";
      std::lock_guard lock(mutex);
      if (passes) passed.insert(user + ':' + password);
      return passes;
    };
    security.remembered = [this](const std::string& user, const std::string& password) {
      std::lock_guard lock(mutex);
      return passed.contains(user + ':' + password);
    };
    HttpStart started = HttpServer::Start(
        "127.0.0.1", port,
        [](const HttpRequest&) {
          return HttpResponse{200, "text/plain", Metrics, {}};
        },
        limits, std::move(security));
    if (auto* running = std::get_if<HttpServer>(&started)) server.emplace(std::move(*running));
  }

  Gate gate;
  std::mutex mutex;
  std::set<std::string> passed;
  std::uint16_t port;
  std::optional<HttpServer> server;
};

TEST(HttpServerPasswords, AWrongPasswordBeingCheckedHoldsUpNoOtherRequest) {
  Served served;
  ASSERT_TRUE(served.server);
  // The first scrape with the right password is checked in full.
  std::future<std::string> first = std::async(std::launch::async, Get, "127.0.0.1", served.port, "prometheus:right");
  ASSERT_TRUE(served.gate.AwaitEntered(1));
  // While that check runs, a request without a password is refused.
  const std::string anonymous = Get("127.0.0.1", served.port, std::nullopt);
  EXPECT_EQ(StatusLine(anonymous), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(anonymous.find("WWW-Authenticate: Basic realm=\"pmbusmon\""), std::string::npos);
  EXPECT_EQ(anonymous.find(Metrics), std::string::npos);
  served.gate.Open();
  const std::string answered = first.get();
  EXPECT_EQ(StatusLine(answered), "HTTP/1.1 200 OK");
  EXPECT_NE(answered.find(Metrics), std::string::npos);
}

TEST(HttpServerPasswords, RememberedPairsAreServedWhileOtherChecksHang) {
  Served served;
  ASSERT_TRUE(served.server);
  {
    std::lock_guard lock(served.mutex);
    served.passed.insert("prometheus:right");
  }
  // Two wrong guesses hang in their checks (the gate stays shut)...
  Client wrong1("127.0.0.2", served.port, "prometheus:guess1");
  Client wrong2("127.0.0.3", served.port, "nobody:right");
  ASSERT_TRUE(served.gate.AwaitEntered(2));
  // ...and the right password, remembered, is answered in full meanwhile.
  for (int i = 0; i < 3; ++i) {
    const std::string answered = Get("127.0.0.1", served.port, "prometheus:right");
    EXPECT_EQ(StatusLine(answered), "HTTP/1.1 200 OK");
    EXPECT_NE(answered.find(Metrics), std::string::npos);
  }
  served.gate.Open();
  for (Client* wrong : {&wrong1, &wrong2}) {
    const std::string refused = wrong->Response();
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(refused.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_EQ(refused.find(Metrics), std::string::npos);
  }
}

TEST(HttpServerPasswords, TooManyChecksAreRefusedAtOnceInAllAndPerAddress) {
  HttpLimits limits;
  limits.passwordWorkers = 1;
  limits.passwordsWaiting = 1;
  limits.passwordsPerAddress = 1;
  Served served(limits);
  ASSERT_TRUE(served.server);
  Client running("127.0.0.2", served.port, "prometheus:guess1");
  ASSERT_TRUE(served.gate.AwaitEntered(1));
  // A second from the same address is refused at once, 429, nothing of the metrics.
  const std::string busy = Get("127.0.0.2", served.port, "prometheus:guess2");
  EXPECT_EQ(StatusLine(busy), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(busy.find("Retry-After: 1"), std::string::npos);
  EXPECT_EQ(busy.find(Metrics), std::string::npos);
  Client waiting("127.0.0.3", served.port, "prometheus:guess3");
  // That one is taken once its address is refused a second.
  EXPECT_EQ(StatusLine(Get("127.0.0.3", served.port, "prometheus:guess4")), "HTTP/1.1 429 Too Many Requests");
  // One running and one waiting: full for every address.
  const std::string full = Get("127.0.0.4", served.port, "prometheus:right");
  EXPECT_EQ(StatusLine(full), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(full.find("Retry-After: 1"), std::string::npos);
  EXPECT_EQ(full.find(Metrics), std::string::npos);
  served.gate.Open();
  EXPECT_EQ(StatusLine(running.Response()), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(StatusLine(waiting.Response()), "HTTP/1.1 401 Unauthorized");
  // Room again: the right password from the refused address passes.
  const std::string answered = Get("127.0.0.4", served.port, "prometheus:right");
  EXPECT_EQ(StatusLine(answered), "HTTP/1.1 200 OK");
  EXPECT_NE(answered.find(Metrics), std::string::npos);
}

TEST(HttpServerPasswords, ClientsGoneDuringTheirChecksLeaveTheServerServing) {
  HttpLimits limits;
  limits.passwordsPerAddress = 8;
  Served served(limits);
  ASSERT_TRUE(served.server);
  // Ten clients: two checks running, eight waiting; every one of them leaves.
  std::vector<std::unique_ptr<Client>> leaving;
  for (int i = 0; i < 10; ++i) {
    leaving.push_back(std::make_unique<Client>("127.0.0.2", served.port, "prometheus:guess" + std::to_string(i)));
  }
  ASSERT_TRUE(served.gate.AwaitEntered(2));
  for (std::size_t i = 0; i < leaving.size(); ++i) {
    if (i % 2 == 0) {
      leaving[i]->Abort();
    } else {
      leaving[i].reset();
    }
  }
  served.gate.Open();
  // Their connections are resumed, find their clients gone and are closed;
  // the server goes on with the next.
  for (int i = 0; i < 3; ++i) {
    const std::string answered = Get("127.0.0.1", served.port, "prometheus:right");
    EXPECT_EQ(StatusLine(answered), "HTTP/1.1 200 OK");
    EXPECT_NE(answered.find(Metrics), std::string::npos);
  }
  EXPECT_EQ(StatusLine(Get("127.0.0.1", served.port, "prometheus:wrong")), "HTTP/1.1 401 Unauthorized");
}

TEST(HttpServerPasswords, StoppingWithChecksWaitingAndRunningAnswersTheWaiting) {
  HttpLimits limits;
  limits.passwordWorkers = 1;
  limits.passwordsPerAddress = 1;
  Served served(limits);
  ASSERT_TRUE(served.server);
  Client running("127.0.0.2", served.port, "prometheus:right");
  ASSERT_TRUE(served.gate.AwaitEntered(1));
  std::vector<std::unique_ptr<Client>> waiting;
  for (const char* source : {"127.0.0.3", "127.0.0.4"}) {
    waiting.push_back(std::make_unique<Client>(source, served.port, "prometheus:right"));
    // Taken: its address is refused a second.
    ASSERT_EQ(StatusLine(Get(source, served.port, "prometheus:x")), "HTTP/1.1 429 Too Many Requests");
  }
  // Stopping waits for the running check; the waiting ones are answered first.
  std::thread stopper([&] { served.server.reset(); });
  for (auto& client : waiting) {
    const std::string refused = client->Response();
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(refused.find(Metrics), std::string::npos);
  }
  served.gate.Open();
  stopper.join();
  // The running one was resumed before the server stopped: answered, or its
  // connection closed by the stop; never left hanging.
  const std::string last = running.Response();
  EXPECT_TRUE(last.empty() || StatusLine(last) == "HTTP/1.1 200 OK") << last;
}

}  // namespace
