// The exporter's HTTP server, over Debian's libmicrohttpd: one thread
// serves every connection with epoll, so idle and slow clients cost a
// connection each and hold up nobody.
//
// A password that has to be checked in full is checked on a worker of its
// own while its connection is suspended (serve/PasswordChecks.h), so wrong
// guesses hold up nobody else.
//
// Bounds: a client address holds at most `perAddress` connections at once, a
// request's head must arrive within `headTimeout` of the connection (or of
// the last response on a kept-alive one), and an idle connection goes after
// the same time. The listening socket is made here, so a failure to listen
// is told in the system's words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct HttpRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t bodySize = 0;  // as Content-Length says

  // The first header of that name (any case); empty when there is none.
  std::string_view Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// HTTPS and who may ask. Without a certificate the server speaks plain HTTP.
struct HttpSecurity {
  std::string certPem;  // the server's certificate chain and key, PEM
  std::string keyPem;
  std::string clientCaPem;          // client certificates are asked for and checked against it
  bool clientCertRequired = false;  // a request without a valid one is refused (403)
  // Basic authentication: whether a user and password may ask; none: anyone.
  // It may take a good part of a second (bcrypt), so it is called on a
  // password worker, never on the server's thread, while the connection
  // waits; `remembered` (optional) says at once, on the server's thread,
  // whether a pair passed before, and such a request is served without
  // waiting.
  std::function<bool(const std::string& user, const std::string& password)> authenticate;
  std::function<bool(const std::string& user, const std::string& password)> remembered;
};

struct HttpLimits {
  unsigned perAddress = 64;
  unsigned connections = 1000;
  unsigned listenBacklog = 1024;
  std::chrono::seconds headTimeout{5};
  std::uint64_t bodyBytes = 1024;  // a larger body is answered without being read
  // Password checks (HttpSecurity::authenticate): workers, checks waiting
  // for one beyond those (more: 503 at once), and checks from one client
  // address at once, waiting or running (more: 429 at once). An IPv6
  // client's address is its /64.
  unsigned passwordWorkers = 2;
  unsigned passwordsWaiting = 8;
  unsigned passwordsPerAddress = 2;
};

class HttpServer;
// A server started, or why it could not listen.
using HttpStart = std::variant<HttpServer, std::string>;

class HttpServer {
 public:
  // Listens on `host` (empty: every IPv4 interface; an IPv6 address as it
  // is, without brackets) and `port`, and serves with `handler` from a thread
  // of its own. The server, or why it cannot listen.
  static HttpStart Start(const std::string& host, std::uint16_t port, HttpHandler handler,
                         const HttpLimits& limits = {}, HttpSecurity security = {});

  HttpServer(HttpServer&&) noexcept;
  HttpServer& operator=(HttpServer&&) noexcept;
  ~HttpServer();  // stops serving: open connections are closed

  struct State;  // the server's own

 private:
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
