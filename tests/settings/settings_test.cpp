// Loading the settings file: the documented defaults, empty values, cut and
// wrapped values, start-up's refusals and adjustments, and the refusal of a
// Host that would steer a path.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/test_util.h"

namespace {

// Loads a [General] section holding `lines`, after another section whose keys
// must be ignored.
void load_general(const vtest::TempDir& dir, const std::string& lines) {
    std::string path = dir.file("site.VTR");
    // A failed ASSERT_TRUE leaves only this helper, not the test that called it: the load is
    // skipped and the test goes on with the values from before.
    ASSERT_TRUE(vtest::write_file(path, "[Other]\nHost=wrong.example\nTrace=255\n[General]\n" + lines));
    settings_load(path.c_str());
}

// The values the README's settings table gives, written out rather than
// taken from the code's own constants.
TEST(Settings, MissingKeysGiveTheDocumentedDefaults) {
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::write_file(dir.file("host-only.VTR"), "[General]\nHost=ftp.test.org\n"));
    for (const std::string name : {"absent.VTR", "host-only.VTR"}) {
        SCOPED_TRACE(name);
        // Set by hand because loading does not restore it and settings_adjust only turns it off; a
        // false left by another test would otherwise fail the check below.
        ListOverData = true;
        settings_load(dir.file(name).c_str());
        settings_adjust("/w/");
        // Only the editor's form shows this one: a run refuses it.
        if (name == "absent.VTR") {
            EXPECT_STREQ(Host, "ftp.example.org");
        }
        EXPECT_STREQ(MyRootIs, "/");
        EXPECT_STREQ(User, "anonymous");
        EXPECT_STREQ(Password, "vantrel@example.org");
        EXPECT_STREQ(FindWord, "");
        EXPECT_EQ(IWantName + FullRFC959 + LaunchBrowser + DirInHtm + LevelDeep, 0);
        EXPECT_EQ(Trace, 0);
        EXPECT_EQ(TraceLen, 80000);  // 80 thousand bytes
        EXPECT_EQ(Timeout, 60);
        EXPECT_EQ(MaxEntries, 1000000);
        EXPECT_EQ(ListAhead, 8);
        EXPECT_EQ(Passive, 1);
        EXPECT_TRUE(ListOverData);
    }
    // The loop ended with host-only.VTR, so the trace file is named after that file's Host: the
    // directory given to settings_adjust, the host, then .DBG.
    EXPECT_STREQ(TraceFile, "/w/ftp.test.org.DBG");
}

// A text key's case. The table is built before the file is loaded, so value has to be the address
// of the setting's own buffer; a copy would still hold the text of an earlier load.
struct TextCase {
    const char* line;
    const char* value;  // the variable after loading
    const char* expected;
};

TEST(Settings, TextKeys) {
    // Both long values are over the limit: 300 characters against the 254 kept of Host, and 301
    // with the slash against the 259 kept of MyRootIs.
    const std::string long_host(300, 'h');
    const std::string kept_host(254, 'h');
    const std::string long_root = "/" + std::string(300, 'r');
    // A key with nothing after the = gives the same default as a missing key. FindWord is turned
    // to upper case while loading, its digits and punctuation unchanged, and Host keeps its port.
    const TextCase cases[] = {
        {"Host=", Host, "ftp.example.org"},
        {"Host=ftp.test.org:2121", Host, "ftp.test.org:2121"},
        {"MyRootIs=", MyRootIs, "/"},
        {"User=", User, "anonymous"},
        {"Password=", Password, "vantrel@example.org"},
        {"FindWord=", FindWord, ""},
        {"FindWord=read_Me.txt9", FindWord, "READ_ME.TXT9"},
    };
    vtest::TempDir dir;
    for (const TextCase& c : cases) {
        load_general(dir, std::string(c.line) + "\n");
        EXPECT_STREQ(c.value, c.expected) << c.line;
    }

    // Cut for the editor's form; a run refuses them (StartupRefusals).
    load_general(dir, "Host=" + long_host + "\nMyRootIs=" + long_root + "\n");
    EXPECT_EQ(std::string(Host), kept_host);
    EXPECT_EQ(std::string(MyRootIs), long_root.substr(0, 259));
}

