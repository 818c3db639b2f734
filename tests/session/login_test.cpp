// The login dialogue against the scripted server and the real ones, and the
// server-type tables.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "session/codes.h"
#include "session/session_rig.h"
#include "session/session_state_print.h"
#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

using vtest::Script;
using vtest::ScriptServer;
using vtest::SessionRig;

namespace {

// Built from the same constant as the login itself, so the table need not spell the password out.
// The scripts wait only for the prefix "PASS "; the full line is checked later against the list of
// received commands.
const std::string PASS_LINE = std::string("PASS ") + DEFAULT_PASSWORD;

// One row of the dialogue table: `script` plays the server, the other fields say what the client
// must have done by the end. `name` becomes part of the gtest name, so it has to be unique and
// made of letters, digits and underscores. RunsAsTabled also picks the expected feature bits by
// comparing two of these names, so renaming those rows changes what is expected.
struct LoginCase {
    const char* name;
    Script script;
    std::vector<std::string> commands;  // every line the server received
    // True when the login must reach Ready, false when the run must end instead; the test accepts
    // no third outcome.
    bool ready;
    // Compared only when `ready` is true; in the other rows the value has no effect. 0 means no
    // type was ever set, which differs from OS_UNKNOWN, where the guess was made and found
    // nothing.
    uint8_t os;
    // Compared only when `ready` is false. nullptr leaves the wording open, but the text must
    // still not be empty.
    const char* failure;  // run_failure text when the run ends
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LoginCase. A
// failing row is then reported by its name instead of a dump of its bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// Starts a script with the greeting so that a row reads as one chain of steps. The text is sent as
// given, so the caller supplies the \r\n.
Script greet(const char* greeting) { return Script().send(greeting); }

// The order the rows pin down is USER, PASS after 331, ACCT after 332, FEAT, any OPTS, then SYST.
// SYST is left out when the greeting already named Serv-U or SunOS, or was a 3xx. An unrecognised
// SYST reply leads to HELP, while a refused SYST completes as unknown without it. Windows_NT leads
// to SITE DIRSTYLE.
std::vector<LoginCase> login_cases() {
    // Many scripts go from the 230 straight to SYST although their command list has FEAT in
    // between: the client still sends it, and those rows expect no feature bits. A row scripts
    // FEAT itself where the reply matters or where no SYST follows. A new row must list FEAT after
    // each successful login either way.
    return {
        {"serv_u_greeting_skips_syst",
         greet("220 Serv-U FTP Server v6.4 ready\r\n").expect("USER anonymous").send("331 pw\r\n")
             .expect_prefix("PASS ").send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"USER anonymous", PASS_LINE, "FEAT"}, true, OS_SERV_U, ""},
        {"serv_u_in_lower_case_is_not_recognised",
         greet("220 serv-u ftp\r\n").expect("USER anonymous").send("331 pw\r\n").expect_prefix("PASS ")
             .send("230 in\r\n").expect("SYST").send("215 UNIX Type: L8\r\n").hold_open(),
         {"USER anonymous", PASS_LINE, "FEAT", "SYST"}, true, OS_UNIX, ""},
        {"serv_u_wins_over_sunos",
         greet("220 SunOS 5.8 Serv-U\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, true, OS_SERV_U, ""},
        {"sunos_greeting",
         greet("220 SunOS 5.8 ftpd\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, true, OS_SUNOS, ""},
        {"230_after_user_sends_no_pass",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 UNIX Type: L8\r\n").hold_open(),
         {"USER anonymous", "FEAT", "SYST"}, true, OS_UNIX, ""},
        {"332_after_pass_sends_acct",
         greet("220 hi\r\n").expect("USER anonymous").send("331 pw\r\n").expect_prefix("PASS ")
             .send("332 account\r\n").expect("ACCT anonymous").send("230 in\r\n").expect("SYST")
             .send("215 UNIX\r\n").hold_open(),
         {"USER anonymous", PASS_LINE, "ACCT anonymous", "FEAT", "SYST"}, true, OS_UNIX, ""},
        {"3xx_to_acct_ends_the_run",
         greet("220 hi\r\n").expect("USER anonymous").send("331 pw\r\n").expect_prefix("PASS ")
             .send("332 account\r\n").expect("ACCT anonymous").send("331 again\r\n").hold_open(),
         {"USER anonymous", PASS_LINE, "ACCT anonymous"}, false, OS_UNKNOWN, "login refused: 331 again"},
        {"windows_nt_asked_for_unix_listings",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 Windows_NT version 5.0\r\n").expect("SITE DIRSTYLE")
             .send("200 MSDOS-like directory output is off\r\n").hold_open(),
         {"USER anonymous", "FEAT", "SYST", "SITE DIRSTYLE"}, true, OS_WINDOWS_NT, ""},
        {"dirstyle_that_stays_on_is_asked_twice_only",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 Windows_NT\r\n").expect("SITE DIRSTYLE").send("200 MSDOS-like directory output is on\r\n")
             .expect("SITE DIRSTYLE").send("200 MSDOS-like directory output is on\r\n").hold_open(),
         {"USER anonymous", "FEAT", "SYST", "SITE DIRSTYLE", "SITE DIRSTYLE"}, true, OS_WINDOWS_NT, ""},
        // The HELP text arrives a few bytes at a time: its first line must
        // still be there when the reply is complete.
        {"help_names_pc_tcp_server",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 Something else\r\n").expect("HELP")
             .send("214-pc tcp server\r\n  USER PASS SYST HELP\r\n214 End\r\n", 3, 2).hold_open(),
         {"USER anonymous", "FEAT", "SYST", "HELP"}, true, OS_QVT, ""},
        // HELP and SITE DIRSTYLE only help to guess, like SYST: a refusal
        // keeps the type found so far and the login goes on.
        {"help_refused_completes_unknown",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 Something else\r\n").expect("HELP").send("502 HELP not implemented\r\n").hold_open(),
         {"USER anonymous", "FEAT", "SYST", "HELP"}, true, OS_UNKNOWN, ""},
        {"dirstyle_refused_completes_windows_nt",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("215 Windows_NT\r\n").expect("SITE DIRSTYLE").send("500 'SITE DIRSTYLE': not understood\r\n")
             .hold_open(),
         {"USER anonymous", "FEAT", "SYST", "SITE DIRSTYLE"}, true, OS_WINDOWS_NT, ""},
        // "Service ready in nnn minutes": the greeting proper follows, later
        // or in the same packet.
        {"120_then_220_logs_in",
         greet("120 Service ready in 1 minute\r\n").pause(300).send("220 Serv-U FTP Server ready\r\n")
             .expect("USER anonymous").send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, true, OS_SERV_U, ""},
        {"120_and_220_together_log_in",
         greet("120-Starting up\r\n120 ready soon\r\n220 SunOS ftpd\r\n").expect("USER anonymous")
             .send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, true, OS_SUNOS, ""},
        {"120_after_user_ends_the_run",
         greet("220 hi\r\n").expect("USER anonymous").send("120 later\r\n").hold_open(),
         {"USER anonymous"}, false, OS_UNKNOWN, "unexpected reply from the server: 120 later"},
        {"syst_refused_completes_unknown",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST")
             .send("500 unknown command\r\n").hold_open(),
         {"USER anonymous", "FEAT", "SYST"}, true, OS_UNKNOWN, ""},
        {"530_after_pass",
         greet("220 hi\r\n").expect("USER anonymous").send("331 pw\r\n").expect_prefix("PASS ")
             .send("530 Login incorrect.\r\n").hold_open(),
         {"USER anonymous", PASS_LINE}, false, OS_UNKNOWN, "login refused: 530 Login incorrect."},
        // The reason comes just before the close and must not be lost to it.
        {"greeting_refused_then_closed",
         greet("421 Too many users\r\n").close(),
         {}, false, 0, "the server refused the connection: 421 Too many users"},
        {"greeting_answered_with_3xx_leaves_no_type",
         greet("330 account first\r\n").expect("ACCT anonymous").send("230 in\r\n").expect("FEAT").send("502 no\r\n").hold_open(),
         {"ACCT anonymous", "FEAT"}, true, 0, ""},
        {"preliminary_reply_after_user",
         greet("220 hi\r\n").expect("USER anonymous").send("150 what\r\n").hold_open(),
         {"USER anonymous"}, false, OS_UNKNOWN, "unexpected reply from the server: 150 what"},
        {"close_before_greeting", Script().close(), {}, false, 0, "the server closed the control connection"},
        {"close_after_user",
         greet("220 hi\r\n").expect("USER anonymous").close(),
         {"USER anonymous"}, false, OS_UNKNOWN, "the server closed the control connection"},
        {"close_after_pass",
         greet("220 hi\r\n").expect("USER anonymous").send("331 pw\r\n").expect_prefix("PASS ").close(),
         {"USER anonymous", PASS_LINE}, false, OS_UNKNOWN, "the server closed the control connection"},
        // FEAT (RFC 2389): what is offered decides OPTS UTF8 ON; the
        // reply to that only says whether the server switched, and the
        // login goes on either way. 421 to FEAT is a server going away.
        {"feat_offers_utf8_and_mlst",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT")
             .send("211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;perm*;\r\n REST STREAM\r\n utf8\r\n211 End\r\n", 5, 1)
             .expect("OPTS UTF8 ON").send("501 no\r\n").expect("SYST").send("215 UNIX Type: L8\r\n").hold_open(),
         {"USER anonymous", "FEAT", "OPTS UTF8 ON", "SYST"}, true, OS_UNIX, ""},
        // The unique fact offered but not sent unasked is asked for; a
        // refusal changes nothing.
        {"feat_offers_unique_unasked",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT")
             .send("211-Features:\r\n MLST type*;perm*;size*;modify*;unique;unix.mode;\r\n211 End\r\n")
             .expect("OPTS MLST type;size;modify;unique;").send("501 no\r\n").expect("SYST")
             .send("215 UNIX Type: L8\r\n").hold_open(),
         {"USER anonymous", "FEAT", "OPTS MLST type;size;modify;unique;", "SYST"}, true, OS_UNIX, ""},
        {"feat_single_line_offers_nothing",
         greet("220 Serv-U FTP\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT")
             .send("211 No features\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, true, OS_SERV_U, ""},
        {"feat_421_ends_the_run",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("FEAT")
             .send("421 Timeout\r\n").hold_open(),
         {"USER anonymous", "FEAT"}, false, OS_UNKNOWN, "FEAT: 421 Timeout (the server is closing the connection)"},
        {"reset_after_syst",
         greet("220 hi\r\n").expect("USER anonymous").send("230 in\r\n").expect("SYST").reset(),
         {"USER anonymous", "FEAT", "SYST"}, false, OS_UNKNOWN, nullptr},
    };
}

// Gives each row its own rig, opened before the body and closed after it, so no session state
// passes from one row to the next.
class LoginDialogue : public ::testing::TestWithParam<LoginCase> {
protected:
    void SetUp() override { vtest::rig_open(rig); }
    void TearDown() override { vtest::rig_close(rig); }
    SessionRig rig;
};

// Runs one row from connect to Ready or failure, then compares what both sides saw: the rig's
// flags and events for the client, the received lines for the server.
TEST_P(LoginDialogue, RunsAsTabled) {
    const LoginCase& c = GetParam();
    // Local to the body, so the server is destroyed before TearDown closes the rig. It must exist
    // before rig_login, which needs its host.
    ScriptServer server(c.script);
    vtest::rig_login(rig, server.host());
    // Rows that expect a failure are held to this too: the run has to end by its own decision, not
    // because the rig stopped waiting.
    EXPECT_FALSE(rig.deadline) << server.report();
    // Let any command sent after the decisive reply reach the server.
    if (rig.ready) vtest::rig_run(rig, 150);

    EXPECT_EQ(rig.ready, c.ready) << run_failure_text(&rig.failure) << "\n" << server.report();
    // Guards against a run that reports Ready and then ends as well, or does neither.
    EXPECT_EQ(rig.ended, !c.ready);
    // Compares the whole list in order, so an extra command fails as surely as a missing one. With
    // DIRSTYLE staying on, five lines are expected; a third SITE DIRSTYLE would make six.
    EXPECT_EQ(server.lines(), c.commands) << server.report();
    if (c.ready) {
        EXPECT_EQ(rig.session->State, SessionState::Ready);
        EXPECT_EQ(rig.session->OperatingSystem, c.os) << os_display_name(rig.session->OperatingSystem);
        // Copied into a std::string so that == below compares the text; on two const char* it
        // would compare addresses.
        const std::string name = c.name;
        // The bits record what FEAT offered, not what OPTS achieved: both named rows answer OPTS
        // with 501 and still keep theirs. In the second, "unique;" comes without the asterisk that
        // marks a fact as sent by default, which gives FEAT_UNIQUE_UNASKED; the first does not
        // list the fact at all.
        const uint8_t features = name == "feat_offers_utf8_and_mlst"    ? FEAT_MLST | FEAT_UTF8
                                 : name == "feat_offers_unique_unasked" ? FEAT_MLST | FEAT_UNIQUE_UNASKED
                                                                        : 0;
        EXPECT_EQ(rig.session->Features, features);
        // Has to be an ASSERT because the next line indexes the first element. The count is taken
        // after the extra 150 run, so a second, late event would show up here.
        ASSERT_EQ(rig.app_events.size(), 1u);
        EXPECT_EQ(rig.app_events[0].value, 0);
    } else {
        // A failed run may post other events, but must never have announced itself as ready.
        for (const vtest::AppEvent& e : rig.app_events) EXPECT_NE(e.code, APP_READY);
        if (c.failure != nullptr) {
            EXPECT_STREQ(run_failure_text(&rig.failure), c.failure);
        }
        EXPECT_STRNE(run_failure_text(&rig.failure), "");
    }
}

// The lambda replaces gtest's running numbers with the row names, giving
// Table/LoginDialogue.RunsAsTabled/sunos_greeting, so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, LoginDialogue, ::testing::ValuesIn(login_cases()),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// Holds the failures that don't fit the table because they need a computed text, a changed timeout
// or a trace file.
class LoginFailure : public ::testing::Test {
protected:
    void SetUp() override { vtest::rig_open(rig); }
    void TearDown() override { vtest::rig_close(rig); }
    SessionRig rig;
};

TEST_F(LoginFailure, QuotesOneLineOfTheServerCutShort) {
    // Must stay longer than REPLY_SUMMARY_MAX - 4, or nothing would be cut and the test would no
    // longer show the limit.
    std::string text(300, 'x');
    ScriptServer server(greet("220 hi\r\n").expect("USER anonymous").send("530 " + text + "\r\n530 more\r\n").hold_open());
    vtest::rig_login(rig, server.host());
    ASSERT_TRUE(rig.ended);
    // The limit counts the reply code too: "530 " takes 4 characters, which leaves
    // REPLY_SUMMARY_MAX - 4 for the x's. The prefix "login refused: " comes on top, and nothing of
    // "530 more" may appear.
    std::string expected = "login refused: 530 " + text.substr(0, REPLY_SUMMARY_MAX - 4);
    EXPECT_EQ(std::string(run_failure_text(&rig.failure)), expected);
}

// A server that promises its greeting and never sends it: the idle timeout
// ends the wait, as for any other reply.
TEST_F(LoginFailure, GreetingPromisedBy120ThatNeverComes) {
    // A global in seconds, set before the login starts. It has to run out well before the 5000
    // given to rig_login, otherwise the rig's deadline would end the wait and not the idle
    // timeout.
    Timeout = 1;
    ScriptServer server(greet("120 Service ready in 5 minutes\r\n").hold_open());
    vtest::rig_login(rig, server.host(), 5000);
    EXPECT_FALSE(rig.deadline);
    ASSERT_TRUE(rig.ended);
    EXPECT_FALSE(rig.ready);
    EXPECT_STREQ(run_failure_text(&rig.failure), "no answer from the server for 1 s while waiting for a reply");
    // A 120 is no permission to log in: USER must wait for the final greeting, so the server
    // receives nothing.
    EXPECT_TRUE(server.lines().empty());
}

// The refusal's own trace line is gated by the socket or the queue bit, not
// by the general one.
TEST_F(LoginFailure, RefusalTraceLineFollowsItsGate) {
    struct Row {
        int trace;
        bool written;
    };
    // Each row sets a single bit, so a written line can be put down to that bit alone.
    const Row rows[] = {{TRACE_SOCKET, true}, {TRACE_QUEUE, true}, {TRACE_GENERAL, false}};
    for (const Row& row : rows) {
        vtest::TempDir dir;
        const std::string trace = dir.file("trace.DBG");
        ScriptServer server(greet("220 hi\r\n").expect("USER anonymous").send("550 no\r\n").hold_open());
        // Cleared so that the ASSERT on `ended` further down speaks for this pass and not for the
        // one before.
        rig.ended = false;
        // Set before the run starts, as the refusal is written while it is under way. Each pass
        // has a directory of its own, so a line from an earlier pass can't be found in its log.
        trace_configure(row.trace, trace.c_str(), 1000000);
        ASSERT_TRUE(vtest::rig_start(rig, server.host()));
        vtest::rig_run(rig, 5000);
        // Switched off before the log is read, and before the ASSERT that may leave the function,
        // so that a failure there doesn't leave tracing on for later tests.
        trace_configure(0, "", 0);
        ASSERT_TRUE(rig.ended);
        std::string log = vtest::read_file(trace);
        // The 550 is logged as "5x". Including the \r\n in the search makes sure nothing follows
        // it on the line.
        EXPECT_EQ(log.find("    Err: 5x\r\n") != std::string::npos, row.written) << row.trace << "\n" << log;
        // Gives the next pass a new session. After the last pass the rig is left open again, which
        // is what TearDown expects to close.
        vtest::rig_close(rig);
        vtest::rig_open(rig);
    }
}

// Feeds reply texts straight to CF_syst_type, with a session that has no connection.
TEST(ServerTypes, SystReplyTable) {
    struct Row {
        const char* text;
        uint8_t type;
    };
    // Rows with two known words fix which one wins: "BSD-199306 UNIX" and "OSF/1 UNIX" give the
    // narrower type, MultiNet beats VMS, and UNIX beats VMS. Case is ignored, but "\xc3\x9cnix", a
    // U with umlaut in UTF-8, must not pass for "unix". A change to the order of the checks shows
    // up in these rows first.
    const Row rows[] = {
        {"215 UNIX Type: L8", OS_UNIX},
        {"215 unix", OS_UNIX},
        {"215 Windows_NT", OS_WINDOWS_NT},
        {"215 windows_nt version 5.0", OS_WINDOWS_NT},
        {"215 VMS MultiNet V4.4", OS_MULTINET},
        {"215 VMS", OS_VMS_UCX},
        {"215 UNIX emulated on VMS", OS_UNIX},
        {"215 BSD-199306 UNIX", OS_BSD_199306},
        {"215 bsd-199103", OS_BSD_199103},
        {"215 BSD-44", OS_BSD_44},
        {"215 OSF/1 UNIX", OS_OSF1},
        {"215 CLIX", OS_CLIX},
        {"215 ULTRIX", OS_UNIX},
        {"215 MVS is the operating system", OS_MVS},
        {"215 QVT", OS_QVT},
        {"215 NCSA", OS_NCSA},
        {"215 Chamaleon", OS_CHAMALEON},
        {"215 OS/2", OS_OS2},
        {"215 OS/400 is the remote operating system. The TCP/IP version is \"V5R1M0\"", OS_OS400},
        {"215 \xc3\x9cnix", OS_UNKNOWN},
        {"215 Something else", OS_UNKNOWN},
    };
    CfSession* s = CF_new();
    for (const Row& row : rows) {
        // Without the reset, a call that left the type alone could pass on the value of the row
        // before.
        s->OperatingSystem = 0;
        CF_syst_type(s, row.text);
        EXPECT_EQ(s->OperatingSystem, row.type) << row.text;
    }
    CF_free(s);
}

// The same word can mean another type here than in a SYST reply: NCSA gives OS_UNIX in HELP, but
// OS_NCSA in SYST.
TEST(ServerTypes, HelpReplyTable) {
    struct Row {
        const char* text;
        uint8_t type;
    };
    // "PC TCP SERVER" counts in any case, but only in a multi-line reply: after "214-" it gives
    // OS_QVT, after "214 " OS_UNKNOWN.
    const Row rows[] = {
        {"214-NCSA Telnet\r\n214 end\r\n", OS_UNIX},
        {"214-cutcp help\r\n214 end\r\n", OS_UNIX},
        {"214-PC TCP SERVER\r\n214 end\r\n", OS_QVT},
        {"214-Pc Tcp Server\r\n214 end\r\n", OS_QVT},
        {"214 PC TCP SERVER\r\n", OS_UNKNOWN},
        {"214-QVT/Net\r\n214 end\r\n", OS_QVT},
        {"214-The following commands are recognized.\r\n214 Help OK.\r\n", OS_UNKNOWN},
    };
    CfSession* s = CF_new();
    // The type is not reset between rows, so the call has to overwrite it even when nothing
    // matches: the single-line "214 PC TCP SERVER" must turn the OS_QVT of the row before into
    // OS_UNKNOWN.
    for (const Row& row : rows) {
        CF_help_type(s, row.text);
        EXPECT_EQ(s->OperatingSystem, row.type) << row.text;
    }
    CF_free(s);
}

TEST(ServerTypes, DisplayNames) {
    // The position is the type code minus 128, so "Serv-U" at index 13 belongs to code 141. A new
    // type needs its name at the end, a higher loop bound and a new first code past the range
    // below.
    const char* names[18] = {"Unknown", "Unix", "Clix", "Windows NT", "Ibm Mvs", "Qvt", "Ncsa", "Chamaleon",
                             "Multinet", "Vms Ucx", "Unix BSD-199103", "Unix OSF/1", "Unix Bsd 44", "Serv-U",
                             "Unix Bsd-199306", "Sun OS", "OS/2", "OS/400"};
    for (int i = 0; i < 18; ++i) EXPECT_STREQ(os_display_name(static_cast<uint8_t>(128 + i)), names[i]);
    // 127 and 146 sit just outside the range 128 to 145; 0 is the value of a session whose type
    // was never set.
    for (int code : {0, 1, 127, 146, 255}) EXPECT_STREQ(os_display_name(static_cast<uint8_t>(code)), "Unknown");
}

// Listings go over the data connection when the setting asks for it or the server is Serv-U,
// whatever the setting; CF_logged_in turns that into the session flag.
TEST(ServerTypes, ListingMethod) {
    struct Row {
        bool list_over_data;
        uint8_t type;
        bool over_data;
    };
    const Row rows[] = {
        {true, OS_UNIX, true}, {false, OS_UNIX, false}, {false, OS_SERV_U, true}, {false, 0, false}};
    CfSession* s = CF_new();
    for (const Row& row : rows) {
        ListOverData = row.list_over_data;
        s->OperatingSystem = row.type;
        // Starts the flag at the opposite of the expected result, so CF_logged_in has to set it or
        // clear it; leaving it untouched fails every row.
        s->SessionFlags = row.over_data ? 0 : SF_LIST_OVER_DATA;
        CF_logged_in(s);
        EXPECT_EQ(has_flag(s, SF_LIST_OVER_DATA), row.over_data) << int(row.type);
    }
    // ListOverData is global and would otherwise stay false from the last row for the tests that
    // follow.
    ListOverData = true;
    CF_free(s);
}

// Logs in to real servers that serve a temporary directory, to check that the dialogue holds
// beyond the scripted replies.
class RealServerLogin : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::rig_open(rig);
        // If this fails, gtest skips the test body but still calls TearDown, so the rig opened
        // above is closed all the same.
        ASSERT_TRUE(root.ok());
        vtest::write_file(root.file("readme.txt"), "hello\n");
    }
    void TearDown() override { vtest::rig_close(rig); }
    // An ASSERT in a helper leaves only the helper, not the test. Both callers have it as their
    // last statement; anything added after the call would run even when the login failed.
    void expect_unix_login(const vtest::RealServer& server) {
        vtest::rig_login(rig, server.host(), 10000);
        ASSERT_TRUE(rig.ready) << run_failure_text(&rig.failure) << "\n" << server.log();
        EXPECT_EQ(rig.session->OperatingSystem, OS_UNIX);
        EXPECT_EQ(rig.session->State, SessionState::Ready);
    }
    SessionRig rig;
    vtest::TempDir root;
};

TEST_F(RealServerLogin, Vsftpd) {
    vtest::RealServer server = vtest::start_vsftpd(root.path());
    // Comes before the first use of server.host(), as the server may not have started.
    VTEST_REQUIRE_SERVER(server);
    expect_unix_login(server);
}

TEST_F(RealServerLogin, Pyftpdlib) {
    vtest::RealServer server = vtest::start_pyftpdlib(root.path());
    VTEST_REQUIRE_SERVER(server);
    expect_unix_login(server);
}

TEST_F(RealServerLogin, VsftpdRefusal) {
    vtest::VsftpdOptions options;
    options.refuse_logins = true;
    vtest::RealServer server = vtest::start_vsftpd(root.path(), options);
    VTEST_REQUIRE_SERVER(server);
    vtest::rig_login(rig, server.host(), 10000);
    EXPECT_FALSE(rig.ready);
    std::string failure = run_failure_text(&rig.failure);
    // rfind with position 0 looks only at the start, so this is a "begins with" check. The words
    // after 530 are the server's own and are left open.
    EXPECT_EQ(failure.rfind("login refused: 530", 0), 0u) << failure;
}

}  // namespace
