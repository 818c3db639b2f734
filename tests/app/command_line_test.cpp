// The command line's options, the crawls it names (settings files and URLs),
// its quote rule and the completion of a bare settings file name with the
// working directory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"

namespace {

// The targets as given, "|" between them.
std::string shown_targets(const CommandLine& line) {
    std::string shown;
    for (const CommandTarget& target : line.targets) shown += (shown.empty() ? "" : "|") + target.shown;
    return shown;
}

// What the words of the command line ask for; the messages of a refusal
// are the start-up process test's.
TEST(CommandLine, OptionsAndTheSettingsFile) {
    const struct {
        std::vector<const char*> words;
        CommandAction action;
        FrontEnd front_end;
        const char* targets;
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
        // Two words are two crawls, not one name with a blank in it.
        {{"--", "a.VTR", "b.VTR"}, COMMAND_RUN, FRONT_AUTO, "a.VTR|b.VTR"},
        {{"a.VTR", "ftp://u:pw@h.test/", "-q", "a.VTR"}, COMMAND_RUN, FRONT_AUTO, "a.VTR|ftp://u:**@h.test/|a.VTR"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("vantrel")};
        for (const char* word : c.words) argv.push_back(const_cast<char*>(word));
        argv.push_back(nullptr);
        CommandLine line = app_parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
        std::string shown = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.front_end, c.front_end) << shown;
        EXPECT_EQ(shown_targets(line), c.targets) << shown;
        EXPECT_EQ(line.refusal.empty(), c.action != COMMAND_REFUSED) << shown;
    }
}

