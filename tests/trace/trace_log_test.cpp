// The trace log on disk: exact bytes of header and records, the size limit
// that restarts the file, the Trace gate, and silence when nothing can be written.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

class TraceLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("ftp.test.org.DBG");
        snprintf(TraceFile, sizeof TraceFile, "%s", path.c_str());
        TraceLen = 80000;
        Trace = 0;
    }

    std::string header() const { return "FILENAME :" + path + "\r\n\r\n"; }

    vtest::TempDir dir;
    std::string path;
};

TEST_F(TraceLog, RecordsAfterOneHeader) {
    trace_write("220 Test server ready");
    trace_write("");
    trace_write("two\nlines\n");
    trace_write("cr\r\nlf");
    EXPECT_EQ(vtest::read_file(path), header() +
                                          "    220 Test server ready\r\n"
                                          "    \r\n"
                                          "    two\r\nlines\r\n\r\n"
                                          "    cr\r\r\nlf\r\n");

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceLog, LimitRestartsTheFileWithAHeader) {
    // An earlier run's file below the limit is appended to, without a header.
    ASSERT_TRUE(vtest::write_file(path, "earlier\r\n"));
    trace_write("appended");
    EXPECT_EQ(vtest::read_file(path), "earlier\r\n    appended\r\n");

    // At the limit the old content goes and the next record starts a new file.
    ASSERT_TRUE(vtest::write_file(path, std::string(80000, 'x')));
    trace_write("fresh");
    EXPECT_EQ(vtest::read_file(path), header() + "    fresh\r\n");

    // One byte below the limit the file may grow past it by one record.
    ASSERT_TRUE(vtest::write_file(path, std::string(79999, 'x')));
    trace_write("over");
    EXPECT_EQ(vtest::read_file(path), std::string(79999, 'x') + "    over\r\n");
}

TEST_F(TraceLog, ZeroLimitKeepsOnlyTheLastRecord) {
    TraceLen = 0;
    trace_write("first");
    trace_write("second");
    EXPECT_EQ(vtest::read_file(path), header() + "    second\r\n");
}

TEST_F(TraceLog, GateOnTheLowEightBits) {
    const struct {
        int trace;
        int mask;
        bool on;
    } cases[] = {
        {0, 0xFF, false},
        {TRACE_PROTOCOL, TRACE_GENERAL, false},
        {TRACE_GENERAL | TRACE_PROTOCOL, TRACE_PROTOCOL, true},
        {TRACE_SOCKET, TRACE_LOGIN_FAILURE, true},
        {TRACE_QUEUE, TRACE_LOGIN_FAILURE, true},
        {TRACE_BUFFER, TRACE_LOGIN_FAILURE, false},
        {0x100 | TRACE_GENERAL, 0x100, false},
    };
    for (const auto& c : cases) {
        Trace = c.trace;
        EXPECT_EQ(trace_on(c.mask), c.on) << c.trace << " & " << c.mask;
    }
}

TEST_F(TraceLog, TracefWritesOnlyThroughAnOpenGate) {
    Trace = 0;
    tracef(TRACE_GENERAL, "[%.4hx] Item: %s", static_cast<unsigned short>(3), "x");
    EXPECT_FALSE(vtest::file_exists(path));

    Trace = TRACE_PROTOCOL;
    tracef(TRACE_GENERAL, "not this one");
    tracef(TRACE_PROTOCOL, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(0x1c), 2, 220);
    EXPECT_EQ(vtest::read_file(path), header() + "    [001c] - State: 2 response: 220\r\n");
}

TEST_F(TraceLog, UnwritablePathIsSilent) {
    const std::string missing_dir = dir.file("no/such/dir/x.DBG");
    snprintf(TraceFile, sizeof TraceFile, "%s", missing_dir.c_str());
    trace_write("lost");
    EXPECT_FALSE(vtest::file_exists(missing_dir));
    EXPECT_EQ(trace_open("", 80000), nullptr);

    TraceFile[0] = '\0';
    trace_write("lost too");
}

}  // namespace
