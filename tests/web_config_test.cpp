// The exporter's web configuration: what it takes, what it refuses by name,
// and the bcrypt check of basic authentication.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "serve/WebConfig.h"

namespace {

// "pmbus", hashed by the system's crypt with bcrypt at cost 4.
constexpr const char* PmbusHash = "$2b$04$HcyLTbM.h45fjM/53wHEseJhgV623u4VMCgxvXwhOOD6YVDIRL1c2";

// The key is named by its full path and the two certificates by bare names, so one parse covers
// both ways of finding a file. The first half needs real files on disk; the second parses an empty
// text and needs none.
TEST(WebConfig, TakesTlsFilesRelativeToItsFolderAndBcryptUsers) {
  const auto folder = std::filesystem::temp_directory_path() / "pmbusmon-web-config-test";
  std::filesystem::create_directories(folder);
  // Each file's content carries its own name, so a field filled from the wrong file fails its
  // comparison. The temporary stream closes at the end of the statement, which puts the bytes on
  // disk before the parse reads them.
  for (const char* name : {"server.crt", "server.key", "ca.crt"}) std::ofstream(folder / name) << "PEM of " << name;
  std::string error;
  const std::string text = std::string("tls_server_config:\n  cert_file: server.crt\n  key_file: ") +
                           (folder / "server.key").string() +
                           "\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                           "basic_auth_users:\n  prometheus: '" +
                           PmbusHash + "'\n";
  const auto config = ParseWebConfig(text, folder.string(), error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->certPem, "PEM of server.crt");
  EXPECT_EQ(config->keyPem, "PEM of server.key");
  EXPECT_EQ(config->clientCaPem, "PEM of ca.crt");
  EXPECT_EQ(config->clientAuth, WebConfig::ClientAuth::RequireAndVerify);
  ASSERT_EQ(config->users.size(), 1u);
  EXPECT_EQ(config->users[0].first, "prometheus");
  // A failed ASSERT above leaves the folder behind. The next run copes: create_directories accepts
  // a folder that exists, and ofstream overwrites the files.
  std::filesystem::remove_all(folder);
  // An empty file asks for nothing.
  const auto empty = ParseWebConfig("", ".", error);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Tls());
  EXPECT_TRUE(empty->users.empty());
}

// A setting that is ignored in silence could leave a server less protected than its file says, so
// each row must fail and the message must name the cause.
TEST(WebConfig, RefusesWhatItWouldNotHonour) {
  struct Case {
    const char* text;
    // A part of the expected message, looked for anywhere in it.
    const char* error;
  };
  // Several rows have more than one thing wrong and fix which is reported. With min_version, a and
  // b are files this test never creates, yet the option must be named; for 'a:b' the value x is no
  // hash either, but the user name is what counts. Basic authentication splits at the first colon,
  // so a name holding one could not be told from its password.
  const Case cases[] = {
      {"http_server_config:\n  http2: false\n", "http_server_config is not supported"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n", "min_version is not supported"},
      {"tls_server_config:\n  cert_file: a\n", "needs cert_file and key_file"},
      {"tls_server_config:\n  cert_file: /nonexistent/a\n  key_file: /nonexistent/b\n", "cannot read /nonexistent/a"},
      {"basic_auth_users:\n  prometheus: s3cret\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  prometheus: $1$abc$def\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  'a:b': x\n", "bad user name"},
      {"basic_auth_users: [a, b]\n", "must be a mapping"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Sometimes\n",
       "unknown client_auth_type"},
      {"[unclosed", "not YAML"},
      {"- a\n- b\n", "not a mapping"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a message left by the row before cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(ParseWebConfig(c.text, ".", error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(WebConfig, PasswordsAreCheckedAgainstTheirBcryptHash) {
  EXPECT_TRUE(PasswordMatches(PmbusHash, "pmbus"));
  EXPECT_FALSE(PasswordMatches(PmbusHash, "pmbus "));
  EXPECT_FALSE(PasswordMatches(PmbusHash, ""));
  // A hash that is cut short or empty must give a plain false, even where hash and password are
  // both empty.
  EXPECT_FALSE(PasswordMatches("$2b$04$short", "pmbus"));
  EXPECT_FALSE(PasswordMatches("", ""));
  Authenticator check(std::vector<std::pair<std::string, std::string>>{{"prometheus", PmbusHash}});
  EXPECT_TRUE(check("prometheus", "pmbus"));
  EXPECT_TRUE(check("prometheus", "pmbus"));  // the second time from what it remembers
  // Asked after the right password was remembered: a memory kept by user name alone would let this
  // one in.
  EXPECT_FALSE(check("prometheus", "pmbus2"));
  EXPECT_FALSE(check("someone", "pmbus"));
}

// Remembered answers from the list without running bcrypt, so it shows what the calls to check
// left behind.
TEST(WebConfig, OnlyAPairThatPassedIsRememberedAndTheListIsBounded) {
  Authenticator check(std::vector<std::pair<std::string, std::string>>{{"prometheus", PmbusHash}});
  EXPECT_FALSE(check.Remembered("prometheus", "pmbus"));  // never checked
  EXPECT_FALSE(check("prometheus", "wrong"));
  EXPECT_FALSE(check.Remembered("prometheus", "wrong"));  // failed: not remembered
  EXPECT_FALSE(check("nobody", "pmbus"));
  EXPECT_FALSE(check.Remembered("nobody", "pmbus"));
  EXPECT_TRUE(check("prometheus", "pmbus"));
  EXPECT_TRUE(check.Remembered("prometheus", "pmbus"));
  EXPECT_FALSE(check.Remembered("prometheus", "pmbus "));
  // Joined without a separator, both pairs read "prometheuspmbus", so a key built that way would
  // find the remembered one.
  EXPECT_FALSE(check.Remembered("prometheu", "spmbus"));  // the user and password kept apart

  // bcrypt reads 72 bytes of a password: any tail after them passes, and
  // each such pair is remembered until the list is full and starts again.
  std::string password;
  // Seven rounds of ten digits make 70 bytes; the two letters below bring it to the 72 that bcrypt
  // reads.
  for (int i = 0; i < 7; ++i) password += "0123456789";
  password += "ab";  // 72 bytes
  Authenticator tails(std::vector<std::pair<std::string, std::string>>{
      {"u", "$2b$04$uIAiZUxL4aMyHznMFTRFPOHrgli6t8LhE64iFM5utjD0F.v04eFfa"}});
  ASSERT_TRUE(tails("u", password));
  // Starts at 1 because the bare password already took the first place: 1 + (MaxRemembered - 1)
  // pairs fill the list exactly, and the first must still be there.
  for (std::size_t i = 1; i < Authenticator::MaxRemembered; ++i) ASSERT_TRUE(tails("u", password + std::to_string(i)));
  EXPECT_TRUE(tails.Remembered("u", password));
  // One pair more than fits. The list is emptied before this pair goes in, so the new pair is
  // found afterwards and the first is not.
  ASSERT_TRUE(tails("u", password + "one more"));
  EXPECT_FALSE(tails.Remembered("u", password));  // the list started again
  EXPECT_TRUE(tails.Remembered("u", password + "one more"));
}

}  // namespace