// An integer key's case. The settings differ in type, so each is read by a small function that
// widens it to long long; it is called after the load and so sees the new value.
struct IntCase {
    const char* line;
    std::function<long long()> value;
    long long expected;
};

TEST(Settings, IntegerKeys) {
    // LevelDeep and DirInHtm keep the low 16 bits: 70000 - 65536 is 4464, -1 becomes 65535 and
    // 65536 becomes 0. Timeout, MaxEntries, ListAhead and Retries turn negative numbers into 0,
    // and Connections is held between 1 and 16. A number ends at the first character that cannot
    // belong to it, so 0x50 gives 0, and so does x. A case with an empty line sets no key and
    // shows the default.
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
        {"Passive=0", [] { return static_cast<int>(Passive); }, 0},
        {"Passive=7", [] { return static_cast<int>(Passive); }, 1},  // anything but 0 is on
        {"Passive=x", [] { return static_cast<int>(Passive); }, 0},
        {"Mlsd=0", [] { return static_cast<int>(Mlsd); }, 0},
        {"Mlsd=2", [] { return static_cast<int>(Mlsd); }, 1},
        {"FollowLinks=1", [] { return static_cast<int>(FollowLinks); }, 1},
        {"Retries=0", [] { return Retries; }, 0},
        {"Retries=-2", [] { return Retries; }, 0},
        {"Retries=5", [] { return Retries; }, 5},
        {"", [] { return static_cast<int>(Mlsd * 10 + FollowLinks); }, 10},  // MLSD on, links not followed
        {"", [] { return Retries; }, 3},
        {"", [] { return Connections; }, 4},
        {"Connections=0", [] { return Connections; }, 1},
        {"Connections=-4", [] { return Connections; }, 1},
        {"Connections=16", [] { return Connections; }, 16},
        {"Connections=99", [] { return Connections; }, 16},
    };
    vtest::TempDir dir;
    for (const IntCase& c : cases) {
        load_general(dir, std::string(c.line) + "\n");
        EXPECT_EQ(c.value(), c.expected) << c.line;
    }
}

TEST(Settings, AdjustmentsAfterLoading) {
    vtest::TempDir dir;

    // Starts as true so that the false checked below can only come from the load and adjustment
    // with FullRFC959=1.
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

    // TraceLen is given in thousands of bytes: 5000000 would be 5000000000 bytes, over the largest
    // signed 32-bit number, 2147483647, and is held there instead of wrapping.
    load_general(dir, "TraceLen=5000000\n");
    settings_adjust("/w/");
    EXPECT_EQ(TraceLen, INT32_MAX);

    // A start directory is a path from "/", whatever the file says.
    const std::string root_258(258, 'r');
    const struct {
        std::string line;
        std::string root;
    } roots[] = {
        {"MyRootIs=adduser", "/adduser"},
        {"MyRootIs=pub/linux", "/pub/linux"},
        {"MyRootIs=/pub", "/pub"},
        {"MyRootIs=" + root_258, "/" + root_258},
    };
    for (const auto& r : roots) {
        load_general(dir, r.line + "\n");
        settings_adjust("/w/");
        EXPECT_EQ(std::string(MyRootIs), r.root) << r.line;
    }

    // A trace path that does not fit is dropped rather than cut into another name.
    const std::string deep_dir = "/" + std::string(sizeof TraceFile - 4, 'd') + "/";
    load_general(dir, "Host=h\n");
    settings_adjust(deep_dir.c_str());
    EXPECT_STREQ(TraceFile, "");
}

