// The command line's quote rule and the completion of a bare settings file
// name with the working directory.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"

namespace {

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
