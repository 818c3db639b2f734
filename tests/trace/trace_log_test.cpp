// The trace log on disk: exact bytes of header and records, the size limit
// that restarts the file, the Trace gate, silence when nothing can be written,
// and no writing through whatever else is put in the log's place.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

class TraceLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("ftp.test.org.DBG");
        trace_configure(0, path.c_str(), 80000);
    }
    void TearDown() override { trace_configure(0, "", 0); }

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
    trace_configure(0, path.c_str(), 0);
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
        trace_configure(c.trace, path.c_str(), 80000);
        EXPECT_EQ(trace_on(c.mask), c.on) << c.trace << " & " << c.mask;
    }
}

TEST_F(TraceLog, TracefWritesOnlyThroughAnOpenGate) {
    tracef(TRACE_GENERAL, "[%.4hx] Item: %s", static_cast<unsigned short>(3), "x");
    EXPECT_FALSE(vtest::file_exists(path));

    trace_configure(TRACE_PROTOCOL, path.c_str(), 80000);
    tracef(TRACE_GENERAL, "not this one");
    tracef(TRACE_PROTOCOL, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(0x1c), 2, 220);
    EXPECT_EQ(vtest::read_file(path), header() + "    [001c] - State: 2 response: 220\r\n");
}

TEST_F(TraceLog, UnwritablePathIsSilent) {
    const std::string missing_dir = dir.file("no/such/dir/x.DBG");
    trace_configure(0, missing_dir.c_str(), 80000);
    trace_write("lost");
    EXPECT_FALSE(vtest::file_exists(missing_dir));
    EXPECT_EQ(trace_open("", 80000), nullptr);

    trace_configure(0, "", 80000);
    trace_write("lost too");
}

// Someone else's file behind a link or a second name must not take the
// dialogue; the link stays as it was put, and the user is told once.
TEST_F(TraceLog, NothingElseInTheLogsPlaceIsWrittenTo) {
    const std::string target = dir.file("target");
    const struct Row {
        const char* name;
        std::string target_text;  // "" makes no target: a dangling link
        bool hard;                 // a second name rather than a symbolic link
        long limit;                // 0: the target is at the limit
        const char* said;
    } rows[] = {
        {"link_to_a_file", "kept\n", false, 80000, "is a symbolic link"},
        {"dangling_link", "", false, 80000, "is a symbolic link"},
        {"link_to_a_file_at_the_limit", "kept\n", false, 0, "is a symbolic link"},
        {"hard_link", "kept\n", true, 80000, "has another name (a hard link)"},
        {"hard_link_at_the_limit", "kept\n", true, 0, "has another name (a hard link)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The note is given once for a path, so each row has its own.
        path = dir.file(std::string(row.name) + ".DBG");
        unlink(target.c_str());
        if (!row.target_text.empty()) {
            ASSERT_TRUE(vtest::write_file(target, row.target_text));
        }
        ASSERT_EQ(row.hard ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);
        trace_configure(0, path.c_str(), row.limit);

        testing::internal::CaptureStderr();
        trace_write("PASS s3cret");
        trace_write("second line");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "vantrel: the trace file " + path + " " + row.said + ": no trace is written to it\n");

        EXPECT_EQ(vtest::file_exists(target), !row.target_text.empty());
        if (!row.target_text.empty()) {
            EXPECT_EQ(vtest::read_file(target), row.target_text);
        }
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(S_ISLNK(info.st_mode), !row.hard);
    }

    // A FIFO would stall the run on its open, or take the dialogue. The
    // reader opened here keeps a faulty open from blocking the test.
    path = dir.file("fifo.DBG");
    trace_configure(0, path.c_str(), 80000);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testing::internal::CaptureStderr();
    trace_write("PASS s3cret");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a regular file"), std::string::npos);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);

    // Once the FIFO is gone, the log is its own file again.
    unlink(path.c_str());
    trace_write("own file");
    EXPECT_EQ(vtest::read_file(path), header() + "    own file\r\n");
}

}  // namespace
