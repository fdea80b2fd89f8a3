/*
 * Loads the exporter's web settings from YAML and checks basic authentication against them.
 * LoadWebConfig reads the file and hands its text to ParseWebConfig, which passes each section to
 * LoadTls or LoadUsers; both fill the same config, and the first refusal ends the load with the
 * reason in `error`. The loaded user list is what an Authenticator expects: its constructor relies
 * on the hash check made in LoadUsers. The Authenticator keeps digests of pairs that passed, under
 * a mutex, so bcrypt runs only for pairs not yet remembered.
 */
#include "serve/WebConfig.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::optional<WebConfig::ClientAuth> ClientAuthNamed(std::string_view name) {
  using enum WebConfig::ClientAuth;
  constexpr std::array<std::pair<std::string_view, WebConfig::ClientAuth>, 5> Names{{
      {"NoClientCert", None},
      {"RequestClientCert", Request},
      {"RequireAnyClientCert", RequireAny},
      {"VerifyClientCertIfGiven", VerifyIfGiven},
      {"RequireAndVerifyClientCert", RequireAndVerify},
  }};
  for (const auto& [text, value] : Names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// Judged by shape: 7 characters of prefix and cost ("$2b$10$"), 22 of salt and 31 of digest make
// 60.
bool IsBcrypt(std::string_view hash) {
  return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// A scalar's text; false (and why) for anything else.
bool Scalar(const YAML::Node& node, std::string_view what, std::string& text, std::string& error) {
  // The comma sets `error` and then yields false. A key with nothing after it is a null node, not
  // a scalar, so it is refused here too.
  if (!node.IsScalar()) return error = std::string(what) + " must be a text", false;
  text = node.Scalar();
  return true;
}

// The keys are gathered first and checked together afterwards, so their order in the file does not
// matter. `config` may be partly filled when this fails; ParseWebConfig then drops it.
bool LoadTls(const YAML::Node& tls, const std::string& folder, WebConfig& config, std::string& error) {
  if (!tls.IsMap()) return error = "tls_server_config must be a mapping", false;
  std::string certFile, keyFile, caFile;
  for (const auto& item : tls) {
    const std::string key = item.first.as<std::string>();
    std::string value;
    if (!Scalar(item.second, key, value, error)) return false;
    if (key == "cert_file") {
      certFile = value;
    } else if (key == "key_file") {
      keyFile = value;
    } else if (key == "client_ca_file") {
      caFile = value;
    } else if (key == "client_auth_type") {
      const auto auth = ClientAuthNamed(value);
      if (!auth) return error = "unknown client_auth_type '" + value + "'", false;
      config.clientAuth = *auth;
    } else {
      return error = "tls_server_config." + key + " is not supported", false;
    }
  }
  if (certFile.empty() || keyFile.empty()) return error = "tls_server_config needs cert_file and key_file", false;
  // With folder "/etc/web", "server.crt" becomes "/etc/web/server.crt". An empty folder leaves the
  // name as it is, relative to the working directory.
  const auto place = [&](const std::string& file) {
    return std::filesystem::path(file).is_absolute() ? file : (std::filesystem::path(folder) / file).string();
  };
  // Each name is paired with the field its contents go to. Only the CA file can still be empty
  // here, and it is then skipped.
  for (const auto& [file, pem] : {std::pair{certFile, &config.certPem}, std::pair{keyFile, &config.keyPem},
                                  std::pair{caFile, &config.clientCaPem}}) {
    if (file.empty()) continue;
    if (!ReadFile(place(file), *pem)) return error = "cannot read " + place(file), false;
  }
  const bool verifies = config.clientAuth == WebConfig::ClientAuth::VerifyIfGiven ||
                        config.clientAuth == WebConfig::ClientAuth::RequireAndVerify;
  if (verifies && caFile.empty()) return error = "verifying client certificates needs client_ca_file", false;
  // A CA that nothing is checked against would be silently ignored, so it is refused. Past this
  // test a CA file and a verifying mode come together or not at all.
  if (!caFile.empty() && !verifies) {
    return error = "client_ca_file needs client_auth_type VerifyClientCertIfGiven or RequireAndVerifyClientCert", false;
  }
  if (config.clientAuth == WebConfig::ClientAuth::Request || config.clientAuth == WebConfig::ClientAuth::RequireAny) {
    return error = "client certificates that are not verified are not supported", false;
  }
  return true;
}

bool LoadUsers(const YAML::Node& users, WebConfig& config, std::string& error) {
  if (!users.IsMap()) return error = "basic_auth_users must be a mapping of names to bcrypt hashes", false;
  for (const auto& item : users) {
    const std::string name = item.first.as<std::string>();
    std::string hash;
    if (!Scalar(item.second, "basic_auth_users." + name, hash, error)) return false;
    // Basic authentication sends "name:password" and the first colon ends the name, so a name
    // holding one could never be matched.
    if (name.empty() || name.find(':') != std::string::npos) return error = "bad user name '" + name + "'", false;
    if (!IsBcrypt(hash)) return error = "the password of '" + name + "' is not a bcrypt hash", false;
    config.users.emplace_back(name, hash);
  }
  return true;
}

}  // namespace

std::optional<WebConfig> ParseWebConfig(std::string_view text, const std::string& folder, std::string& error) {
  YAML::Node root;
  // Malformed text throws here and is told apart, by its "not YAML" prefix, from well-formed YAML
  // of the wrong shape.
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    error = "not YAML: " + e.msg;
    return std::nullopt;
  }
  WebConfig config;
  // An empty text parses to a null root and gives the defaults: no TLS and no users.
  if (root.IsNull()) return config;
  if (!root.IsMap()) return error = "not a mapping", std::nullopt;
  // as<std::string>() throws for a key that is not a scalar, such as a list. LoadTls and LoadUsers
  // do not catch it, so their throws end here as well.
  try {
    for (const auto& item : root) {
      const std::string key = item.first.as<std::string>();
      if (key == "tls_server_config") {
        if (!LoadTls(item.second, folder, config, error)) return std::nullopt;
      } else if (key == "basic_auth_users") {
        if (!LoadUsers(item.second, config, error)) return std::nullopt;
      } else {
        error = key + " is not supported";
        return std::nullopt;
      }
    }
  } catch (const YAML::Exception& e) {
    error = e.msg;
    return std::nullopt;
  }
  return config;
}

