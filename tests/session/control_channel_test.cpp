// The control channel on a real socket: replies cut into lines whatever the
// chunking, the multi-line code rules, what lies between lines, lines that
// barely fit, and command lines that leave in pieces.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "app/status_panel.h"
#include "core/run_outcome.h"
#include "platform/async_socket.h"
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

using vtest::Script;
using vtest::ScriptServer;

namespace {

// Timer id the procedure compares with wparam, so that a PF_WM_TIMER with a different id goes to
// the default procedure and does not end a run.
constexpr uintptr_t DEADLINE_TIMER = 0xD1E;

// How the procedure goes on when a reply is complete and more are wanted: Next calls reply_next,
// Start calls reply_start. Stop is used with a wanted count of one, where the question does not
// come up.
enum class AfterReply { Stop, Next, Start };

// The two records on one socket, with a procedure that plays the session's
// part: reads on FD_READ, flushes on FD_WRITE, and records what it is given.
struct ChannelRig {
    PfWindow window = 0;
    uint32_t control_message = 0;
    uint32_t session_message = 0;
    PfSocket socket = PF_INVALID_SOCKET;
    CfReplyReader reader{};
    CfCommandWriter writer{};
    RunFailure failure{};
    std::vector<std::string> lines;     // EV_REPLY_LINE, up to the line end
    std::vector<uint32_t> codes;        // EV_REPLY
    std::vector<std::string> texts;     // the reply text held at each EV_REPLY
    int sent = 0;
    bool closed = false;
    bool failed = false;
    bool deadline = false;
    AfterReply after = AfterReply::Stop;
    // Kept in the rig because the predicates given to run are plain function pointers: they
    // capture nothing and see only the rig.
    size_t replies_wanted = 1;
    // Commands still to send, one after each EV_SENT.
    std::vector<std::string> queue;
    // Set by send_next when COMMAND_OPEN is still up after cmd_send returns, which is how a test
    // knows that a line did not leave in one piece.
    bool partial_seen = false;
};

// The window procedure is a free function with no context argument, so it finds the current rig
// here. While this is null, messages go to the default procedure.
ChannelRig* Rig = nullptr;

// The line an EV_REPLY_LINE points at, up to its line end. The line may hold
// zero bytes, so the line feed is looked for past them, but only within what
// the reader holds: a pointer elsewhere, or a line without its line feed,
// fails the test instead of running off the buffer.
std::string line_at(const CfReplyReader& reader, const char* text) {
    const char* held = reader.buffer;
    if (held == nullptr || text < held || text >= held + reader.fill) {
        ADD_FAILURE() << "EV_REPLY_LINE points outside the " << reader.fill << " bytes the reader holds";
        return "<outside the buffer>";
    }
    const void* feed = memchr(text, '\n', static_cast<size_t>(held + reader.fill - text));
    if (feed == nullptr) {
        ADD_FAILURE() << "EV_REPLY_LINE points at a line with no line feed in what the reader holds";
        return "<no line feed>";
    }
    size_t length = static_cast<size_t>(static_cast<const char*>(feed) - text);
    // One carriage return is cut off, so lines ended by CR LF and by a bare line feed compare
    // alike. The explicit length in the return keeps zero bytes inside the line.
    if (length > 0 && text[length - 1] == '\r') --length;
    return std::string(text, length);
}

// Takes the command off the queue before sending it. The procedure calls this again at each
// EV_SENT, so one first call drains the whole queue, one command at a time, and an empty queue
// ends the chain.
void send_next(ChannelRig& rig) {
    if (rig.queue.empty()) return;
    std::string command = rig.queue.front();
    rig.queue.erase(rig.queue.begin());
    if (!cmd_send(&rig.writer, command.c_str())) rig.failed = true;
    if (rig.writer.flags & COMMAND_OPEN) rig.partial_seen = true;
}

intptr_t channel_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    ChannelRig* rig = Rig;
    if (rig == nullptr) return pf_default_window_proc(window, message, wparam, lparam);
    if (message == rig->control_message) {
        uint32_t event = pf_select_event(lparam);
        // A close is answered by reading as well, so bytes that came before it are still taken.
        // The rig counts as closed only when the session message EV_CONTROL_CLOSED arrives.
        if (event == FD_READ || event == FD_CLOSE) {
            if (!reply_read(&rig->reader)) rig->failed = true;
        } else if (event == FD_WRITE) {
            if (!cmd_flush(&rig->writer)) rig->failed = true;
        }
        return 1;
    }
    if (message == rig->session_message) {
        switch (wparam) {
            case EV_REPLY_LINE:
                rig->lines.push_back(line_at(rig->reader, reinterpret_cast<const char*>(lparam)));
                break;
            case EV_REPLY:
                rig->codes.push_back(static_cast<uint32_t>(lparam));
                // Copied before reply_next or reply_start runs below, since both change what the
                // buffer holds. At this point the reply spans the buffer from its start up to
                // reader.line.
                rig->texts.emplace_back(rig->reader.buffer, rig->reader.line);
                // The code was pushed above, so it is already counted: with two replies wanted,
                // the first gives 1 < 2 and reading goes on, the second gives 2 < 2 and it stops.
                if (rig->codes.size() < rig->replies_wanted) {
                    int ok = rig->after == AfterReply::Next ? reply_next(&rig->reader) : reply_start(&rig->reader);
                    if (!ok) rig->failed = true;
                }
                break;
            case EV_SENT:
                ++rig->sent;
                send_next(*rig);
                break;
            case EV_CONTROL_CLOSED: rig->closed = true; break;
            default: break;
        }
        return 1;
    }
    if (message == PF_WM_TIMER && wparam == DEADLINE_TIMER) {
        rig->deadline = true;
        return 0;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

class ControlChannel : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        trace_configure(0, "", 0);
        // Set before the window is created, so the procedure has its rig from the first message
        // on.
        Rig = &rig;
        rig.reader.failure = &rig.failure;
        rig.writer.failure = &rig.failure;
        rig.window = pf_create_window("channel", channel_proc);
        status_create(rig.window);
        rig.control_message = pf_register_message("channel-test-control");
        rig.session_message = pf_register_message("channel-test-session");
    }
    // Also called in the middle of tests that run several cases on one fixture. The socket field
    // keeps its old value, so such a test must assign a fresh ChannelRig before the next SetUp;
    // otherwise the same descriptor would be closed twice.
    void TearDown() override {
        if (rig.socket != PF_INVALID_SOCKET) pf_close_socket(rig.socket);
        reply_free(&rig.reader);
        cmd_free(&rig.writer);
        Rig = nullptr;
        pf_loop_reset();
    }

