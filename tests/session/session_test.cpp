// The session record and its routing: what CF_init sets up, which messages
// are the session's, the events that change nothing, the ways a run ends
// (refused connection, the server closing, the idle timeout) and the trace.
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <vector>
#include "platform/async_socket.h"
#include "platform/screen.h"
#include "session/session_rig.h"
#include "session/session_state_print.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

using vtest::Script;
using vtest::ScriptServer;
using vtest::SessionRig;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override { vtest::rig_open(rig); }
    void TearDown() override {
        trace_configure(0, "", 0);
        Timeout = 60;
        vtest::rig_close(rig);
    }
    void trace_to_file(int bits) { trace_configure(bits, trace_path().c_str(), 1000000); }
    std::string trace_path() const { return dir.file("s.DBG"); }
    SessionRig rig;
    vtest::TempDir dir;
};

TEST_F(Session, InitSetsUpTheLogin) {
    struct Row {
        const char* user;
        const char* password;
        std::string login_user;
        std::string login_password;
    };
    const std::string forty(40, 'u');
    const Row rows[] = {
        {nullptr, nullptr, "anonymous", DEFAULT_PASSWORD},
        {"bob", "pw", "bob", "pw"},
        {forty.c_str(), forty.c_str(), forty, forty},  // a password manager's length, kept whole
    };
    for (const Row& row : rows) {
        vtest::rig_close(rig);
        vtest::rig_open(rig);
        ASSERT_EQ(vtest::rig_start(rig, "127.0.0.1:1", row.user, row.password), 1);
        CfSession* s = rig.session;
        EXPECT_EQ(s->LoginUser, row.login_user);
        EXPECT_EQ(s->LoginPassword, row.login_password);
        EXPECT_EQ(s->State, SessionState::Initial);
        EXPECT_EQ(s->Operation, OP_NONE);
        EXPECT_EQ(s->ControlSocket, -1);
        EXPECT_EQ(s->SessionFlags, 0);
        EXPECT_EQ(s->OperatingSystem, 0);
        EXPECT_NE(s->ListPath, nullptr);
        EXPECT_NE(s->Queue, nullptr);
        EXPECT_STREQ(rig.host, "127.0.0.1:1") << "the host text is left as it was";
    }
}

TEST_F(Session, OwnsItsFourMessagesOnly) {
    CfSession* s = rig.session;
    EXPECT_FALSE(CF_owns_message(s, 0)) << "before CF_init nothing is the session's";
    ASSERT_EQ(vtest::rig_start(rig, "127.0.0.1:1"), 1);
    for (uint32_t m : {s->ControlSocketMessage, s->ResolverMessage, s->DataSocketMessage, s->SessionMessage})
        EXPECT_TRUE(CF_owns_message(s, m));
    EXPECT_FALSE(CF_owns_message(s, rig.app_message));
    EXPECT_FALSE(CF_owns_message(s, 0));
    EXPECT_FALSE(CF_owns_message(s, PF_WM_TIMER));
    EXPECT_EQ(pf_register_message("Orvandel"), s->ControlSocketMessage);
}

TEST_F(Session, EventsThatChangeNothing) {
    ASSERT_EQ(vtest::rig_start(rig, "127.0.0.1:1"), 1);
    CfSession* s = rig.session;
    CF_set_state(s, SessionState::Welcome);
    char line[] = "220-a multi-line greeting\r\n";
    struct Row {
        const char* what;
        uint32_t message;
        uintptr_t wparam;
        intptr_t lparam;
    };
    const Row rows[] = {
        {"session code 0", s->SessionMessage, 0, 0},
        {"session code 8", s->SessionMessage, 8, 0},
        {"session code 99", s->SessionMessage, 99, 0},
        {"reply line outside a STAT listing", s->SessionMessage, EV_REPLY_LINE, reinterpret_cast<intptr_t>(line)},
        {"out-of-band data", s->ControlSocketMessage, 0, pf_select_lparam(FD_OOB, 0)},
        {"accept on the control socket", s->ControlSocketMessage, 0, pf_select_lparam(FD_ACCEPT, 0)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CF_event(s, row.message, row.wparam, row.lparam), 1) << row.what;
        EXPECT_EQ(s->State, SessionState::Welcome) << row.what;
    }
    char out[64];
    EXPECT_EQ(queue_get(s->Queue, out, sizeof out), 0);
}

TEST_F(Session, DataWithoutAListingGoesToTheApplication) {
    ASSERT_EQ(vtest::rig_start(rig, "127.0.0.1:1"), 1);
    CfSession* s = rig.session;
    char bytes[] = "stray";
    DataChunk chunk{bytes, 5};
    intptr_t value = reinterpret_cast<intptr_t>(&chunk);
    EXPECT_EQ(CF_event(s, s->SessionMessage, EV_DATA, value), 1);
    vtest::rig_run(rig, 500, [&] { return !rig.app_events.empty(); });
    ASSERT_FALSE(rig.app_events.empty());
    EXPECT_EQ(rig.app_events.back().code, APP_DATA);
    EXPECT_EQ(rig.app_events.back().value, value);
}