// What start-up refuses before anything is looked up: `why` is the whole
// message, with @ standing for the file's path ("" when the run goes on).
TEST(Settings, StartupRefusals) {
    vtest::TempDir dir;
    // The limit is 254 characters: long_value is one over it, longest just meets it, and secret is
    // 257 long (7 + 250). secret starts with a marker that the last check of the loop looks for in
    // the message.
    const std::string long_value(255, 'v');
    const std::string longest(254, 'v');
    const std::string secret = "s3cret-" + std::string(250, 'p');
    // A missing and an empty Host are refused alike, although loading fills in a default name. The
    // placeholder is matched as a whole name in any case of letters, with or without a dot at the
    // end or a port, so FTP.Example.ORG.:2121 is refused and ftp.example.org.test is not. Messages
    // about the form of Host quote its value; those about length name only the key and the file.
    const struct {
        std::string file;  // content of site.VTR
        std::string why;
    } cases[] = {
        {"[General]\nHost=127.0.0.1\n", ""},
        {"[General]\nHost=ftp_1.test-2.org:2121\n", ""},
        // Windows editors start the file with a byte order mark.
        {"\xEF\xBB\xBF[General]\r\nHost=127.0.0.1:21\r\n", ""},
        {"", "no Host in @"},
        {"[Other]\nHost=127.0.0.1\n", "no Host in @"},
        {"[General]\nUser=me\n", "no Host in @"},
        {"[General]\nHost=\n", "no Host in @"},
        {"[General]\nHost=ftp.example.org\n",
         "Host ftp.example.org in @ is only a placeholder: set Host to the FTP server to walk"},
        {"[General]\nHost=FTP.Example.ORG.:2121\n",
         "Host FTP.Example.ORG.:2121 in @ is only a placeholder: set Host to the FTP server to walk"},
        {"[General]\nHost=ftp.example.org.test\n", ""},
        {"[General]\nHost=127.0.0.1:99999\n",
         "Host \"127.0.0.1:99999\": the port must be a number from 1 to 65535, not \"99999\""},
        {"[General]\nHost=127.0.0.1:abc\n",
         "Host \"127.0.0.1:abc\": the port must be a number from 1 to 65535, not \"abc\""},
        {"[General]\nHost=127.0.0.1:0\n",
         "Host \"127.0.0.1:0\": the port must be a number from 1 to 65535, not \"0\""},
        {"[General]\nHost=127.0.0.1:\n",
         "Host \"127.0.0.1:\": the port must be a number from 1 to 65535, not \"\""},
        {"[General]\nHost=ftp://ftp.test.org/\n",
         "Host \"ftp://ftp.test.org/\" is a URL: give the server's name or address alone, with \":port\" after it "
         "if needed"},
        {"[General]\nHost=::1\n", "Host \"::1\": write an IPv6 address in brackets, as in [::1] or [::1]:2121"},
        {"[General]\nHost=[::1\n", "Host \"[::1\": the brackets must hold an IPv6 address, as in [::1] or [::1]:2121"},
        {"[General]\nHost=[ftp.test.org]:21\n",
         "Host \"[ftp.test.org]:21\": the brackets must hold an IPv6 address, as in [::1] or [::1]:2121"},
        {"[General]\nHost=[::1]x\n", "Host \"[::1]x\": the brackets must hold an IPv6 address, as in [::1] or [::1]:2121"},
        {"[General]\nHost=[::1]:0\n", "Host \"[::1]:0\": the port must be a number from 1 to 65535, not \"0\""},
        {"[General]\nHost=\"ftp.test.org\"\n",
         "Host \"\"ftp.test.org\"\" is not a host name or address: it holds a quote"},
        {"[General]\nHost=ftp test.org\n", "Host \"ftp test.org\" is not a host name or address: it holds a blank"},
        {"[General]\nHost=ftp,test.org\n", "Host \"ftp,test.org\" is not a host name or address: it holds \",\""},
        {"[General]\nHost=:2121\n", "Host \":2121\" has no host name before the colon"},
        {"[General]\nHost=../up\n", "Host \"../up\" cannot name a file"},
        {"[General]\nHost=h.test\nUser=" + longest + "\nPassword=" + longest + "\nFindWord=" + longest + "\n", ""},
        {"[General]\nHost=h.test\nUser=" + long_value + "\n", "User in @ is longer than 254 characters"},
        {"[General]\nHost=h.test\nPassword=" + secret + "\n", "Password in @ is longer than 254 characters"},
        {"[General]\nHost=h.test\nFindWord=" + long_value + "\n", "FindWord in @ is longer than 254 characters"},
        {"[General]\nHost=" + long_value + "\n", "Host in @ is longer than 254 characters"},
        {"[General]\nHost=h.test\nMyRootIs=/" + std::string(258, 'r') + "\n", ""},
        {"[General]\nHost=h.test\nMyRootIs=/" + std::string(259, 'r') + "\n",
         "MyRootIs in @ is longer than 259 characters"},
        // The "/" put in front of it must fit too.
        {"[General]\nHost=h.test\nMyRootIs=" + std::string(259, 'r') + "\n",
         "MyRootIs in @ is longer than 258 characters"},
    };
    const std::string path = dir.file("site.VTR");
    for (const auto& c : cases) {
        ASSERT_TRUE(vtest::write_file(path, c.file));
        settings_load(path.c_str());
        char why[2048] = "untouched";
        int ok = settings_check(path.c_str(), why, sizeof why);
        std::string expected = c.why;
        size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(ok, c.why.empty() ? 1 : 0) << c.file.substr(0, 80) << "\n" << why;
        if (!c.why.empty()) {
            EXPECT_EQ(std::string(why), expected) << c.file.substr(0, 80);
        }
        EXPECT_EQ(std::string(why).find("s3cret"), std::string::npos);
    }
}