    // Connects to 127.0.0.1:port, then hands the socket to the loop.
    void connect_to(uint16_t port, int send_buffer = 0) {
        rig.socket = pf_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(rig.socket, PF_INVALID_SOCKET);
        // A send_buffer of 0 leaves the system's default size. A small one makes the socket accept
        // long commands only in part.
        if (send_buffer > 0) setsockopt(rig.socket, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(pf_connect(rig.socket, &address), 0);
        ASSERT_TRUE(reply_init(&rig.reader, rig.window, rig.socket, rig.session_message));
        ASSERT_TRUE(cmd_init(&rig.writer, rig.window, rig.socket, rig.session_message));
        rig.reader.status = status_panel_sink();
        rig.writer.status = status_panel_sink();
        // Comes last, so that no socket message can reach the procedure before the reader and the
        // writer are set up on this socket.
        pf_async_select(rig.socket, rig.window, rig.control_message, FD_READ | FD_WRITE | FD_CLOSE);
    }

    // Pumps messages until done holds, a call fails, the channel closes or the deadline timer
    // fires. The conditions are tested before each wait, so a run whose goal is already met takes
    // no message. The timer also wakes a loop that would otherwise wait forever on a silent
    // socket. The deadline flag is not cleared here, so after one timeout later runs on the same
    // rig return at once.
    void run(int ms, bool (*done)(const ChannelRig&)) {
        pf_start_timer(rig.window, DEADLINE_TIMER, static_cast<uint32_t>(ms));
        PfMsg msg;
        while (!rig.failed && !rig.closed && !rig.deadline && !done(rig)) {
            if (pf_get_message(&msg) != 1) break;
            pf_dispatch_message(&msg);
        }
        pf_stop_timer(rig.window, DEADLINE_TIMER);
    }

    // Sets the wanted count and the follow-up before the loop runs, because the procedure consults
    // both at the first EV_REPLY.
    void read_replies(ScriptServer& server, size_t wanted, AfterReply after = AfterReply::Stop) {
        connect_to(server.port());
        rig.replies_wanted = wanted;
        rig.after = after;
        ASSERT_TRUE(reply_start(&rig.reader));
        run(5000, [](const ChannelRig& r) { return r.codes.size() >= r.replies_wanted; });
    }

    ChannelRig rig;
};

// The expected lines are those reported by EV_REPLY_LINE. The closing line is not among them, so a
// single-line reply expects an empty list.
struct ReplyCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    uint32_t code;
};