// An error in the event word ends the run even when the socket layer's last
// error says nothing.
TEST_F(Session, ControlSocketErrorEndsTheRun) {
    ASSERT_EQ(vtest::rig_start(rig, "127.0.0.1:1"), 1);
    CfSession* s = rig.session;
    for (uint32_t event : {FD_READ, FD_WRITE, FD_CLOSE}) {
        pf_set_last_error(0);
        EXPECT_EQ(CF_event(s, s->ControlSocketMessage, 0, pf_select_lparam(event, 1)), 0) << event;
    }
}

TEST_F(Session, RefusedConnectionEndsTheRun) {
    uint16_t port = vtest::free_port();
    vtest::rig_login(rig, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(rig.ended);
    EXPECT_EQ(std::string(run_failure_text(&rig.failure)),
              "connection to 127.0.0.1:" + std::to_string(port) + " refused");
}

TEST_F(Session, ServerClosingWhileIdleEndsTheRun) {
    ScriptServer server(Script().login_anonymous().pause(200).close());
    vtest::rig_login(rig, server.host());
    ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure) << server.report();
    vtest::rig_run(rig, 3000);
    EXPECT_TRUE(rig.ended);
    EXPECT_STREQ(run_failure_text(&rig.failure), "the server closed the control connection");
}

TEST_F(Session, SilentServerTimesOut) {
    trace_to_file(TRACE_GENERAL);
    Timeout = 1;
    ScriptServer server(Script().hold_open());
    auto begin = std::chrono::steady_clock::now();
    vtest::rig_login(rig, server.host(), 5000);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(rig.ended);
    EXPECT_FALSE(rig.deadline);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_STREQ(run_failure_text(&rig.failure), "no answer from the server for 1 s while waiting for a reply");
    EXPECT_NE(vtest::read_file(trace_path()).find("    Timeout after 1 s in state 1\r\n"), std::string::npos);
}

// Each reply comes well within the limit, the whole login does not: only
// silence counts.
TEST_F(Session, ActivityKeepsTheIdleClockFresh) {
    Timeout = 1;
    ScriptServer server(Script()
                            .pause(600).send("220 hi\r\n")
                            .expect("USER anonymous").pause(600).send("331 pw\r\n")
                            .expect_prefix("PASS ").pause(600).send("230 in\r\n")
                            .expect("SYST").pause(600).send("215 UNIX\r\n")
                            .hold_open());
    vtest::rig_login(rig, server.host(), 6000);
    EXPECT_TRUE(rig.ready) << run_failure_text(&rig.failure);
}

// Two sessions of one run share a window and a loop: each takes only its own
// messages and idle timer, so one that times out in its login leaves the
// other's login alone.
struct TwoSessions {
    CfSession* s[2] = {nullptr, nullptr};
    uint32_t app[2] = {0, 0};
    bool ready[2] = {false, false};
    bool ended[2] = {false, false};
};
TwoSessions* Two = nullptr;

intptr_t two_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (Two == nullptr) return pf_default_window_proc(window, message, wparam, lparam);
    for (int i = 0; i < 2; ++i) {
        CfSession* s = Two->s[i];
        if (s == nullptr) continue;
        int result = -1;
        if (CF_owns_message(s, message))
            result = CF_event(s, message, wparam, lparam);
        else if (message == PF_WM_TIMER && wparam == cf_idle_timer(s->Instance))
            result = CF_timeout(s);
        else if (message == Two->app[i] && wparam == APP_READY)
            result = (Two->ready[i] = true);
        if (result == 0) Two->ended[i] = true;
        if (result >= 0) return result;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

TEST(Sessions, TwoInOneLoopKeepToTheirOwnMessagesAndTimers) {
    pf_loop_reset();
    Timeout = 1;
    ScriptServer fine(Script().login_anonymous().hold_open());
    // Greets, then never answers USER: this session's idle timer ends it.
    ScriptServer stalls(Script().send("220 Ready\r\n").expect("USER anonymous").hold_open());
    TwoSessions two;
    Two = &two;
    PfWindow window = pf_create_window("Vantrel", two_proc);
    RunFailure failures[2] = {};
    std::string hosts[2] = {fine.host(), stalls.host()};
    for (int i = 0; i < 2; ++i) {
        two.s[i] = CF_new();
        ASSERT_NE(two.s[i], nullptr);
        two.s[i]->Instance = static_cast<uint8_t>(i);
        two.s[i]->Failure = &failures[i];
        two.app[i] = pf_register_message(i == 0 ? "Tarsevine" : "Tarsevine 1");
        ASSERT_EQ(CF_init(two.s[i], window, hosts[i].data(), two.app[i], nullptr, nullptr, 0), 1);
    }
    EXPECT_NE(two.s[0]->SessionMessage, two.s[1]->SessionMessage);
    pf_start_timer(window, vtest::RIG_DEADLINE_TIMER, 5000);
    PfMsg msg;
    while (!(two.ready[0] && two.ended[1]) && pf_get_message(&msg) == 1) {
        if (msg.message == PF_WM_TIMER && msg.wparam == vtest::RIG_DEADLINE_TIMER) break;
        pf_dispatch_message(&msg);
    }
    EXPECT_TRUE(two.ready[0]) << run_failure_text(&failures[0]);
    EXPECT_FALSE(two.ended[0]) << run_failure_text(&failures[0]);
    EXPECT_TRUE(two.ended[1]);
    EXPECT_NE(std::string(run_failure_text(&failures[1])).find("no answer from the server"), std::string::npos)
        << run_failure_text(&failures[1]);
    EXPECT_STREQ(run_failure_text(&failures[0]), "");
    Two = nullptr;
    for (CfSession* s : two.s) CF_free(s);
    pf_loop_reset();
    Timeout = 60;
}

TEST_F(Session, NoTimeoutWhileIdleAfterLogin) {
    Timeout = 1;
    ScriptServer server(Script().login_anonymous().hold_open());
    vtest::rig_login(rig, server.host());
    ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure);
    vtest::rig_run(rig, 1600);
    EXPECT_FALSE(rig.ended) << run_failure_text(&rig.failure);
}