// Overrides are the program's own state: every test that makes some leaves none behind.
struct Overrides {
    // Cleared at both ends: on entry in case another test left overrides, and on exit through the
    // destructor, which also runs when an ASSERT returns early from the test.
    Overrides() { settings_clear_overrides(); }
    ~Overrides() { settings_clear_overrides(); }
};

// The stronger source wins whatever the order it was given in; of one
// source the last value; the file fills in the rest.
TEST(Settings, OverridesStandForTheFilesValues) {
    vtest::TempDir dir;
    Overrides overrides;
    const std::string path = dir.file("site.VTR");
    ASSERT_TRUE(vtest::write_file(path, "[General]\nHost=file.test\nUser=filer\nLevelDeep=3\nPassive=0\nTrace=2\n"));
    // The stronger source is given first here, and the weaker netrc value after it still loses.
    // The key is written in lower case, as the names of keys match in any case of letters.
    settings_override("password", "from-cli", FROM_COMMAND_LINE, "--set");
    settings_override("Password", "from-netrc", FROM_NETRC, "/n");
    settings_override("Host", "url.test:2121", FROM_URL, "the URL");
    settings_override("MyRootIs", "/pub", FROM_URL, "the URL");
    settings_override("LevelDeep", "5", FROM_COMMAND_LINE, "--depth");
    settings_override("LEVELDEEP", "7", FROM_COMMAND_LINE, "--set");
    settings_override("FindWord", "docs", FROM_COMMAND_LINE, "--find");
    settings_override("Passive", "1", FROM_COMMAND_LINE, "--set");
    // Overrides are laid over the file's values by the load, so they are given before it.
    // Passive=0 in the file thus ends as 1, while User and Trace, without overrides, keep the
    // file's values.
    settings_load(path.c_str());
    EXPECT_STREQ(Host, "url.test:2121");
    EXPECT_STREQ(MyRootIs, "/pub");
    EXPECT_STREQ(User, "filer");
    EXPECT_STREQ(Password, "from-cli");
    EXPECT_TRUE(PasswordFromOutside);
    EXPECT_EQ(LevelDeep, 7);
    EXPECT_STREQ(FindWord, "DOCS");
    EXPECT_EQ(Passive, 1);
    EXPECT_EQ(Trace, 2);
    char why[512] = "";
    EXPECT_EQ(settings_check(path.c_str(), why, sizeof why), 1) << why;
    EXPECT_EQ(settings_given("User", path.c_str()), "filer");
    EXPECT_EQ(settings_given("Password", path.c_str()), "from-cli");
    // settings_given returns the text as it was given, before loading turns it to upper case: docs
    // here, DOCS in FindWord.
    EXPECT_EQ(settings_given("FindWord", path.c_str()), "docs");
    EXPECT_EQ(settings_given("TlsFingerprint", path.c_str()), "");

    // No file at all: the URL's values over the defaults.
    settings_clear_overrides();
    settings_override("Host", "[::1]:2121", FROM_URL, "the URL");
    settings_load("");
    EXPECT_STREQ(Host, "[::1]:2121");
    EXPECT_STREQ(User, "anonymous");
    EXPECT_STREQ(Password, "vantrel@example.org");
    EXPECT_FALSE(PasswordFromOutside);
    EXPECT_EQ(Connections, 4);
    EXPECT_EQ(settings_check("", why, sizeof why), 1) << why;
    EXPECT_EQ(settings_given("User", ""), "");
}

