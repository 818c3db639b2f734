// The reply reader in the message loop: a long reply already waiting whole in
// the socket is read in turns, and between two turns the loop hands out what
// the lines posted and what timers and other sockets have raised; each line
// received is one trace record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "app/status_panel.h"
#include "core/run_outcome.h"
#include "platform/async_socket.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

constexpr uintptr_t DEADLINE_TIMER = 0xD1E;
constexpr uintptr_t OTHER_TIMER = 0x71E;
// Posted on the first line after a drain, as the session posts APP_LINES.
constexpr uintptr_t EV_TEST_DRAIN = 100;

struct TurnRig {
    PfWindow window = 0;
    uint32_t control_message = 0;
    uint32_t session_message = 0;
    int pair[2] = {-1, -1};  // [0] the server's end, [1] the reader's
    CfReplyReader reader{};
    RunFailure failure{};
    std::vector<std::string> lines;
    std::vector<uint32_t> codes;
    size_t pending = 0;  // lines handed over since the last drain
    bool drain_posted = false;
    size_t most_pending = 0;
    int drains = 0;
    int reads = 0;  // FD_READ events
    bool timer_fired = false;
    bool open_at_timer = false;
    size_t lines_at_timer = 0;
    bool failed = false;
    bool deadline = false;
};

TurnRig* Rig = nullptr;

std::string line_at(const char* text, const char* end) {
    const char* feed = std::find(text, end, '\n');
    if (feed > text && feed[-1] == '\r') --feed;
    return std::string(text, feed);
}