std::optional<WebConfig> LoadWebConfig(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadFile(path, text)) return error = "cannot read " + path, std::nullopt;
  const std::optional<WebConfig> config =
      ParseWebConfig(text, std::filesystem::path(path).parent_path().string(), error);
  // The parser does not know the file's name, so it is put in front here; the unreadable-file
  // message above already has it.
  if (!config) error = path + ": " + error;
  return config;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
  if (!IsBcrypt(hash)) return false;
  // make_unique zeroes the structure, which crypt_rn needs on first use. It is too large to put on
  // the stack lightly, and one for each call lets threads check passwords at once.
  auto data = std::make_unique<crypt_data>();
  // The stored hash serves as the setting: crypt_rn takes the cost and salt from it, so the right
  // password gives the same 60 characters again.
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // Failure is a null result or, by crypt's convention, a text starting with '*'.
  if (result == nullptr || result[0] == '*') return false;
  // Every byte compared, whatever the first difference.
  const std::string_view got(result);
  unsigned char differs = got.size() == hash.size() ? 0 : 1;
  for (std::size_t i = 0; i < got.size() && i < hash.size(); ++i) {
    differs |= static_cast<unsigned char>(got[i] ^ hash[i]);
  }
  return differs == 0;
}

namespace {

// A bcrypt hash of a text no password is: its salt and digest, after the
// cost (a listed user's is put in front).
constexpr std::string_view UnknownUserSaltAndDigest = "LWD9gh52734D4aIAhI88zeVXU7e7LtcLUAr4ZvvTnJCOiLvtXzs7q";

}  // namespace

// The body must read `users_`, since the parameter has been moved from. For "$2y$10$..." substr(4,
// 2) gives "10"; a text under 4 characters would make it throw.
Authenticator::Authenticator(std::vector<std::pair<std::string, std::string>> users) : users_(std::move(users)) {
  // "$2b$NN$": the cost of the first user's hash (all are bcrypt, checked on loading).
  const std::string cost = users_.empty() ? "04" : users_.front().second.substr(4, 2);
  // The 7 characters built here and the 53 of the constant make 60, so PasswordMatches does not
  // turn the hash away before running bcrypt.
  unknownUserHash_ = "$2b$" + cost + "$" + std::string(UnknownUserSaltAndDigest);
}

std::string Authenticator::Digest(const std::string& user, const std::string& password) const {
  std::string key = user;
  // The separator keeps pairs apart: without it "ab" with "c" and "a" with "bc" would give the
  // same digest.
  key.push_back('\0');
  key += password;
  std::array<unsigned char, 32> digest{};
  const bool hashed = gnutls_hash_fast(GNUTLS_DIG_SHA256, key.data(), key.size(), digest.data()) == 0;
  // Clears the joined password before its memory is released; unlike a plain memset, this call is
  // not optimized away.
  explicit_bzero(key.data(), key.size());
  // Empty means the hashing failed. A real digest has 32 bytes, so callers can test for empty, and
  // they refuse the pair.
  if (!hashed) return {};
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// False means only that the pair is not known yet; the full check still has to decide.
bool Authenticator::Remembered(const std::string& user, const std::string& password) {
  const std::string remembered = Digest(user, password);
  if (remembered.empty()) return false;
  std::lock_guard lock(mutex_);
  return passed_.contains(remembered);
}

bool Authenticator::operator()(const std::string& user, const std::string& password) {
  // A bcrypt check costs a good part of a second by design: a pair that
  // passed is remembered by its digest, so each scrape does not pay again.
  const std::string remembered = Digest(user, password);
  if (remembered.empty()) return false;
  {
    // The lock ends with this block, before bcrypt runs, so other callers do not wait out a slow
    // check. Two threads may then check the same pair at once, which only inserts the same digest
    // twice.
    std::lock_guard lock(mutex_);
    if (passed_.contains(remembered)) return true;
  }
  const auto listed =
      std::find_if(users_.begin(), users_.end(), [&](const auto& entry) { return entry.first == user; });
  if (listed == users_.end()) {
    PasswordMatches(unknownUserHash_, password);  // the same time, never a match
    return false;
  }
  if (!PasswordMatches(listed->second, password)) return false;
  std::lock_guard lock(mutex_);
  // With 64 pairs held, the next new one empties the set and becomes its only member; the others
  // pay for one more bcrypt check. Only pairs that passed get in, so wrong passwords cannot push
  // them out.
  if (passed_.size() >= MaxRemembered) passed_.clear();
  passed_.insert(remembered);
  return true;
}