// What an override may hold, with the message that names its source and
// never shows a text's value.
TEST(Settings, OverrideValues) {
    const std::string longest(254, 'v');
    // Overrides are held to stricter rules than the file: LevelDeep=65536 and Connections=17 are
    // refused here, where the file's numbers are wrapped or brought into range. A number has to be
    // the whole text, so 2x, a leading blank and no digits at all are refused, but a sign is
    // allowed, as in +2. Messages quote a refused number but not a refused text, which may be a
    // password. The length 8 given for the User text with a zero byte keeps the part behind that
    // byte.
    const struct {
        const char* key;
        std::string value;
        const char* why;  // "" when taken
    } cases[] = {
        {"User", longest, ""},
        {"User", longest + "v", "User in SRC is longer than 254 characters"},
        {"MyRootIs", std::string(258, 'r'), ""},
        {"MyRootIs", std::string(259, 'r'), "MyRootIs in SRC is longer than 258 characters"},
        {"MyRootIs", "/" + std::string(259, 'r'), "MyRootIs in SRC is longer than 259 characters"},
        {"Password", "s3cret\r\nDELE x", "Password in SRC holds a line break or a zero byte"},
        {"User", std::string("u\0s3cret", 8), "User in SRC holds a line break or a zero byte"},
        {"FindWord", "", ""},
        {"LevelDeep", "0", ""},
        {"LevelDeep", "65535", ""},
        {"LevelDeep", "65536", "LevelDeep in SRC must be a number from 0 to 65535, not \"65536\""},
        {"LevelDeep", "-1", "LevelDeep in SRC must be a number from 0 to 65535, not \"-1\""},
        {"LevelDeep", "2x", "LevelDeep in SRC must be a number from 0 to 65535, not \"2x\""},
        {"LevelDeep", "", "LevelDeep in SRC must be a number from 0 to 65535, not \"\""},
        {"Timeout", " 5", "Timeout in SRC must be a number from 0 to 2147483647, not \" 5\""},
        {"Trace", "-1", ""},
        {"TraceLen", "99999999999999", "TraceLen in SRC must be a number from -2147483648 to 2147483647, not "
                                       "\"99999999999999\""},
        {"Connections", "16", ""},
        {"Connections", "17", "Connections in SRC must be a number from 1 to 16, not \"17\""},
        {"Passive", "2", "Passive in SRC must be a number from 0 to 1, not \"2\""},
        {"Tls", "+2", ""},
        {"Tls", "4", "Tls in SRC must be a number from 0 to 3, not \"4\""},
        {"Bogus", "1", "Bogus in SRC is no settings key"},
    };
    for (const auto& c : cases) {
        char why[512] = "";
        EXPECT_EQ(settings_check_value(c.key, c.value, "SRC", why, sizeof why), c.why[0] == '\0' ? 1 : 0)
            << c.key << "=" << c.value;
        if (c.why[0] != '\0') {
            EXPECT_STREQ(why, c.why);
        }
        EXPECT_EQ(std::string(why).find("s3cret"), std::string::npos);
    }
    // Gives the key's own spelling whatever the case asked for; the start of a key's name is not
    // enough and yields nullptr.
    EXPECT_STREQ(settings_key_name("levelDEEP"), "LevelDeep");
    EXPECT_EQ(settings_key_name("Level"), nullptr);
}

