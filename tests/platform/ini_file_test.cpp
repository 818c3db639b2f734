// INI reading and writing on real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantrel-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/site.VTR";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string get(const char* section, const char* key, const char* fallback = "dflt", int size = 256) {
        char buf[512];
        int n = pf_ini_get_string(section, key, fallback, buf, size, path.c_str());
        EXPECT_EQ(n, static_cast<int>(strlen(buf)));
        return buf;
    }
    std::string dir, path;
};

}  // namespace

TEST_F(IniTest, ReadsTextWithDefaultsCaseAndBlanks) {
    const char* lf = "; a comment\n[other]\nHost=wrong\n[General]\n  host  =  ftp.example.org  \nUser=\nPort=21\n";
    std::string crlf;
    for (const char* p = lf; *p; ++p) crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    for (const std::string& text : {std::string(lf), crlf}) {
        SCOPED_TRACE(text);
        put(text);
        EXPECT_EQ(get("General", "Host"), "ftp.example.org");
        EXPECT_EQ(get("GENERAL", "HOST"), "ftp.example.org");
        EXPECT_EQ(get("general", "User"), "");        // present but empty: not the default
        EXPECT_EQ(get("General", "Missing"), "dflt");
        EXPECT_EQ(get("Nowhere", "Host"), "dflt");
        EXPECT_EQ(get("General", "Host", "dflt", 4), "ftp");  // cut to the buffer
        EXPECT_EQ(get("General", "Missing", "default", 3), "de");
    }
    path = dir + "/absent.VTR";
    EXPECT_EQ(get("General", "Host", "fallback"), "fallback");
    EXPECT_EQ(get("General", "Host", nullptr), "");
}

// Windows editors start a UTF-8 file with a byte order mark; the first line
// is still the section header, and a write keeps the mark where it was.
TEST_F(IniTest, ByteOrderMarkIsPassedOver) {
    const std::string bom = "\xEF\xBB\xBF";
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        put(bom + "[General]" + eol + "Host=h" + eol);
        EXPECT_EQ(get("General", "Host"), "h");
        ASSERT_TRUE(pf_ini_write_string("General", "User", "u", path.c_str()));
        EXPECT_EQ(content(), bom + "[General]" + eol + "Host=h" + eol + "User=u" + eol);
    }
    // Only at the very start: elsewhere the bytes are part of the line.
    put("\n" + bom + "[General]\nHost=h\n");
    EXPECT_EQ(get("General", "Host"), "dflt");
}

TEST_F(IniTest, ReadErrorSaysWhy) {
    put("[General]\nHost=h\n");
    EXPECT_EQ(pf_ini_read_error(path.c_str()), 0);
    EXPECT_EQ(pf_ini_read_error((dir + "/absent.VTR").c_str()), ENOENT);
    EXPECT_EQ(pf_ini_read_error(dir.c_str()), EISDIR);
    EXPECT_EQ(pf_ini_read_error((path + "/x").c_str()), ENOTDIR);
}

TEST_F(IniTest, ReadsIntegers) {
    struct Case {
        const char* value;
        int want;
    } cases[] = {
        {"12", 12}, {"  7 ", 7}, {"-1", -1}, {"+5", 5}, {"12abc", 12}, {"abc", 0},
        {"", 0},    {"70000", 70000}, {"-", 0}, {"4294967297", 1},
    };
    for (const Case& c : cases) {
        put(std::string("[General]\nLevelDeep=") + c.value + "\n");
        EXPECT_EQ(pf_ini_get_int("General", "LevelDeep", 99, path.c_str()), c.want) << "value '" << c.value << "'";
    }
    EXPECT_EQ(pf_ini_get_int("General", "TraceLen", 80, path.c_str()), 80);
    EXPECT_EQ(pf_ini_get_int("General", "TraceLen", 80, (dir + "/absent").c_str()), 80);
}

TEST_F(IniTest, WriteReplacesOrAddsAndLeavesOtherLinesAlone) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        // Replaced in place: key spelling and the blanks around '=' kept.
        {"[General]\r\n  Host = old  \r\nUser=x\r\n", "general", "HOST", "new",
         "[General]\r\n  Host = new\r\nUser=x\r\n"},
        // Added at the end of its section, before the blank line and the next section.
        {"; keep me\n[General]\nHost=h\n\n[Other]\nA=1\n", "General", "User", "u",
         "; keep me\n[General]\nHost=h\nUser=u\n\n[Other]\nA=1\n"},
        // A last line without its line end gets one before the new key.
        {"[General]\r\nHost=h", "General", "User", "u", "[General]\r\nHost=h\r\nUser=u\r\n"},
        // A missing section is appended.
        {"[Other]\nA=1", "General", "Host", "h", "[Other]\nA=1\n[General]\nHost=h\n"},
        // Only the first matching key of the right section changes.
        {"[Other]\nHost=o\n[General]\nHost=a\n", "General", "Host", "", "[Other]\nHost=o\n[General]\nHost=\n"},
        // No value: the key goes.
        {"[General]\nHost=a\nUser=b\n", "General", "Host", nullptr, "[General]\nUser=b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        ASSERT_TRUE(pf_ini_write_string(c.section, c.key, c.value, path.c_str()));
        EXPECT_EQ(content(), c.after);
    }
}

TEST_F(IniTest, WriteCreatesAPrivateFileAndKeepsAnExistingMode) {
    ASSERT_TRUE(pf_ini_write_string("General", "Password", "secret", path.c_str()));
    EXPECT_EQ(content(), "[General]\nPassword=secret\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    chmod(path.c_str(), 0640);
    ASSERT_TRUE(pf_ini_write_string("General", "User", "me", path.c_str()));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    char buf[64];
    pf_ini_get_string("General", "Password", "", buf, sizeof buf, path.c_str());
    EXPECT_STREQ(buf, "secret");

    // No temporary file is left beside it.
    std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(IniTest, WriteRefusesTextThatWouldAddLines) {
    put("[General]\nHost=h\n");
    EXPECT_FALSE(pf_ini_write_string("General", "Password", "a\nTrace=255", path.c_str()));
    EXPECT_FALSE(pf_ini_write_string("General", "Bad\rKey", "v", path.c_str()));
    EXPECT_FALSE(pf_ini_write_string("Gen]eral", "Key", "v", path.c_str()));
    EXPECT_FALSE(pf_ini_write_string("General", "", "v", path.c_str()));
    EXPECT_EQ(content(), "[General]\nHost=h\n");
    EXPECT_FALSE(pf_ini_write_string("General", "Host", "v", (dir + "/no/such/dir/f.VTR").c_str()));
}