intptr_t turn_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    TurnRig* rig = Rig;
    if (rig == nullptr) return pf_default_window_proc(window, message, wparam, lparam);
    if (message == rig->control_message) {
        // FD_CLOSE is left alone: the bytes still unread must come by FD_READ.
        if (pf_select_event(lparam) == FD_READ) {
            ++rig->reads;
            if (!reply_read(&rig->reader)) rig->failed = true;
        }
        return 1;
    }
    if (message == rig->session_message) {
        switch (wparam) {
            case EV_REPLY_LINE:
                rig->lines.push_back(
                    line_at(reinterpret_cast<const char*>(lparam), rig->reader.buffer + rig->reader.fill));
                ++rig->pending;
                if (!rig->drain_posted) {
                    rig->drain_posted = true;
                    pf_post_message(rig->window, rig->session_message, EV_TEST_DRAIN, 0);
                }
                break;
            case EV_TEST_DRAIN:
                rig->most_pending = std::max(rig->most_pending, rig->pending);
                rig->pending = 0;
                rig->drain_posted = false;
                ++rig->drains;
                break;
            case EV_REPLY: rig->codes.push_back(static_cast<uint32_t>(lparam)); break;
            default: break;
        }
        return 1;
    }
    if (message == PF_WM_TIMER && wparam == OTHER_TIMER) {
        rig->timer_fired = true;
        rig->open_at_timer = (rig->reader.flags & REPLY_OPEN) != 0;
        rig->lines_at_timer = rig->lines.size();
        return 1;
    }
    if (message == PF_WM_TIMER && wparam == DEADLINE_TIMER) {
        rig->deadline = true;
        return 1;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

class ReplyTurns : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        trace_configure(0, "", 0);
        rig = TurnRig{};
        rig.reader.failure = &rig.failure;
        Rig = &rig;
        rig.window = pf_create_window("turns", turn_proc);
        status_create(rig.window);
        rig.control_message = pf_register_message("turns-test-control");
        rig.session_message = pf_register_message("turns-test-session");
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, rig.pair), 0);
        // Room for a whole reply, so the reader never runs out of bytes to
        // take and only its own bound ends a turn.
        int big = 4 << 20;
        setsockopt(rig.pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(rig.pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        fcntl(rig.pair[0], F_SETFL, fcntl(rig.pair[0], F_GETFL) | O_NONBLOCK);
        ASSERT_TRUE(reply_init(&rig.reader, rig.window, rig.pair[1], rig.session_message));
        rig.reader.status = status_panel_sink();
        ASSERT_EQ(pf_async_select(rig.pair[1], rig.window, rig.control_message, FD_READ | FD_CLOSE), 0);
    }
    void TearDown() override {
        reply_free(&rig.reader);
        if (rig.pair[1] >= 0) pf_close_socket(rig.pair[1]);
        if (rig.pair[0] >= 0) close(rig.pair[0]);
        Rig = nullptr;
        pf_loop_reset();
    }

    // Everything is in the socket before the first receive.
    void put_whole(const std::string& bytes) {
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = write(rig.pair[0], bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ASSERT_EQ(written, bytes.size()) << "the socket pair holds less than the reply";
    }

    void run_until_reply(int ms) {
        pf_start_timer(rig.window, DEADLINE_TIMER, static_cast<uint32_t>(ms));
        PfMsg msg;
        while (!rig.failed && !rig.deadline && rig.codes.empty()) {
            if (pf_get_message(&msg) != 1) break;
            pf_dispatch_message(&msg);
        }
        pf_stop_timer(rig.window, DEADLINE_TIMER);
    }

    TurnRig rig;
};

// A listing many turns long, of short lines and of lines near the longest the
// reader holds (so turns and compaction meet), with the server still there
// or gone behind its last byte.
TEST_F(ReplyTurns, LongReplyWaitingWholeIsReadInTurns) {
    struct Row {
        const char* name;
        size_t line_length;  // without its line end
        size_t count;
        bool peer_closes;
    };
    const Row rows[] = {
        {"short_lines", 60, 10000, false},
        {"lines_of_3900_bytes", 3900, 160, false},
        {"peer_closed_behind_it", 60, 10000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        std::vector<std::string> expected{"213-Status"};
        std::string bytes = "213-Status\r\n";
        for (size_t i = 0; i < row.count; ++i) {
            std::string line = "f" + std::to_string(i) + " ";
            line += std::string(row.line_length - line.size(), static_cast<char>('a' + i % 26));
            bytes += line + "\r\n";
            expected.push_back(line);
        }
        bytes += "213 End\r\n";
        put_whole(bytes);
        if (row.peer_closes) shutdown(rig.pair[0], SHUT_WR);

        ASSERT_EQ(reply_start(&rig.reader), 1);
        // A timer due now has to be handed out before the reply is over.
        pf_start_timer(rig.window, OTHER_TIMER, 0);
        run_until_reply(10000);

        EXPECT_FALSE(rig.failed) << run_failure_text(&rig.failure);
        EXPECT_FALSE(rig.deadline);
        EXPECT_EQ(rig.codes, std::vector<uint32_t>{213});
        ASSERT_EQ(rig.lines.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rig.lines[i], expected[i]) << i;

        // One turn takes at most a bound's worth plus one receive, with what
        // the buffer already held in front of it.
        const size_t line_bytes = row.line_length + 2;
        const size_t per_turn = (REPLY_READ_TURN + 2 * CONTROL_BUFFER_SIZE) / line_bytes + 1;
        const int turns = static_cast<int>(bytes.size() / (REPLY_READ_TURN + CONTROL_BUFFER_SIZE));
        EXPECT_LE(rig.most_pending, per_turn);
        EXPECT_GE(rig.drains, turns);
        EXPECT_GE(rig.reads, turns - 1);
        EXPECT_TRUE(rig.timer_fired);
        EXPECT_TRUE(rig.open_at_timer);
        EXPECT_LE(rig.lines_at_timer, 2 * per_turn);
    }
}

// A reply after a longer one holds its own text and zeros behind it, as the
// parsers read it as a terminated string: nothing of the longer one shows.
TEST_F(ReplyTurns, ReplyAfterALongerOneHoldsOnlyItsOwnText) {
    const std::string long_reply = "211-" + std::string(3000, 'x') + "\r\n211 " + std::string(500, 'y') + "\r\n";
    put_whole(long_reply);
    ASSERT_EQ(reply_start(&rig.reader), 1);
    run_until_reply(5000);
    ASSERT_EQ(rig.codes, std::vector<uint32_t>{211});
    rig.codes.clear();
    put_whole("200 OK\r\n");
    ASSERT_EQ(reply_start(&rig.reader), 1);
    run_until_reply(5000);
    ASSERT_EQ(rig.codes, std::vector<uint32_t>{200});
    EXPECT_STREQ(rig.reader.buffer, "200 OK\r\n");
    const std::string rest(rig.reader.buffer + rig.reader.fill, rig.reader.buffer + CONTROL_BUFFER_SIZE);
    EXPECT_EQ(rest, std::string(rest.size(), '\0'));
}

// Lines that arrive together, with each line end a server may send, are one
// record each in the trace, ending in the trace's own CR LF and nothing more.
TEST_F(ReplyTurns, EachReplyLineIsOneTraceRecord) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("127.0.0.1.DBG");
    trace_configure(TRACE_PROTOCOL, path.c_str(), 80000);
    // A zero byte ends a record's text, as it ends any text traced.
    using namespace std::string_literals;
    put_whole("211-crlf\r\n lf\n cr cr lf\r\r\n\r\n zero\0byte\r\n211 end\r\n"s);
    ASSERT_EQ(reply_start(&rig.reader), 1);
    run_until_reply(5000);
    trace_configure(0, "", 0);
    EXPECT_EQ(rig.codes, std::vector<uint32_t>{211});
    EXPECT_EQ(vtest::read_file(path), "FILENAME :" + path +
                                          "\r\n\r\n"
                                          "    211-crlf\r\n"
                                          "     lf\r\n"
                                          "     cr cr lf\r\n"
                                          "     zero\r\n"
                                          "    211 end\r\n");
}

}  // namespace