CommandLine parse(const std::vector<const char*>& words) {
    std::vector<char*> argv = {const_cast<char*>("vantrel")};
    for (const char* word : words) argv.push_back(const_cast<char*>(word));
    argv.push_back(nullptr);
    return app_parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// The options before or after the crawl, their values after "=" or as the
// next word, and the settings they stand for in the order given.
TEST(CommandLine, OptionsWithValues) {
    const struct {
        std::vector<const char*> words;
        const char* sets;  // key=value;... in order
        const char* out_dir;
        const char* password_file;
        bool quiet;
        bool verbose;
    } cases[] = {
        {{"-o", "out", "site.VTR", "--depth", "2"}, "LevelDeep=2;", "out", "", false, false},
        {{"site.VTR", "--depth=0", "--find=read me", "--stat"}, "LevelDeep=0;FindWord=read me;FullRFC959=1;", "",
         "", false, false},
        {{"--set", "connections=2", "--set=Trace=3", "--set", "FindWord=a=b", "site.VTR"},
         "Connections=2;Trace=3;FindWord=a=b;", "", "", false, false},
        // An empty value is a value: FindWord= searches for nothing.
        {{"--set=FindWord=", "--find", ""}, "FindWord=;FindWord=;", "", "", false, false},
        {{"-q", "ftp://h.test/", "-v", "--password-file", "pw"}, "", "", "pw", true, true},
        // A value is the next word whatever it looks like.
        {{"--find", "-v", "-o", "--stat"}, "FindWord=-v;", "--stat", "", false, false},
    };
    for (const auto& c : cases) {
        CommandLine line = parse(c.words);
        const std::string shown = c.words[0];
        ASSERT_EQ(line.action, COMMAND_RUN) << shown << ": " << line.refusal;
        std::string sets;
        for (const CommandSetting& set : line.sets) sets += set.key + "=" + set.value + ";";
        EXPECT_EQ(sets, c.sets) << shown;
        EXPECT_EQ(line.out_dir, c.out_dir) << shown;
        EXPECT_EQ(line.password_file, c.password_file) << shown;
        EXPECT_EQ(line.quiet, c.quiet) << shown;
        EXPECT_EQ(line.verbose, c.verbose) << shown;
    }
}

// A URL is the crawl in place of a settings file; any other scheme is refused.
TEST(CommandLine, UrlOrSettingsFile) {
    CommandLine line = parse({"--depth", "1", "ftp://alice@[::1]:2121/pub"});
    ASSERT_EQ(line.action, COMMAND_RUN) << line.refusal;
    ASSERT_EQ(line.targets.size(), 1u);
    EXPECT_TRUE(line.targets[0].has_url);
    EXPECT_EQ(line.targets[0].settings, "");
    EXPECT_EQ(line.targets[0].url.host, "[::1]:2121");
    EXPECT_EQ(line.targets[0].url.user, "alice");
    EXPECT_EQ(line.targets[0].url.path, "/pub");

    line = parse({"--resume", "ftp://h.test/"});
    EXPECT_EQ(line.action, COMMAND_RUN) << line.refusal;
    EXPECT_TRUE(line.resume);

    // After "--" a URL is still a URL: only a file name can start with "-".
    line = parse({"--", "ftp://h.test/"});
    ASSERT_EQ(line.targets.size(), 1u);
    EXPECT_TRUE(line.targets[0].has_url);

    const std::string long_word(300, 'w');
    const struct {
        std::vector<const char*> words;
        const char* refusal;
    } refused[] = {
        {{"http://h.test/"}, "only ftp:// and ftps:// URLs can be crawled, not http://"},
        {{"ftp://h.test:99999/"}, "the URL's port must be a number from 1 to 65535, not \"99999\""},
        // A bad URL among several refuses them all, before any runs.
        {{"ftp://h.test/", "ftp://h.test:0/"}, "the URL's port must be a number from 1 to 65535, not \"0\""},
        {{"--depth"}, "--depth needs a value"},
        {{"site.VTR", "-o"}, "-o needs a value"},
        {{"-o", ""}, "-o needs a directory"},
        {{"--password-file="}, "--password-file needs a file"},
        {{"--depth", "x"}, "--depth takes a number from 0 to 65535 (0: no limit), not \"x\""},
        {{"--depth=-1"}, "--depth takes a number from 0 to 65535 (0: no limit), not \"-1\""},
        {{"--depth=65536"}, "--depth takes a number from 0 to 65535 (0: no limit), not \"65536\""},
        {{"--depth= 2"}, "--depth takes a number from 0 to 65535 (0: no limit), not \" 2\""},
        {{"--set", "Connections"}, "--set takes KEY=VALUE, not \"Connections\""},
        {{"--set", "=1"}, "--set takes KEY=VALUE, not \"=1\""},
        {{"--set", "Bogus=1"}, "--set: \"Bogus\" is no settings key (vantrel --help lists them)"},
        {{"--set", "Connections=99"}, "Connections in --set must be a number from 1 to 16, not \"99\""},
        {{"--find", long_word.c_str()}, "FindWord in --find is longer than 254 characters"},
        // No bundled or attached short options, and no abbreviations.
        {{"-qv"}, "unknown option \"-qv\""},
        {{"-oout"}, "unknown option \"-oout\""},
        {{"--dep=2"}, "unknown option \"--dep=2\""},
        {{"--stat=1"}, "unknown option \"--stat=1\""},
        {{"--jobs", "0", "a.VTR"}, "--jobs takes a number from 1 to 64, not \"0\""},
        {{"--jobs=65"}, "--jobs takes a number from 1 to 64, not \"65\""},
        {{"--jobs", "-2"}, "--jobs takes a number from 1 to 64, not \"-2\""},
        {{"--jobs=2x"}, "--jobs takes a number from 1 to 64, not \"2x\""},
        {{"--jobs="}, "--jobs takes a number from 1 to 64, not \"\""},
        {{"--jobs"}, "--jobs needs a value"},
        {{"--gui", "--jobs", "2", "a.VTR", "b.VTR"}, "--gui shows one crawl at a time: no --jobs above 1"},
        // The first refusal is the one told.
        {{"--bogus", "--depth", "x"}, "unknown option \"--bogus\""},
    };
    for (const auto& c : refused) {
        CommandLine refusal = parse(c.words);
        EXPECT_EQ(refusal.action, COMMAND_REFUSED) << c.words[0];
        EXPECT_EQ(refusal.refusal, c.refusal) << c.words[0];
    }
}

TEST(CommandLine, Jobs) {
    EXPECT_EQ(parse({"a.VTR", "b.VTR"}).jobs, 1);
    EXPECT_EQ(parse({"--jobs", "3", "a.VTR"}).jobs, 3);
    EXPECT_EQ(parse({"--jobs=64", "--jobs=1"}).jobs, 1);
    EXPECT_EQ(parse({"--gui", "--jobs=1", "a.VTR"}).action, COMMAND_RUN);
}

// What ps shows once the crawl has started.
TEST(CommandLine, UrlPasswordsAreHiddenOnceRead) {
    const struct {
        const char* word;
        const char* shown;
    } cases[] = {
        {"ftp://alice:s3cret@h.test/pub", "ftp://alice:******@h.test/pub"},
        {"ftp://alice:p@ss@h.test:21", "ftp://alice:****@h.test:21"},
        {"ftp://:pw@h.test/a:b@c", "ftp://:**@h.test/a:b@c"},
        {"ftp://alice@h.test/a:b@c", "ftp://alice@h.test/a:b@c"},
        {"ftp://h.test:2121/", "ftp://h.test:2121/"},
        {"site:x@y.VTR", "site:x@y.VTR"},
    };
    for (const auto& c : cases) {
        std::string word = c.word;
        char name[] = "vantrel";
        char* argv[] = {name, word.data(), nullptr};
        app_hide_url_password(2, argv);
        EXPECT_STREQ(argv[1], c.shown) << c.word;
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
