// The walk driver: whole walks through the real session and event loop against
// the scripted server, and the notifications that end a run or change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/status_panel.h"
#include "app/walk_driver.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/line_queue.h"
#include "session/session.h"
#include "settings/settings.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"
#include "walk/reports.h"

namespace {

constexpr uintptr_t DEADLINE_TIMER = 0xD1F;

bool Ended = false;
bool Deadline = false;

// Routes like the program's window procedure, but leaves the window alone
// when a handler returns 0 so the test can look at what happened.
intptr_t driver_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Run* run = static_cast<Run*>(pf_window_context(window));
    CfSession* session = run != nullptr ? run->slots[0].session : nullptr;
    int result = 1;
    if (session != nullptr && CF_owns_message(session, message)) {
        result = CF_event(session, message, wparam, lparam);
    } else if (run != nullptr && message == run->slots[0].message && message != 0) {
        result = app_notify(run, 0, wparam, lparam);
    } else if (message == PF_WM_TIMER && wparam == CF_IDLE_TIMER && session != nullptr) {
        result = CF_timeout(session);
    } else if (message == PF_WM_TIMER && wparam == DEADLINE_TIMER) {
        Deadline = true;
    } else {
        return pf_default_window_proc(window, message, wparam, lparam);
    }
    if (result == 0) Ended = true;
    return result;
}

std::string unix_line(const std::string& name, bool dir, const std::string& size = "2048") {
    return std::string(dir ? "drwxr-xr-x" : "-rw-r--r--") + "   1 ftp      ftp      " + size + " Feb 27 08:15 " + name;
}

struct WalkDriverTest : ::testing::Test {
    vtest::TempDir work;
    DirWalk walk{};
    ::Run run;  // "::": gtest's Test has a Run of its own
    Reports& reports = run.reports;
    PfWindow window = 0;
    char host[256] = {};

    void SetUp() override {
        ASSERT_TRUE(work.ok());
        // A case that runs several walks starts each from a fresh run.
        run.~Run();
        new (&run)::Run();
        pf_loop_reset();
        Ended = false;
        trace_configure(0, "", 0);
        Timeout = 10;
        ListOverData = false;
        LevelDeep = 0;
        ListAhead = 8;
        IWantName = 0;
        DirInHtm = 0;
        LaunchBrowser = 0;
        FindWord[0] = '\0';
        std::snprintf(run.work_dir, sizeof run.work_dir, "%s/", work.path().c_str());
        reports.work_dir = run.work_dir;
        reports.status = status_panel_sink();
        window = pf_create_window("Vantrel", driver_proc, &run);
        status_create(window);
        run.slots[0].message = pf_register_message(APPLICATION_MESSAGE_NAME);
        run.slots[0].session = CF_new();
        ASSERT_NE(run.slots[0].session, nullptr);
        run.slots[0].session->Status = status_panel_sink();
        run.slots[0].session->Failure = &run.failure;
        run.walk = &walk;
    }
    void TearDown() override {
        // The next SetUp's window sees the run at once: nothing freed may stay in it.
        CF_free(run.slots[0].session);
        run.slots[0].session = nullptr;
        run.walk = nullptr;
        report_close(&reports);
        walk_release(&walk);
        pf_loop_reset();
    }

    // Logs in to the scripted server and walks from root until the run ends;
    // `after_each` looks at the state between messages.
    void run_walk(const vtest::ScriptServer& server, const char* root,
                  const std::function<void()>& after_each = {}) {
        std::snprintf(Host, sizeof Host, "%s", server.host().c_str());
        std::snprintf(MyRootIs, sizeof MyRootIs, "%s", root);
        walk_init(&walk, root);
        std::snprintf(host, sizeof host, "%s", server.host().c_str());
        ASSERT_EQ(CF_init(run.slots[0].session, window, host, run.slots[0].message, nullptr, nullptr, 0), 1);
        Deadline = false;
        pf_start_timer(window, DEADLINE_TIMER, 8000);
        PfMsg msg;
        for (int guard = 0; guard < 100000 && !Ended && !Deadline; ++guard) {
            if (pf_get_message(&msg) != 1) break;
            pf_dispatch_message(&msg);
            if (after_each) after_each();
        }
        pf_stop_timer(window, DEADLINE_TIMER);
        ASSERT_FALSE(Deadline) << server.report();
    }