const std::vector<ReplyCase>& reply_cases() {
    // Cases with zero bytes give std::string an explicit length, since a plain literal would end
    // at the first zero: "211-a", a zero and "b" make 7 bytes. The control byte case shows that
    // bytes below the space are dropped at the start of a line while the space stays, so 0x01 0x1f
    // " b" is reported as " b".
    static const std::vector<ReplyCase> cases = {
        {"single_line", "220 Hello there\r\n", {}, 220},
        {"bare_line_feed", "220 Hello\n", {}, 220},
        {"single_line_code_alone", "200\r\n", {}, 200},
        {"multi_line", "211-Status\r\n line one\r\n line two\r\n211 End\r\n", {"211-Status", " line one", " line two"},
         211},
        // A hyphen after the code, or another code, keeps the reply open;
        // the code alone ends it.
        {"code_rules", "211-a\r\n211-b\r\n200 c\r\n211\r\n", {"211-a", "211-b", "200 c"}, 211},
        {"code_alone_ends_with_bare_line_feed", "211-a\n b\n211\n", {"211-a", " b"}, 211},
        {"blank_lines_and_control_bytes", "\r\n\r\n211-a\r\n\r\n\r\n\x01\x1f b\r\n\t\r\n211 end\r\n", {"211-a", " b"},
         211},
        {"utf8_bytes_are_text",
         "211-a\r\n\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\x80\xff.txt\r\n\xc3\xa9\r\n211 end\r\n",
         {"211-a", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\x80\xff.txt", "\xc3\xa9"}, 211},
        {"zero_bytes", std::string("211-a\0b\r\n\0\0 c\r\n211 end\r\n", 24), {std::string("211-a\0b", 7), " c"}, 211},
        {"zero_byte_in_single_line", std::string("220 a\0b\r\n", 9), {}, 220},
    };
    return cases;
}

TEST_F(ControlChannel, RepliesWhateverTheChunking) {
    for (const ReplyCase& c : reply_cases()) {
        // Pieces of one byte put a cut at every position, between the digits of the code and
        // between CR and LF too. Pieces of three cut "220 Hello" right after the code, before the
        // space that decides whether the reply is complete.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            // The framework has already run SetUp once, so each round tears down first and ends
            // set up again, which leaves the final TearDown exactly one rig to release.
            TearDown();
            rig = ChannelRig{};
            SetUp();
            ScriptServer server(Script().send(c.bytes, chunk, chunk ? 1 : 0).hold_open());
            read_replies(server, 1);
            EXPECT_FALSE(rig.failed) << run_failure_text(&rig.failure);
            EXPECT_FALSE(rig.deadline) << server.report();
            EXPECT_EQ(rig.lines, c.lines);
            EXPECT_EQ(rig.codes, std::vector<uint32_t>{c.code});
            EXPECT_STREQ(pf_panel_text(STATUS_RES), std::to_string(c.code).c_str());
        }
    }
}

TEST_F(ControlChannel, NextKeepsWhatFollowedAReply) {
    ScriptServer server(Script().send("150 Opening\r\n226 Done\r\n").hold_open());
    // The server sends nothing after these two lines, so a reader that dropped the bytes behind
    // the 150 would wait until the deadline.
    read_replies(server, 2, AfterReply::Next);
    EXPECT_EQ(rig.codes, (std::vector<uint32_t>{150, 226}));
    ASSERT_EQ(rig.texts.size(), 2u);
    // The text is taken from the start of the buffer, so an exact match shows that the 150 line
    // was moved out of the way and not merely skipped.
    EXPECT_EQ(rig.texts[1], "226 Done\r\n");
}

TEST_F(ControlChannel, StartDiscardsWhatFollowedAReply) {
    ScriptServer server(Script().send("150 Opening\r\n226 Done\r\n").pause(200).send("200 Later\r\n").hold_open());
    read_replies(server, 2, AfterReply::Start);
    // The 226 left together with the 150 and is thrown away by the reply_start made at the first
    // EV_REPLY. The 200 comes after the pause and is the second reply seen.
    EXPECT_EQ(rig.codes, (std::vector<uint32_t>{150, 200}));
}

// The longest line that fits, wherever in the buffer it begins, and the
// shortest that does not, which must not pass for a close.
TEST_F(ControlChannel, LinesAtTheLimitOfTheBuffer) {
    struct Row {
        const char* name;
        Script script;
        bool fits;
        size_t lines;
    };
    // 4 + 4090 = 4094 bytes of text, 4096 with CR LF. The failing row has one more letter and is
    // otherwise the same.
    std::string fits = "220 " + std::string(4090, 'a') + "\r\n";
    // The first line ends just below the compaction mark, so the second one
    // begins late in the buffer and needs the room its predecessor held.
    std::string late_first = "211-" + std::string(3985, 'x') + "\r\n";
    const Row rows[] = {
        {"4094_bytes", Script().send(fits).hold_open(), true, 0},
        {"4094_bytes_in_pieces", Script().send(fits, 1000, 2).hold_open(), true, 0},
        {"4095_bytes", Script().send("220 " + std::string(4091, 'a') + "\r\n").hold_open(), false, 0},
        {"long_line_beginning_late",
         Script().send(late_first).pause(50).send(std::string(4000, 'y') + "\r\n211 end\r\n", 512, 2).hold_open(),
         true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        rig = ChannelRig{};
        SetUp();
        ScriptServer server(row.script);
        read_replies(server, 1);
        EXPECT_FALSE(rig.closed);
        EXPECT_FALSE(rig.deadline) << server.report();
        EXPECT_EQ(rig.failed, !row.fits);
        if (row.fits) {
            ASSERT_EQ(rig.codes.size(), 1u);
            EXPECT_EQ(rig.lines.size(), row.lines);
            if (row.lines == 2) {
                // The long line was sent in pieces of 512 bytes, so this also shows that it was
                // joined without a gap or a repeat.
                EXPECT_EQ(rig.lines[1], std::string(4000, 'y'));
            }
        } else {
            EXPECT_TRUE(rig.codes.empty());
            std::string failure = run_failure_text(&rig.failure);
            EXPECT_NE(failure.find("longer"), std::string::npos) << failure;
        }
    }
}

// A listing over the control connection is many times the buffer: every
// line arrives whole and in order.
TEST_F(ControlChannel, LongReplyIsCompactedWithoutLoss) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back("-rw-r--r-- 1 ftp ftp 1234 Jan 01 2020 file" + std::to_string(i));
    // Each line has 42 fixed characters, one to four digits and a line end, about 95,000 bytes
    // together. That is more than REPLY_BYTES_MAX, so the test also depends on reader.limit not
    // being set here.
    ScriptServer server(Script().send("213-Status\r\n" + vtest::crlf_lines(lines) + "213 End\r\n", 700, 1).hold_open());
    read_replies(server, 1);
    ASSERT_EQ(rig.codes, std::vector<uint32_t>{213});
    // The opening "213-Status" is reported as a line and the closing "213 End" is not, hence one
    // more than the listing.
    ASSERT_EQ(rig.lines.size(), lines.size() + 1);
    EXPECT_EQ(rig.lines[0], "213-Status");
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(rig.lines[i + 1], lines[i]) << i;
}

// A reply with a cap ends the run once its bytes, those dropped to make room
// counted too, pass it: whether they form inner lines or never form a line.
TEST_F(ControlChannel, ReplyCapCountsDroppedBytes) {
    // Each line is 14 bytes, so the loop stops at 5000 lines, 70000 bytes. The row that fits takes
    // 4000 of them: 13 + 56000 + 9 = 56022 bytes, below the cap of 65536.
    std::string inner_lines;
    while (inner_lines.size() < 70000) inner_lines += "220-and more\r\n";
    struct Row {
        const char* name;
        std::string bytes;
        bool fits;
    };
    const Row rows[] = {
        {"endless_inner_lines", "220-Welcome\r\n" + inner_lines, false},
        {"endless_bytes_between_lines", "220-Welcome\r\n" + std::string(70000, '\r'), false},
        {"endless_zero_bytes_before_the_code", std::string(70000, '\0'), false},
        {"just_under_the_cap", "220-Welcome\r\n" + inner_lines.substr(0, 14 * 4000) + "220 end\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        rig = ChannelRig{};
        SetUp();
        ScriptServer server(Script().send(row.bytes, 4096, 1).hold_open());
        connect_to(server.port());
        // Set after connect_to has initialised the reader and before reply_start, so the cap
        // covers the reply from its first byte.
        rig.reader.limit = REPLY_BYTES_MAX;
        // On a loaded machine the whole excess may be waiting already, so the
        // first read can be the one that passes the cap.
        if (reply_start(&rig.reader) == 0) rig.failed = true;
        else run(5000, [](const ChannelRig& r) { return !r.codes.empty(); });
        EXPECT_FALSE(rig.deadline);
        EXPECT_EQ(rig.failed, !row.fits);
        EXPECT_EQ(rig.codes.size(), row.fits ? 1u : 0u);
        if (!row.fits) {
            EXPECT_NE(std::string(run_failure_text(&rig.failure)).find("longer than 65536 bytes"), std::string::npos);
        }
    }
}

TEST_F(ControlChannel, CommandLengthLimit) {
    std::string longest(COMMAND_MAX_LENGTH, 'c');
    ScriptServer server(Script().expect(longest).hold_open());
    connect_to(server.port());
    // A command one byte too long must be refused as a whole: the call returns 0, the panel stays
    // empty, and the comparison of received bytes at the end shows that no part of it was sent.
    EXPECT_EQ(cmd_send(&rig.writer, (longest + "c").c_str()), 0);
    EXPECT_STREQ(pf_panel_text(STATUS_CMD), "");
    EXPECT_EQ(cmd_send(&rig.writer, longest.c_str()), 1);
    run(5000, [](const ChannelRig& r) { return r.sent == 1; });
    ASSERT_EQ(rig.sent, 1);
    // EV_SENT tells only that the socket took the bytes. The wait gives the server time to read
    // them, and to show any stray bytes as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.lines(), std::vector<std::string>{longest});
    EXPECT_EQ(server.received(), longest + "\r\n");
}

// The mask belongs to the panel and the trace alone: the server must still receive the real
// password, or the login would fail.
TEST_F(ControlChannel, PasswordIsMaskedOnScreenAndInTrace) {
    vtest::TempDir dir;
    const std::string path = dir.file("t.DBG");
    trace_configure(TRACE_PROTOCOL, path.c_str(), 1000000);
    ScriptServer server(Script().expect("PASS s3cret").send("230 in\r\n").hold_open());
    connect_to(server.port());
    ASSERT_EQ(cmd_send(&rig.writer, "PASS s3cret"), 1);
    EXPECT_EQ(std::string(pf_panel_text(STATUS_CMD)), std::string("PASS ") + PASSWORD_MASK);
    run(5000, [](const ChannelRig& r) { return r.sent == 1; });
    ASSERT_TRUE(reply_start(&rig.reader));
    run(5000, [](const ChannelRig& r) { return !r.codes.empty(); });
    // Tracing is switched off before the file is read back, so nothing is added to it while it is
    // checked.
    trace_configure(0, "", 0);
    EXPECT_EQ(server.lines(), std::vector<std::string>{"PASS s3cret"});
    std::string log = vtest::read_file(path);
    EXPECT_NE(log.find(std::string("    PASS ") + PASSWORD_MASK + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("    230 in"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

// A peer that does not read for a while: the socket takes each line in
// pieces, the rest goes out on write readiness, EV_SENT comes once per line.
TEST_F(ControlChannel, PartialSendsContinue) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int small = 2048;
    // Set on the listener before listen, because an accepted socket takes its receive buffer size
    // from it. Together with the small send buffer this leaves little room for bytes in transit.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The port was left at 0, so bind picked a free one; getsockname reads it back for connect_to.
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // Written only by the peer thread and read only after join, so it needs no lock.
    std::string received;
    std::thread peer([&] {
        pollfd p{listener, POLLIN, 0};
        // The limits on poll and on recv make sure the thread ends even if nobody connects or the
        // data stops, so join cannot hang.
        if (poll(&p, 1, 5000) != 1) return;
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        timeval limit{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(n));
        close(c);
    });

    connect_to(ntohs(address.sin_port), 2048);
    std::string expected;
    for (int i = 0; i < 16; ++i) {
        // Each line repeats its own letter, 'a' to 'p', so a lost, doubled or swapped piece shows
        // up in the comparison.
        std::string command(COMMAND_MAX_LENGTH, static_cast<char>('a' + i));
        rig.queue.push_back(command);
        expected += command + "\r\n";
    }
    send_next(rig);
    run(8000, [](const ChannelRig& r) { return r.sent == 16; });
    // From the start of the thread to the join this body uses EXPECT only. An ASSERT that returned
    // early would destroy a joinable std::thread, which terminates the program.
    EXPECT_FALSE(rig.failed);
    EXPECT_EQ(rig.sent, 16);
    EXPECT_TRUE(rig.partial_seen);
    // Ends the sending side only: the peer still receives what is in transit, then recv returns 0
    // and its loop finishes. Without this, join would wait for the receive timeout.
    shutdown(rig.socket, SHUT_WR);
    peer.join();
    close(listener);
    // Compared as a condition, so a failure prints the two sizes and not the full contents of both
    // strings.
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
}

}  // namespace
