#include "tools/archive/commands/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

TEST(CommandLineTest, ReadsArgumentsAndOptionsInAnyOrder) {
  const ParsedCommand parsed =
      ParseCommandLine(ArchiveCommands(), {"generate", "--tags", "20", "plant.qva", "--from=now-4d",
                                           "--to", "now", "-v", "--interval", "10"});
  ASSERT_NE(parsed.command, nullptr);
  EXPECT_EQ(parsed.command->name, "generate");
  EXPECT_EQ(parsed.arguments, std::vector<std::string>{"plant.qva"});
  EXPECT_EQ(parsed.Value("--tags"), "20");
  EXPECT_EQ(parsed.Value("--from"), "now-4d");
  EXPECT_EQ(parsed.Value("--interval"), "10");
  EXPECT_TRUE(parsed.Has("--verbose"));
  EXPECT_FALSE(parsed.Has("--seed"));
  EXPECT_EQ(parsed.Value("--seed"), "");
}

TEST(CommandLineTest, OptionValuesAndArgumentsMayLookLikeOptions) {
  const ParsedCommand parsed = ParseCommandLine(
      ArchiveCommands(), {"import", "a.qva", "--timezone", "-60", "--", "--odd.csv", "-"});
  EXPECT_EQ(parsed.Value("--timezone"), "-60");
  EXPECT_EQ(parsed.arguments, (std::vector<std::string>{"a.qva", "--odd.csv", "-"}));
}

TEST(CommandLineTest, HelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    bool help;
    bool version;
    const char* command;  // nullptr: the program's help
  } cases[] = {
      {{"--help"}, true, false, nullptr},
      {{"help"}, true, false, nullptr},
      {{"help", "import"}, true, false, "import"},
      {{"import", "--help"}, true, false, "import"},
      {{"generate", "-h"}, true, false, "generate"},  // required options not needed
      {{"--version"}, false, true, nullptr},
  };
  for (const auto& c : cases) {
    const ParsedCommand parsed = ParseCommandLine(ArchiveCommands(), c.args);
    EXPECT_EQ(parsed.help, c.help) << c.args[0];
    EXPECT_EQ(parsed.version, c.version) << c.args[0];
    if (c.command == nullptr) {
      EXPECT_EQ(parsed.command, nullptr) << c.args[0];
    } else {
      ASSERT_NE(parsed.command, nullptr);
      EXPECT_EQ(parsed.command->name, c.command);
    }
  }
}

TEST(CommandLineTest, RefusesWrongCommandLinesSayingWhy) {
  const struct {
    std::vector<std::string> args;
    const char* message;
    const char* command;
  } cases[] = {
      {{}, "no command given", ""},
      {{"frob", "a.qva"}, "unknown command 'frob'", ""},
      {{"help", "frob"}, "unknown command 'frob'", ""},
      {{"create"}, "too few arguments; usage: quorvel-archive create ARCHIVE", "create"},
      {{"create", "a", "b"}, "too many arguments; usage: quorvel-archive create ARCHIVE", "create"},
      {{"info", "a.qva", "--verbose"}, "unknown option --verbose for info", "info"},
      {{"info", "a.qva", "--tags", "--tags"}, "option --tags is given twice", "info"},
      {{"info", "a.qva", "--tags=yes"}, "option --tags takes no value", "info"},
      {{"add-tag", "a.qva", "T", "float", "--description"},
       "option --description needs a value (TEXT)",
       "add-tag"},
      {{"generate", "a.qva", "--tags", "2", "--from", "now", "--to", "now"},
       "option --interval is needed; usage: quorvel-archive generate ARCHIVE --tags N --from TIME "
       "--to TIME --interval SECONDS [--seed S] [--types LIST] [--replace] [--verbose]",
       "generate"},
  };
  for (const auto& c : cases) {
    try {
      ParseCommandLine(ArchiveCommands(), c.args);
      ADD_FAILURE() << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.command(), c.command);
    }
  }
}

// A command that falls through to another command's handler (once, every
// command the dispatcher did not list ran info) does the wrong work.
TEST(CommandTableTest, EveryCommandRunsAHandlerOfItsOwn) {
  std::set<CommandHandler> handlers;
  for (const CommandSpec& command : ArchiveCommands().commands) {
    EXPECT_NE(command.run, nullptr) << command.name;
    EXPECT_TRUE(handlers.insert(command.run).second) << command.name << " shares its handler";
  }
}

TEST(HelpTextTest, EveryCommandHasHelpThatFitsATerminal) {
  std::vector<const CommandSpec*> helps = {nullptr};
  for (const CommandSpec& command : ArchiveCommands().commands) helps.push_back(&command);
  for (const CommandSpec* command : helps) {
    const std::string text = HelpText(ArchiveCommands(), command);
    const std::string name = command != nullptr ? std::string(command->name) : "(program)";
    if (command != nullptr) {
      EXPECT_TRUE(text.starts_with("Usage: quorvel-archive " + name + " ")) << text;
      for (const OptionSpec& option : command->options) {
        EXPECT_NE(text.find(std::string(option.name)), std::string::npos) << name;
      }
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 79u) << name << ": " << text.substr(start, end - start);
    }
  }
}

}  // namespace
}  // namespace quorvel