    // The entry lines of the text report (header and trailer left out).
    std::vector<std::string> reported() const {
        std::vector<std::string> out;
        std::string text = vtest::read_file(reports.text_path);
        size_t at = text.find("\r\n\r\n");
        if (at == std::string::npos) return out;
        for (at += 4; at < text.size();) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            if (line.rfind("*** END", 0) == 0) break;
            out.push_back(line.size() > 30 ? line.substr(30) : line);
            at = end + 2;
        }
        return out;
    }
    bool has_trailer() const {
        return vtest::read_file(reports.text_path).find("*** END WRITE DIRECTORY WITH NO ERROR at ") != std::string::npos;
    }
};

TEST_F(WalkDriverTest, EmptyRootEndsWithTheTrailer) {
    vtest::Script script;
    // An empty start directory is asked once more whether it exists.
    script.login_anonymous().stat_listing("/", {}).expect("CWD /").send("250 OK\r\n").wait_client_close();
    vtest::ScriptServer server(script);
    run_walk(server, "/");
    EXPECT_TRUE(run.completed) << run_failure_text(&run.failure);
    EXPECT_EQ(run.passed_over, 0u);
    EXPECT_TRUE(reported().empty());
    EXPECT_TRUE(has_trailer());
    // The headers and the caption name the login as the session made it
    // (the host as the lookup named it).
    const std::string name = run.slots[0].session->Resolver.host_name;
    const std::string text = vtest::read_file(reports.text_path);
    EXPECT_EQ(text.substr(0, text.find("\r\n\r\n") + 4),
              "Root from: / LevelDeep: 0 at: " + name + " (127.0.0.1) as user: anonymous System: Unix\r\n\r\n");
    EXPECT_EQ(pf_window_title(window), "Connected " + name + " (127.0.0.1)");
}

