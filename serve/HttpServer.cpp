#include "serve/HttpServer.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "serve/PasswordChecks.h"

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

using Clock = std::chrono::steady_clock;

struct HttpServer::State {
  HttpHandler handler;
  HttpLimits limits;
  HttpSecurity security;
  MHD_Daemon* daemon = nullptr;
  // With basic authentication: where passwords are checked in full.
  std::unique_ptr<PasswordChecks> checks;
  // Each open connection's socket, and by when its next request's head must
  // be in (none while a request is served).
  std::mutex mutex;
  std::map<int, std::optional<Clock::time_point>> heads;
  std::condition_variable wake;
  bool stopping = false;
  std::thread watchdog;

  void Await(int fd) {
    std::lock_guard lock(mutex);
    heads[fd] = Clock::now() + limits.headTimeout;
  }
  void HeadIn(int fd) {
    std::lock_guard lock(mutex);
    if (const auto found = heads.find(fd); found != heads.end()) found->second.reset();
  }
  void Closed(int fd) {
    std::lock_guard lock(mutex);
    heads.erase(fd);
  }
  // Cuts off the connections whose head is late. A socket is shut down, not
  // closed: the server sees it end and closes it itself, and it cannot be
  // closed while the lock is held, since that is told here first.
  void Watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      wake.wait_for(lock, std::chrono::milliseconds(200));
      const auto now = Clock::now();
      for (auto& [fd, due] : heads) {
        if (due && *due <= now) {
          shutdown(fd, SHUT_RDWR);
          due.reset();
        }
      }
    }
  }
};

namespace {

// Where a request stands with its password check. A request whose check is
// taken is suspended (libmicrohttpd neither reads, times out nor closes it
// then); the worker sets the outcome and resumes it, and the request is
// answered when it is called again.
enum class CheckState { Unchecked, Checking, Passed, Failed, Abandoned };

// One request's own, from its head to its end (Completed).
struct RequestState {
  std::atomic<CheckState> check{CheckState::Unchecked};
};

int SocketOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

void Notify(void* context, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto& state = *static_cast<HttpServer::State*>(context);
  const int fd = SocketOf(connection);
  if (fd < 0) return;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    state.Await(fd);
  } else {
    state.Closed(fd);
  }
}

// A request's end, answered or not (the client gone, the server stopping):
// called for every request Answer saw.
void Completed(void* context, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*requestContext);
  *requestContext = nullptr;
  // A kept-alive connection's next head is due within the same time.
  const int fd = SocketOf(connection);
  if (fd >= 0) static_cast<HttpServer::State*>(context)->Await(fd);
}

MHD_Result AddHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(context)->headers.emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
  return MHD_YES;
}

HttpRequest RequestOf(MHD_Connection* connection, const char* url, const char* method) {
  HttpRequest request;
  request.method = method != nullptr ? method : "";
  request.path = url != nullptr ? url : "";
  MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeader, &request);
  const std::string_view length = request.Header("Content-Length");
  request.bodySize = length.empty() ? 0 : std::strtoull(std::string(length).c_str(), nullptr, 10);
  return request;
}

MHD_Result Queue(MHD_Connection* connection, const HttpResponse& answer, bool askForPassword = false) {
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [key, value] : answer.headers) MHD_add_response_header(response, key.c_str(), value.c_str());
  const MHD_Result queued = askForPassword
                                ? MHD_queue_basic_auth_fail_response(connection, "pmbusmon", response)
                                : MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

// Whether the client's certificate passes: checked against the client CA
// when one is given; required when the server says so.
bool ClientCertificatePasses(MHD_Connection* connection, const HttpSecurity& security) {
  if (security.clientCaPem.empty()) return true;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) return false;
  const auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned listed = 0;
  if (gnutls_certificate_get_peers(session, &listed) == nullptr || listed == 0) return !security.clientCertRequired;
  unsigned status = 0;
  return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
}