// Start-up refuses an override as it refuses the file's value, naming the
// override's source.
TEST(Settings, StartupRefusesAnOverrideByItsSource) {
    vtest::TempDir dir;
    Overrides overrides;
    const std::string path = dir.file("site.VTR");
    ASSERT_TRUE(vtest::write_file(path, "[General]\nHost=file.test\n"));
    // A value that breaks the rules shows up only in settings_check, after the load, so each case
    // goes through override, load and check.
    const struct {
        const char* key;
        std::string value;
        SettingsSource source;
        const char* why;
    } cases[] = {
        {"Host", "ftp.example.org:21", FROM_URL,
         "Host ftp.example.org:21 in the URL is only a placeholder: set Host to the FTP server to walk"},
        {"Host", "a b", FROM_URL, "Host \"a b\" is not a host name or address: it holds a blank"},
        {"Password", std::string(300, 'p'), FROM_NETRC, "Password in SRC is longer than 254 characters"},
        {"User", "u\nPASS x", FROM_NETRC, "User in SRC holds a line break or a zero byte"},
        {"TlsFingerprint", "AB:CD", FROM_COMMAND_LINE,
         "TlsFingerprint in SRC is not a SHA-256 fingerprint (32 bytes in hex, as in AB:CD:...)"},
    };
    for (const auto& c : cases) {
        // Without this the refused value of the case before would still be in force and give its
        // own message.
        settings_clear_overrides();
        settings_override(c.key, c.value, c.source, c.source == FROM_URL ? "the URL" : "SRC");
        settings_load(path.c_str());
        char why[512] = "";
        EXPECT_EQ(settings_check(path.c_str(), why, sizeof why), 0) << c.key;
        EXPECT_STREQ(why, c.why);
    }
    // A weaker source's value that would be refused is not the one used.
    settings_clear_overrides();
    // The same overlong netrc password as in the table above. The password file outranks the
    // netrc, so Password ends as "short" and the check passes.
    settings_override("Password", std::string(300, 'p'), FROM_NETRC, "SRC");
    settings_override("Password", "short", FROM_PASSWORD_FILE, "pw");
    settings_load(path.c_str());
    char why[512] = "";
    EXPECT_EQ(settings_check(path.c_str(), why, sizeof why), 1) << why;
    EXPECT_STREQ(Password, "short");
}

TEST(Settings, UnreadableFileIsRefusedWithTheSystemsReason) {
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::write_file(dir.file("plain.VTR"), "[General]\nHost=127.0.0.1\n"));
    ASSERT_EQ(mkdir(dir.file("folder.VTR").c_str(), 0700), 0);
    // A vector, not an array, because the locked file is added at run time. The third path goes
    // through plain.VTR as if it were a directory, which the system answers with "Not a
    // directory".
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("absent.VTR"), "No such file or directory"},
        {dir.file("folder.VTR"), "Is a directory"},
        {dir.file("plain.VTR/site.VTR"), "Not a directory"},
    };
    // Root reads a file whatever its mode.
    if (geteuid() != 0) {
        ASSERT_TRUE(vtest::write_file(dir.file("locked.VTR"), "[General]\nHost=127.0.0.1\n"));
        ASSERT_EQ(chmod(dir.file("locked.VTR").c_str(), 0), 0);
        cases.push_back({dir.file("locked.VTR"), "Permission denied"});
    }
    for (const auto& [path, reason] : cases) {
        settings_load(path.c_str());
        char why[2048];
        EXPECT_EQ(settings_check(path.c_str(), why, sizeof why), 0) << path;
        EXPECT_EQ(std::string(why), path + ": " + reason);
    }
}

TEST(Settings, PortText) {
    // 0 is the answer for text that is no port, which works because port 0 is itself refused. Only
    // digits are taken, without sign or blank, and leading zeros do not make the number octal:
    // 0021 is 21. The long row of nines does not fit even 64 bits and must give 0, not some
    // wrapped remainder.
    const struct {
        const char* text;
        uint16_t port;
    } cases[] = {
        {"21", 21},  {"1", 1},    {"65535", 65535}, {"0021", 21},  {"65536", 0},
        {"0", 0},    {"", 0},     {"+21", 0},       {"-21", 0},    {"21 ", 0},
        {"2x", 0},   {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_port(c.text), c.port) << "\"" << c.text << "\"";
    }
}

TEST(Settings, HostSafeToNameFiles) {
    // Host becomes part of the trace file's name, so a slash anywhere, even behind the port, and a
    // dot at the start are refused, as are control bytes, DEL and bytes outside ASCII. A dot at
    // the end and a colon with a port pass. The text "tab\there" holds a tab and then "here", not
    // the word "there".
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