TEST_F(WalkDriverTest, ReportsThatCouldNotBeWrittenAreNoCompletedRun) {
    vtest::Script script;
    script.login_anonymous().stat_listing("/", {unix_line("a", false)}).wait_client_close();
    vtest::ScriptServer server(script);
    // A directory where the text report should be.
    ASSERT_EQ(mkdir(work.file("DAVIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.file("DAVIR/" + server.host()).c_str(), 0755), 0);
    run_walk(server, "/");
    EXPECT_TRUE(Ended);
    EXPECT_FALSE(run.completed);
    EXPECT_NE(std::strstr(run_failure_text(&run.failure), "could not be written"), nullptr)
        << run_failure_text(&run.failure);
    EXPECT_EQ(std::string(pf_window_title(window)).rfind("Connected", 0), std::string::npos) << "no caption change";
}

TEST_F(WalkDriverTest, WalksBreadthFirstAndPassesOverARefusedDirectory) {
    vtest::Script script;
    script.login_anonymous()
        .stat_listing("/pub", {"total 3", unix_line("A", true), unix_line("B", true), unix_line("f.txt", false)})
        .expect("STAT /pub/A")
        .send("550 Permission denied\r\n")
        .stat_listing("/pub/B", {unix_line("B1", true)})
        .stat_listing("/pub/B/B1", {unix_line("deep.txt", false, "5000000000")})
        .wait_client_close();
    vtest::ScriptServer server(script);
    run_walk(server, "/pub");
    EXPECT_TRUE(run.completed) << run_failure_text(&run.failure) << "\n" << server.report();
    EXPECT_EQ(run.passed_over, 1u);
    EXPECT_EQ(reported(), (std::vector<std::string>{"/pub/A", "/pub/B", "/pub/f.txt", "/pub/B/B1", "/pub/B/B1/deep.txt"}));
    std::string text = vtest::read_file(reports.text_path);
    EXPECT_EQ(text.find("550"), std::string::npos) << "the text report keeps its format";
    EXPECT_EQ(vtest::read_file(reports.refused_path), "/pub/A\t550 Permission denied\n");
    EXPECT_NE(text.find("   5000000000 /pub/B/B1/deep.txt\r\n"), std::string::npos);
}

TEST_F(WalkDriverTest, LevelDeepOneListsOnlyTheRoot) {
    LevelDeep = 1;
    vtest::Script script;
    script.login_anonymous().stat_listing("/", {unix_line("sub", true), unix_line("a", false)}).wait_client_close();
    vtest::ScriptServer server(script);
    run_walk(server, "/");
    EXPECT_TRUE(run.completed) << run_failure_text(&run.failure);
    EXPECT_EQ(reported(), (std::vector<std::string>{"/sub", "/a"}));
    for (const std::string& line : server.lines()) EXPECT_NE(line, "STAT /sub");
}

// Each listing's STAT goes out while the walk is still on the directory
// before it (even the first subdirectory, once the root's entries are in),
// in the same breadth-first order; a refusal of one sent ahead passes it
// over; a directory the depth limit closes, and the end of the walk, cost
// no command: every STAT the server sees is one the walk needed.
TEST_F(WalkDriverTest, NextStatGoesOutWhileTheListingBeforeItIsTakenIn) {
    struct Ahead {
        std::string path;
        uint32_t cursor;  // the directory the walk was on when it went
        bool operator==(const Ahead&) const = default;
    };
    struct Case {
        uint16_t level_deep;
        int32_t list_ahead;
        std::vector<std::string> reported;
        std::vector<Ahead> ahead;
    } cases[] = {
        {0, 1, {"/a", "/b", "/c", "/a/a1", "/a/x", "/b/y", "/a/a1/z"}, {{"/a", 0}, {"/b", 1}, {"/c", 2}}},
        {2, 1, {"/a", "/b", "/c", "/a/a1", "/a/x", "/b/y"}, {{"/a", 0}, {"/b", 1}, {"/c", 2}}},
        // Several at once: all that are known, and /a/a1 as soon as a place
        // is free after /a's entries are in.
        {0, 8, {"/a", "/b", "/c", "/a/a1", "/a/x", "/b/y", "/a/a1/z"},
         {{"/a", 0}, {"/b", 0}, {"/c", 0}, {"/a/a1", 1}}},
        {2, 8, {"/a", "/b", "/c", "/a/a1", "/a/x", "/b/y"}, {{"/a", 0}, {"/b", 0}, {"/c", 0}}},
        {0, 0, {"/a", "/b", "/c", "/a/a1", "/a/x", "/b/y", "/a/a1/z"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "LevelDeep " << c.level_deep << " ListAhead " << c.list_ahead);
        TearDown();
        SetUp();
        LevelDeep = c.level_deep;
        ListAhead = c.list_ahead;
        vtest::Script script;
        script.login_anonymous()
            .stat_listing("/", {unix_line("a", true), unix_line("b", true), unix_line("c", true)})
            .stat_listing("/a", {unix_line("a1", true), unix_line("x", false)})
            .stat_listing("/b", {unix_line("y", false)})
            .expect("STAT /c")
            .send("550 Permission denied\r\n");
        if (c.level_deep == 0) script.stat_listing("/a/a1", {unix_line("z", false)});
        script.wait_client_close();
        vtest::ScriptServer server(script);
        std::vector<Ahead> ahead;
        run_walk(server, "/", [&] {
            for (uint32_t i = 0; i < run.slots[0].session->AheadCount; ++i) {
                uint32_t slot = (run.slots[0].session->AheadFirst + i) % LIST_AHEAD_MAX;
                std::string path = run.slots[0].session->AheadPaths + static_cast<size_t>(slot) * SESSION_PATH_SIZE;
                bool seen = false;
                for (const Ahead& a : ahead) seen = seen || a.path == path;
                if (!seen) ahead.push_back({path, walk.cursor});
            }
        });
        EXPECT_TRUE(run.completed) << run_failure_text(&run.failure) << "\n" << server.report();
        EXPECT_EQ(reported(), c.reported);
        EXPECT_EQ(ahead, c.ahead);
        std::vector<std::string> stats;
        for (const std::string& line : server.lines())
            if (line.rfind("STAT ", 0) == 0) stats.push_back(line);
        std::vector<std::string> expected{"STAT /", "STAT /a", "STAT /b", "STAT /c"};
        if (c.level_deep == 0) expected.push_back("STAT /a/a1");
        EXPECT_EQ(stats, expected) << "every directory once, nothing more";
    }
}

TEST_F(WalkDriverTest, NotificationsThatEndTheRunWithoutTrailer) {
    struct Case {
        uintptr_t code;
        const char* reason;
    } cases[] = {
        {APP_DATA, "unexpected data on the data connection"},
        {0, "unexpected notification 0"},
        {99, "unexpected notification 99"},
    };
    for (const Case& c : cases) {
        run_failure_clear(&run.failure);
        EXPECT_EQ(app_notify(&run, 0, c.code, 0), 0) << c.code;
        EXPECT_NE(std::strstr(run_failure_text(&run.failure), c.reason), nullptr) << run_failure_text(&run.failure);
        EXPECT_FALSE(run.completed);
    }
}

struct QueueOnly : WalkDriverTest {
    void SetUp() override {
        WalkDriverTest::SetUp();
        run.slots[0].session->Queue = queue_init(static_cast<LineQueue*>(std::malloc(sizeof(LineQueue))));
        run.slots[0].session->Window = window;
        run.slots[0].session->ApplicationMessage = run.slots[0].message;
        walk_init(&walk, "/");
        ASSERT_NE(walk_next_dir(&walk), nullptr);
        run.slots[0].dirs.push_back(0);  // the session lists the start directory
    }
    void put(const std::string& line) {
        ASSERT_EQ(queue_put(run.slots[0].session->Queue, line.c_str(), static_cast<uint16_t>(line.size())), 1);
    }
};

TEST_F(QueueOnly, LinesWithAnEmptyQueueOnlyClearTheFlag) {
    run.slots[0].session->SessionFlags = SF_LINES_POSTED | SF_LIST_OVER_DATA;
    EXPECT_EQ(app_notify(&run, 0, APP_LINES, 0), 1);
    EXPECT_EQ(run.slots[0].session->SessionFlags, SF_LIST_OVER_DATA);
    EXPECT_EQ(walk.entries, 0u);
    PfMsg msg;
    EXPECT_EQ(pf_peek_message(&msg), -1) << "nothing posted while the listing goes on";
}

TEST_F(QueueOnly, OneNotificationDrainsTheWholeQueue) {
    for (int i = 0; i < 300; ++i) put(unix_line("f" + std::to_string(i), false));
    run.slots[0].session->SessionFlags = SF_LINES_POSTED;
    EXPECT_EQ(app_notify(&run, 0, APP_LINES, 0), 1);
    EXPECT_EQ(walk.entries, 300u);
    EXPECT_STREQ(walk_entry_path(&walk), "/f299");
    EXPECT_EQ(run.slots[0].session->SessionFlags & SF_LINES_POSTED, 0);
}

// Report lines are batched in memory: a drained batch of a listing still
// under way is on disk once it is old enough (here at once), and the last
// batch by the end of the run.
TEST_F(QueueOnly, DrainedBatchesReachTheReports) {
    std::snprintf(Host, sizeof Host, "%s", "batch");
    report_open(&reports, ReportHeader{});
    const int lag = reports.max_lag_ms;
    reports.max_lag_ms = 0;
    for (int i = 0; i < 3; ++i) put(unix_line("a" + std::to_string(i), false));
    run.slots[0].session->SessionFlags = SF_LINES_POSTED;
    EXPECT_EQ(app_notify(&run, 0, APP_LINES, 0), 1);
    reports.max_lag_ms = lag;
    EXPECT_EQ(reported(), (std::vector<std::string>{"/a0", "/a1", "/a2"}));

    put(unix_line("b", false));
    run.slots[0].session->SessionFlags = SF_LINES_POSTED | SF_LIST_DONE;
    EXPECT_EQ(app_notify(&run, 0, APP_LINES, 0), 1);
    PfMsg msg;
    ASSERT_EQ(pf_peek_message(&msg), 1);
    ASSERT_EQ(msg.wparam, APP_DONE);
    EXPECT_EQ(app_notify(&run, 0, APP_DONE, 0), 0) << "no directory left";
    EXPECT_TRUE(run.completed) << run_failure_text(&run.failure);
    EXPECT_EQ(reported(), (std::vector<std::string>{"/a0", "/a1", "/a2", "/b"}));
    EXPECT_TRUE(has_trailer());
}

TEST_F(QueueOnly, RunningOutOfMemoryEndsTheRun) {
    // More directories than the tree's first block holds, so one needs memory.
    for (int i = 0; i < 300; ++i) put(unix_line("d" + std::to_string(i), true));
    walk.allocate = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(app_notify(&run, 0, APP_LINES, 0), 0);
    EXPECT_STREQ(run_failure_text(&run.failure), "out of memory while adding an entry");
    EXPECT_FALSE(run.completed);
}

}  // namespace
