// Loading the settings file: defaults, empty values, cut and wrapped values,
// the start-up adjustments and the refusal of a Host that would steer a path.
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/test_util.h"

namespace {

// Loads a [General] section holding `lines`, after another section whose keys
// must be ignored.
void load_general(const vtest::TempDir& dir, const std::string& lines) {
    std::string path = dir.file("site.VTR");
    ASSERT_TRUE(vtest::write_file(path, "[Other]\nHost=wrong.example\nTrace=255\n[General]\n" + lines));
    settings_load(path.c_str());
}

TEST(Settings, MissingFileGivesEveryDefault) {
    vtest::TempDir dir;
    ListOverData = true;
    settings_load(dir.file("absent.VTR").c_str());
    settings_adjust("/w/");

    EXPECT_STREQ(Host, DEFAULT_HOST);
    EXPECT_STREQ(MyRootIs, "/");
    EXPECT_STREQ(User, "anonymous");
    EXPECT_STREQ(Password, DEFAULT_PASSWORD);
    EXPECT_STREQ(FindWord, "");
    EXPECT_EQ(IWantName + FullRFC959 + LaunchBrowser + DirInHtm + LevelDeep, 0);
    EXPECT_EQ(Trace, 0);
    EXPECT_EQ(TraceLen, 80000);
    EXPECT_EQ(Timeout, 60);
    EXPECT_EQ(MaxEntries, 1000000);
    EXPECT_EQ(ListAhead, 8);
    EXPECT_TRUE(ListOverData);
    EXPECT_EQ(std::string(TraceFile), std::string("/w/") + DEFAULT_HOST + ".DBG");
}

struct TextCase {
    const char* line;
    const char* value;  // the variable after loading
    const char* expected;
};

TEST(Settings, TextKeys) {
    const std::string long_host(300, 'h');
    const std::string kept_host(254, 'h');
    const std::string long_root = "/" + std::string(300, 'r');
    const TextCase cases[] = {
        {"Host=", Host, DEFAULT_HOST},
        {"Host=ftp.test.org:2121", Host, "ftp.test.org:2121"},
        {"MyRootIs=", MyRootIs, "/"},
        {"User=", User, "anonymous"},
        {"Password=", Password, DEFAULT_PASSWORD},
        {"FindWord=", FindWord, ""},
        {"FindWord=read_Me.txt9", FindWord, "READ_ME.TXT9"},
    };
    vtest::TempDir dir;
    for (const TextCase& c : cases) {
        load_general(dir, std::string(c.line) + "\n");
        EXPECT_STREQ(c.value, c.expected) << c.line;
    }

    load_general(dir, "Host=" + long_host + "\nMyRootIs=" + long_root + "\n");
    EXPECT_EQ(std::string(Host), kept_host);
    EXPECT_EQ(std::string(MyRootIs), long_root.substr(0, 259));
}

struct IntCase {
    const char* line;
    std::function<long long()> value;
    long long expected;
};

TEST(Settings, IntegerKeys) {
    const IntCase cases[] = {
        {"LevelDeep=70000", [] { return LevelDeep; }, 4464},
        {"LevelDeep=-1", [] { return LevelDeep; }, 65535},
        {"IWantName=2", [] { return IWantName; }, 2},
        {"DirInHtm=65536", [] { return DirInHtm; }, 0},
        {"Trace=0x50", [] { return Trace; }, 0},  // decimal only
        {"Trace=80", [] { return Trace; }, 80},
        {"Timeout=0", [] { return Timeout; }, 0},
        {"Timeout=-5", [] { return Timeout; }, 0},
        {"Timeout=7", [] { return Timeout; }, 7},
        {"MaxEntries=0", [] { return MaxEntries; }, 0},
        {"MaxEntries=-3", [] { return MaxEntries; }, 0},
        {"ListAhead=0", [] { return ListAhead; }, 0},
        {"ListAhead=-2", [] { return ListAhead; }, 0},
        {"ListAhead=40", [] { return ListAhead; }, 40},  // the session takes at most 16
    };
    vtest::TempDir dir;
    for (const IntCase& c : cases) {
        load_general(dir, std::string(c.line) + "\n");
        EXPECT_EQ(c.value(), c.expected) << c.line;
    }
}

TEST(Settings, AdjustmentsAfterLoading) {
    vtest::TempDir dir;

    ListOverData = true;
    load_general(dir, "FullRFC959=1\nTraceLen=0\nHost=ftp.test.org:2121\n");
    settings_adjust("/work/dir/");
    EXPECT_FALSE(ListOverData);
    EXPECT_EQ(TraceLen, 0);
    // Built before the session takes the port off the host.
    EXPECT_STREQ(TraceFile, "/work/dir/ftp.test.org:2121.DBG");

    // Nothing turns the data-connection listing back on within a run.
    load_general(dir, "FullRFC959=0\n");
    settings_adjust("/work/dir/");
    EXPECT_FALSE(ListOverData);

    load_general(dir, "TraceLen=5000000\n");
    settings_adjust("/w/");
    EXPECT_EQ(TraceLen, INT32_MAX);

    // A trace path that does not fit is dropped rather than cut into another name.
    const std::string deep_dir = "/" + std::string(sizeof TraceFile - 4, 'd') + "/";
    load_general(dir, "Host=h\n");
    settings_adjust(deep_dir.c_str());
    EXPECT_STREQ(TraceFile, "");
}

TEST(Settings, HostSafeToNameFiles) {
    const struct {
        const char* host;
        int safe;
    } cases[] = {
        {"ftp.example.org", 1},
        {"127.0.0.1:2121", 1},
        {"ftp.example.org.", 1},
        {"", 0},
        {"../escape", 0},
        {".hidden", 0},
        {"a/b", 0},
        {"ftp.example.org:21/../../x", 0},
        {"bad\x01name", 0},
        {"tab\there", 0},
        {"del\x7fname", 0},
        {"caf\xc3\xa9.example", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_host_is_safe(c.host), c.safe) << c.host;
    }
}

}  // namespace