// The client's address as the password checks count it: an IPv4 address,
// or an IPv6 address's /64 (what one host is usually given).
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  if (info->client_addr->sa_family == AF_INET) {
    sockaddr_in address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    return std::string(reinterpret_cast<const char*>(&address.sin_addr), sizeof address.sin_addr);
  }
  if (info->client_addr->sa_family == AF_INET6) {
    sockaddr_in6 address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    return std::string(reinterpret_cast<const char*>(&address.sin6_addr), 8);
  }
  return {};
}

// A request's basic authentication user and password, wiped when done.
class Credentials {
 public:
  explicit Credentials(MHD_Connection* connection)
      : user_(MHD_basic_auth_get_username_password(connection, &password_)) {}
  ~Credentials() {
    if (password_ != nullptr) {
      std::memset(password_, 0, std::strlen(password_));
      MHD_free(password_);
    }
    if (user_ != nullptr) MHD_free(user_);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  bool Given() const { return user_ != nullptr && password_ != nullptr; }
  const char* User() const { return user_; }
  const char* Password() const { return password_; }

 private:
  char* password_ = nullptr;  // before user_, which sets it
  char* user_;
};

// What the request's basic authentication says, when the server asks for one.
enum class Access { Passes, Refused, Suspended, Full, AddressBusy, Stopping };

// A pair that passed before passes at once; any other is handed to the
// password workers and the request suspended until they resume it with the
// outcome, unless too many checks are taken (from its address or in all).
Access Authenticate(HttpServer::State& state, MHD_Connection* connection, RequestState& request) {
  if (!state.security.authenticate) return Access::Passes;
  switch (request.check.load()) {
    case CheckState::Passed: return Access::Passes;
    case CheckState::Failed: return Access::Refused;
    case CheckState::Abandoned: return Access::Stopping;
    case CheckState::Checking: return Access::Suspended;  // not called again until resumed
    case CheckState::Unchecked: break;
  }
  const Credentials credentials(connection);
  if (!credentials.Given()) return Access::Refused;
  const std::string user = credentials.User();
  std::string password = credentials.Password();
  const bool remembered = state.security.remembered && state.security.remembered(user, password);
  if (remembered) {
    explicit_bzero(password.data(), password.size());
    return Access::Passes;
  }
  // Suspended before the check is visible to a worker, so that its resume
  // always follows the suspend.
  const auto suspend = [connection, &request] {
    request.check = CheckState::Checking;
    MHD_suspend_connection(connection);
  };
  const auto resume = [connection, &request](PasswordChecks::Outcome outcome) {
    using enum PasswordChecks::Outcome;
    request.check = outcome == Passed   ? CheckState::Passed
                    : outcome == Failed ? CheckState::Failed
                                        : CheckState::Abandoned;
    MHD_resume_connection(connection);
  };
  const PasswordChecks::Admission admission =
      state.checks->Submit(ClientAddress(connection), user, password, resume, suspend);
  explicit_bzero(password.data(), password.size());
  switch (admission) {
    case PasswordChecks::Admission::Queued: return Access::Suspended;
    case PasswordChecks::Admission::Full: return Access::Full;
    case PasswordChecks::Admission::AddressBusy: return Access::AddressBusy;
    case PasswordChecks::Admission::Stopped: return Access::Stopping;
  }
  return Access::Stopping;
}

// Called when a request's head is in, then for each piece of its body, then
// once more when the body is in: the answer goes then, so the connection can
// be kept alive. A body larger than the handler takes is answered at once
// (the connection is closed after it rather than the body read).
MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** requestContext) {
  auto& state = *static_cast<HttpServer::State*>(context);
  if (*requestContext == nullptr) {
    *requestContext = new RequestState;
    state.HeadIn(SocketOf(connection));
    if (const HttpRequest request = RequestOf(connection, url, method); request.bodySize > state.limits.bodyBytes) {
      return Queue(connection, state.handler(request));
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;  // a body is taken and dropped: nothing here reads one
    return MHD_YES;
  }
  constexpr const char* Text = "text/plain; charset=utf-8";
  if (!ClientCertificatePasses(connection, state.security)) {
    return Queue(connection, {403, Text, "a valid client certificate is required\n", {}});
  }
  const std::vector<std::pair<std::string, std::string>> retry{{"Retry-After", "1"}};
  switch (Authenticate(state, connection, *static_cast<RequestState*>(*requestContext))) {
    case Access::Passes: break;
    case Access::Suspended: return MHD_YES;
    case Access::Refused: return Queue(connection, {401, Text, "unauthorized\n", {}}, true);
    case Access::Full: return Queue(connection, {503, Text, "too many password checks waiting\n", retry});
    case Access::AddressBusy:
      return Queue(connection, {429, Text, "too many password checks from this address\n", retry});
    case Access::Stopping: return Queue(connection, {503, Text, "the server is stopping\n", {}});
  }
  return Queue(connection, state.handler(RequestOf(connection, url, method)));
}

struct AddressList {
  addrinfo* list = nullptr;
  ~AddressList() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

}  // namespace

HttpStart HttpServer::Start(const std::string& host, std::uint16_t port, HttpHandler handler, const HttpLimits& limits,
                            HttpSecurity security) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (host.empty()) hints.ai_family = AF_INET;
  AddressList found;
  const std::string service = std::to_string(port);
  if (const int failure = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found.list);
      failure != 0 || found.list == nullptr) {
    return std::string(failure == EAI_SYSTEM ? std::strerror(errno) : "no such address");
  }
  const addrinfo& address = *found.list;
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return std::string(std::strerror(errno));
  const int yes = 1;
  if (address.ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, address.ai_addr, address.ai_addrlen) != 0 || listen(fd, static_cast<int>(limits.listenBacklog)) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    return why;
  }

  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->limits = limits;
  state->security = std::move(security);
  const HttpSecurity& tls = state->security;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (state->security.authenticate) {
    flags |= MHD_ALLOW_SUSPEND_RESUME;
    state->checks = std::make_unique<PasswordChecks>(
        state->security.authenticate,
        PasswordChecks::Limits{limits.passwordWorkers, limits.passwordsWaiting, limits.passwordsPerAddress});
  }
  if (address.ai_family == AF_INET6) flags |= MHD_USE_IPv6;
  if (!tls.certPem.empty()) flags |= MHD_USE_TLS;
  // The TLS options stand last, and end the list early when there are none.
  const MHD_OptionItem end{MHD_OPTION_END, 0, nullptr};
  const std::array<MHD_OptionItem, 4> tlsOptions{
      tls.certPem.empty() ? end : MHD_OptionItem{MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls.certPem.c_str())},
      MHD_OptionItem{MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls.keyPem.c_str())},
      tls.clientCaPem.empty()
          ? end
          : MHD_OptionItem{MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(tls.clientCaPem.c_str())},
      end};
  state->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, Answer, state.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
      limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits.headTimeout.count()), MHD_OPTION_NOTIFY_CONNECTION, Notify, state.get(),
      MHD_OPTION_NOTIFY_COMPLETED, Completed, state.get(), MHD_OPTION_ARRAY, tlsOptions.data(), MHD_OPTION_END);
  if (state->daemon == nullptr) {
    close(fd);
    return std::string("the HTTP server could not start");
  }
  state->watchdog = std::thread([raw = state.get()] { raw->Watch(); });
  return HttpServer(std::move(state));
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpServer::HttpServer(HttpServer&&) noexcept = default;
HttpServer& HttpServer::operator=(HttpServer&&) noexcept = default;

HttpServer::~HttpServer() {
  if (!state_) return;
  // libmicrohttpd must not be stopped with a connection suspended: the
  // checks waiting are abandoned (their requests resumed, answered 503) and
  // the ones running finish and resume theirs first. A request that comes in
  // meanwhile is answered 503 at once.
  if (state_->checks) state_->checks->Stop();
  MHD_stop_daemon(state_->daemon);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->watchdog.join();
}
