// `--web-config FILE`: TLS and basic authentication for the exporter, in the
// file format the Prometheus exporters share (YAML):
//
//   tls_server_config:
//     cert_file: server.crt           # PEM; paths relative to this file
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert   # optional
//     client_ca_file: clients-ca.crt                  # optional
//   basic_auth_users:
//     prometheus: $2y$10$...          # bcrypt hashes only
//
// Anything else is refused by name, so a setting that would be ignored never
// looks as if it were in force.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct WebConfig {
  enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };

  std::string certPem;  // empty: plain HTTP
  std::string keyPem;
  std::string clientCaPem;
  ClientAuth clientAuth = ClientAuth::None;
  std::vector<std::pair<std::string, std::string>> users;  // name, bcrypt hash

  bool Tls() const { return !certPem.empty(); }
};

// The file read and checked; nullopt and the reason when it is refused.
std::optional<WebConfig> LoadWebConfig(const std::string& path, std::string& error);
// The same from its text, with files named relative to `folder`.
std::optional<WebConfig> ParseWebConfig(std::string_view text, const std::string& folder, std::string& error);

// Whether `password` matches the bcrypt `hash` (the system's crypt).
bool PasswordMatches(const std::string& hash, const std::string& password);

// Basic authentication against the configured users.
class Authenticator {
 public:
  explicit Authenticator(std::vector<std::pair<std::string, std::string>> users);
  // Whether this user and password passed before: a digest looked up, no
  // bcrypt, so it may be asked on the server's thread.
  bool Remembered(const std::string& user, const std::string& password);
  // The full check (bcrypt: a good part of a second by design), remembered
  // when it passes. A user not listed costs a check at the same cost, so
  // the time of an answer does not tell which users exist.
  bool operator()(const std::string& user, const std::string& password);

  // At most this many passed pairs are remembered (bcrypt reads 72 bytes of
  // a password, so a known one can be sent with any number of tails): past
  // it, the list starts again.
  static constexpr std::size_t MaxRemembered = 64;

 private:
  std::string Digest(const std::string& user, const std::string& password) const;

  std::vector<std::pair<std::string, std::string>> users_;
  std::string unknownUserHash_;  // checked for a user not listed
  std::mutex mutex_;
  std::set<std::string> passed_;  // SHA-256 of each user and password that passed
};
