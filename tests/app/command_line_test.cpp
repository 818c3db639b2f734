// The command line's options, its quote rule and the completion of a bare
// settings file name with the working directory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"

namespace {

// What the words of the command line ask for; the messages of a refusal
// are the start-up process test's.
TEST(CommandLine, OptionsAndTheSettingsFile) {
    const struct {
        std::vector<const char*> words;
        CommandAction action;
        FrontEnd front_end;
        const char* settings;
    } cases[] = {
        {{}, COMMAND_RUN, FRONT_AUTO, ""},
        {{"site.VTR"}, COMMAND_RUN, FRONT_AUTO, "site.VTR"},
        {{"--gui", "site.VTR", "--console"}, COMMAND_RUN, FRONT_CONSOLE, "site.VTR"},
        {{"--console", "--gui"}, COMMAND_RUN, FRONT_GUI, ""},
        {{"\"my site.VTR\""}, COMMAND_RUN, FRONT_AUTO, "\"my site.VTR\""},
        {{"--", "-h"}, COMMAND_RUN, FRONT_AUTO, "-h"},
        {{"-h"}, COMMAND_HELP, FRONT_AUTO, ""},
        {{"site.VTR", "--help", "-V"}, COMMAND_HELP, FRONT_AUTO, "site.VTR"},
        {{"--version"}, COMMAND_VERSION, FRONT_AUTO, ""},
        {{"-V", "site.VTR"}, COMMAND_VERSION, FRONT_AUTO, "site.VTR"},
        {{"--bogus"}, COMMAND_REFUSED, FRONT_AUTO, ""},
        {{"-hV"}, COMMAND_REFUSED, FRONT_AUTO, ""},
        {{"--help", "-x"}, COMMAND_REFUSED, FRONT_AUTO, ""},
        {{"--", "a.VTR", "b.VTR"}, COMMAND_REFUSED, FRONT_AUTO, "a.VTR"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("vantrel")};
        for (const char* word : c.words) argv.push_back(const_cast<char*>(word));
        argv.push_back(nullptr);
        CommandLine line = app_parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
        std::string shown = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.front_end, c.front_end) << shown;
        EXPECT_EQ(line.settings, c.settings) << shown;
        EXPECT_EQ(line.refusal.empty(), c.action != COMMAND_REFUSED) << shown;
    }
}

TEST(CommandLine, QuoteRule) {
    const struct {
        const char* line;
        const char* argument;
    } cases[] = {
        {"site.VTR", "site.VTR"},
        {"\"/home/u/lists/site.VTR\"", "/home/u/lists/site.VTR"},
        {"\"my site.VTR\"", "my site.VTR"},
        // Only a quote in the very last place is removed.
        {"\"site.VTR\" ", "site.VTR\" "},
        {"\"site.VTR", "site.VTR"},
        {"\"", ""},
        {"\"\"", ""},
        {"site\".VTR\"", "site\".VTR\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_command_argument(c.line), c.argument) << c.line;
    }
}

TEST(CommandLine, BareNameCompletedWhenItFits) {
    char path[4096];
    const struct {
        std::string name;
        const char* work_dir;
        std::string expected;
    } cases[] = {
        {"site.VTR", "/home/u/lists/", "/home/u/lists/site.VTR"},
        {"sub/site.VTR", "/home/u/lists/", "sub/site.VTR"},
        {"/etc/site.VTR", "/home/u/lists/", "/etc/site.VTR"},
        // Started in the root directory, the work directory ends in two slashes.
        {"site.VTR", "//", "//site.VTR"},
        // Together one short of the last usable character: completed.
        {std::string(4094 - 3, 'n'), "/w/", "/w/" + std::string(4094 - 3, 'n')},
        // Together 4095 characters or more: left alone.
        {std::string(4095 - 3, 'n'), "/w/", std::string(4095 - 3, 'n')},
    };
    for (const auto& c : cases) {
        memcpy(path, c.name.c_str(), c.name.size() + 1);
        app_complete_path(path, sizeof path, c.work_dir);
        EXPECT_EQ(std::string(path), c.expected) << c.name.size() << " " << c.work_dir;
    }
}

}  // namespace