// Every change of state is one line under its own bit, by name, even into
// the state the session is already in; no other line comes with that bit.
// The session shows each command and reply code through the sink it is
// given, and nothing without one.
TEST_F(Session, CommandsAndCodesGoToItsStatusSink) {
    for (bool with_sink : {true, false}) {
        SCOPED_TRACE(with_sink ? "the panel's sink" : "no sink");
        vtest::rig_close(rig);
        vtest::rig_open(rig);
        if (!with_sink) rig.session->Status = nullptr;
        ScriptServer server(Script().login_anonymous().hold_open());
        vtest::rig_login(rig, server.host());
        ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure);
        EXPECT_STREQ(pf_panel_text(STATUS_CMD), with_sink ? "SYST" : "");
        EXPECT_STREQ(pf_panel_text(STATUS_RES), with_sink ? "215" : "");
        // The code before SYST's answers the FEAT the script does not know.
        EXPECT_STREQ(pf_panel_text(STATUS_OLD), with_sink ? "502" : "");
    }
}

TEST_F(Session, StateChangesAreTracedByNameUnderTheirOwnBit) {
    trace_to_file(TRACE_STATE);
    ScriptServer server(Script().login_anonymous().hold_open());
    vtest::rig_login(rig, server.host());
    ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure);
    trace_configure(0, "", 0);
    char id[8];
    snprintf(id, sizeof id, "[%.4hx]", static_cast<unsigned short>(rig.session->ControlSocket));
    const std::string control = std::string("    ") + id + " State ";
    EXPECT_EQ(vtest::read_file(trace_path()), std::string("FILENAME :") + trace_path() + "\r\n\r\n" +
                                               "    [ffff] State INITIAL -> INITIAL\r\n" +
                                               control + "INITIAL -> WELCOME\r\n" +
                                               control + "WELCOME -> USER\r\n" +
                                               control + "USER -> PASS\r\n" +
                                               control + "PASS -> FEAT\r\n" +
                                               control + "FEAT -> SYST\r\n" +
                                               control + "SYST -> READY\r\n");
}

TEST(SessionStates, FailureMessagesNameTheState) {
    EXPECT_EQ(::testing::PrintToString(SessionState::Dirstyle), "DIRSTYLE");
    EXPECT_EQ(::testing::PrintToString(SessionState::Count), "?");
}

TEST_F(Session, DialogueTrace) {
    trace_to_file(TRACE_GENERAL | TRACE_PROTOCOL | TRACE_SOCKET);
    ScriptServer server(Script().login_anonymous().hold_open());
    vtest::rig_login(rig, server.host());
    ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure);
    trace_configure(0, "", 0);
    std::string log = vtest::read_file(trace_path());
    char socket_id[8];
    snprintf(socket_id, sizeof socket_id, "[%.4hx]", static_cast<unsigned short>(rig.session->ControlSocket));
    const std::string expected[] = {
        "    Try to connect with: ",
        std::string("    ") + socket_id + " Event: 16, Error: 0\r\n",
        std::string("    ") + socket_id + " - State: 1 response: 220\r\n",
        "    USER anonymous\r\n",
        std::string("    PASS ") + PASSWORD_MASK + "\r\n",
        std::string("    ") + socket_id + " OperatingSystem is: 129\r\n",
    };
    size_t at = 0;
    for (const std::string& text : expected) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find(DEFAULT_PASSWORD), std::string::npos);
}

}  // namespace
