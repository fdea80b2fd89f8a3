// One table of options: the parser's. --help, the manual page and the bash
// completion are held to it (the installed files, so Linux only).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "CommandOutput.h"
#include "cli/CommandLine.h"

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The long options named in `text` as "--name" (roff writes "\-\-name").
std::set<std::string> NamedOptions(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  std::set<std::string> names;
  const std::regex option("--([a-z][a-z-]*[a-z])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// --help, the manual page (its synopsis and its options) and the bash
// completion all know every option the parser takes, and none it does not.
TEST(CommandLine, HelpManualAndCompletionNameEveryOptionOfTheParser) {
  std::set<std::string> parser;
  for (const std::string_view name : LongOptionNames()) parser.emplace(name);
  const std::string help = CommandOutput(std::string(PMBUSMON_BINARY) + " --help");
  const std::string manual = FileText(std::string(PMBUSMON_SOURCE_DIR) + "/man/pmbusmon.1");
  const std::string synopsis =
      manual.substr(manual.find(".SH SYNOPSIS"), manual.find(".SH DESCRIPTION") - manual.find(".SH SYNOPSIS"));
  const std::string options = manual.substr(manual.find(".SH OPTIONS"));
  std::string completion = FileText(std::string(PMBUSMON_SOURCE_DIR) + "/packaging/pmbusmon.bash-completion");
  completion = completion.substr(0, completion.find("_pmbus_adapter_sim"));  // pmbusmon's part
  ASSERT_FALSE(help.empty() || manual.empty() || completion.empty());
  EXPECT_EQ(NamedOptions(help), parser) << "--help";
  EXPECT_EQ(NamedOptions(synopsis), parser) << "the manual's synopsis";
  for (const std::string& name : parser) {
    EXPECT_NE(NamedOptions(options).count(name), 0u) << "the manual's options lack --" << name;
  }
  EXPECT_EQ(NamedOptions(completion), parser) << "the bash completion";
}

}  // namespace
