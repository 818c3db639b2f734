// Listing directories: cutting data into lines on a bare session, then whole
// listings with STAT and with PORT and LIST through the real event loop against
// the scripted server, and one directory both ways against real servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/line_queue.h"
#include "session/session.h"
#include "session/session_state_print.h"
#include "settings/settings.h"
#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

// run_proc starts this timer again on each tick, so a message comes about every 10 ms even when
// the sockets are quiet. pump looks at its condition and its deadline only between messages, and
// would do neither in time on a silent loop without it.
constexpr uintptr_t TICK_TIMER = 0x7102;

// Builds a Unix long-format line with the name as the last field, so a name may hold spaces. The
// leading "d" is what should come back as is_dir, which run_proc shows as a trailing slash:
// entry_line("sub", true) ends up as "sub/" in names.
std::string entry_line(const std::string& name, bool dir = false) {
    return std::string(dir ? "d" : "-") + "rw-r--r--   1 owner    group        1234 Jan 01  2020 " + name;
}

// The trace file use_trace set last.
std::string TracePath;

// Reads the file afresh on each call, so a search sees what had been written by then and nothing
// later.
std::string trace_text() { return vtest::read_file(TracePath); }

// The fixtures switch tracing off in TearDown with level 0, before their dir_ member is destroyed,
// so nothing is traced into a directory that has gone.
void use_trace(const vtest::TempDir& dir) {
    TracePath = dir.file("trace.dbg");
    trace_configure(TRACE_GENERAL, TracePath.c_str(), 100000000);
}

// ------------------------------------------------ cutting data into lines

// Just what CF_data_lines touches: the queue, the path, the line part.
struct BareSession {
    // Zeroed as a whole: a test starts with no flags set and no line part held, and sets only the
    // fields its case is about.
    CfSession s{};
    LineQueue queue{};
    char path[SESSION_PATH_SIZE] = "/dir";

    // ListPath points into this very object, so a BareSession must stay where it was built; a copy
    // would still point at the path of the first one.
    BareSession() {
        s.Queue = queue_init(&queue);
        s.ListPath = path;
        df_reset(&s.DataLink);
    }
    // Cases that end in a refusal do not take their lines out, so whatever is still queued is
    // dropped here.
    ~BareSession() { queue_clear(&queue); }

    std::string failure() const { return run_failure_text(s.Failure); }

    // Takes the lines out of the queue as it reads them, so a second call gives only what was
    // queued since. The buffer has to hold the longest accepted line, 4,094 bytes, and its
    // terminator.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        char line[SESSION_PATH_SIZE];
        while (queue_get(&queue, line, sizeof line)) out.emplace_back(line);
        return out;
    }
    // Feeds the chunks in order; the result of the first refusal, else 1.
    int feed(const std::vector<std::string>& chunks) {
        for (const std::string& c : chunks) {
            // DataChunk wants writable memory, and this copy is gone at the end of the pass. A
            // line split over two chunks therefore comes out whole only if CF_data_lines keeps its
            // first part in the session rather than pointing back into the chunk.
            std::string copy = c;
            DataChunk chunk{copy.data(), static_cast<int32_t>(copy.size())};
            if (!CF_data_lines(&s, &chunk)) return 0;
        }
        return 1;
    }
};

class DataLinesTest : public ::testing::Test {
protected:
    // The settings are globals shared by all tests in the process, so each test begins by putting
    // them at known values. MaxEntries 0 keeps the line cap out of the cases that do not set one.
    void SetUp() override {
        pf_loop_reset();
        MaxEntries = 0;
        Timeout = 0;
        use_trace(dir_);
    }
    void TearDown() override {
        trace_configure(0, "", 0);
        MaxEntries = 0;
        pf_loop_reset();
    }
    vtest::TempDir dir_;
};

TEST_F(DataLinesTest, LinesAreCutWhereverTheChunksEnd) {
    const std::string name = "caf\xc3\xa9\tname";  // UTF-8 and a tab stay in the line
    // chunks are fed in order and lines is what the queue must hold afterwards. In "split inside a
    // line", "ab" is held back, then "c\r\nd\n" completes it to "abc" and gives "d" as a line of
    // its own.
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"one chunk", {"a\r\nb\r\n"}, {"a", "b"}},
        {"split inside a line", {"ab", "c\r\nd\n"}, {"abc", "d"}},
        {"three chunks, middle without LF", {"ab", "cd", "ef\nx\n"}, {"abcdef", "x"}},
        {"split between CR and LF", {"abc\r", "\n"}, {"abc"}},
        {"only the CR before the LF goes", {"a\rb\r\r\n"}, {"a\rb\r"}},
        {"bytes kept as they are", {name + "\r\n"}, {name}},
        {"empty chunk", {"", "a\n"}, {"a"}},
        {"last line without LF never queued", {"a\nb"}, {"a"}},
    };
    for (const Case& c : cases) {
        // A new session for each case, since a case may leave an unfinished part behind: the "b"
        // of "a\nb" would otherwise become the start of the next case's first line.
        BareSession b;
        EXPECT_EQ(b.feed(c.chunks), 1) << c.what;
        EXPECT_EQ(b.lines(), c.lines) << c.what;
    }
}

// The same bound as a reply line's: 4,094 bytes before the line feed.
TEST_F(DataLinesTest, LinesUpTo4094BytesPassLongerOnesEndTheRun) {
    // The bound is on the bytes of the line, however they arrive: 2000 + 2094 makes 4094 and
    // passes when the line feed follows alone. The last case has 3000 + 1095 = 4095 bytes and no
    // line feed, so the part held back must be measured too, not just finished lines.
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        int ok;
    } cases[] = {
        {"4094 and LF in one chunk", {std::string(4094, 'a') + "\n"}, 1},
        {"4094 and LF over two chunks", {std::string(4000, 'a'), std::string(94, 'a') + "\n"}, 1},
        {"4094 and LF over three chunks", {std::string(2000, 'a'), std::string(2094, 'a'), "\n"}, 1},
        {"4095 and LF in one chunk", {std::string(4095, 'a') + "\n"}, 0},
        {"4095 and LF over two chunks", {std::string(4000, 'a'), std::string(95, 'a') + "\n"}, 0},
        {"4095 without LF yet", {std::string(3000, 'a'), std::string(1095, 'a')}, 0},
    };
    for (const Case& c : cases) {
        BareSession b;
        EXPECT_EQ(b.feed(c.chunks), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(b.lines(), std::vector<std::string>{std::string(4094, 'a')}) << c.what;
        } else {
            EXPECT_NE(b.failure().find("a listing line of /dir is longer than 4094 bytes"),
                      std::string::npos)
                << c.what;
        }
    }
    // The trace file is shared by all the cases above, so this is looked for once, after the loop.
    EXPECT_NE(trace_text().find("Line Too Long"), std::string::npos);
}

// Lines that are no entries are bounded too: twice MaxEntries in all.
TEST_F(DataLinesTest, TheCapOnLinesEndsTheRunKeepingWhatCameBefore) {
    MaxEntries = 2;
    BareSession b;
    // MaxEntries 2 allows 2 * 2 = 4 lines. Four in one chunk reach the cap without crossing it;
    // the fifth, in the next chunk, is refused, so the count has to run on from chunk to chunk.
    EXPECT_EQ(b.feed({"a\nb\nc\nd\n"}), 1);
    EXPECT_EQ(b.feed({"e\n"}), 0);
    EXPECT_EQ(b.lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_NE(b.failure().find("listing of /dir has more than 4 lines"), std::string::npos)
        << b.failure();
    // Not a memory failure, and not traced as one.
    EXPECT_EQ(trace_text().find("Memory Exhausted"), std::string::npos);
}

TEST_F(DataLinesTest, ReplyLineIsTakenUpToItsLineFeedInTheReaderBuffer) {
    BareSession b;
    // The reader's buffer is not cut at the line end: the next line follows.
    char held[CONTROL_BUFFER_SIZE] = {};
    const char text[] = "213-first\r\nsecond\r\n213 End\r\n";
    // The terminating zero is left out of both the copy and the fill, as bytes read from a socket
    // have none.
    std::memcpy(held, text, sizeof text - 1);
    b.s.Reader.buffer = held;
    b.s.Reader.fill = static_cast<uint16_t>(sizeof text - 1);
    EXPECT_EQ(CF_queue_line(&b.s, held), 1);
    // "213-first" and its CR LF take 11 bytes, so held + 11 is where the second line begins.
    EXPECT_EQ(CF_queue_line(&b.s, held + 11), 1);
    EXPECT_EQ(b.lines(), (std::vector<std::string>{"213-first", "second"}));
    // No line feed in what is held: nothing to queue.
    b.s.Reader.fill = 5;
    // A fill of 5 covers only "213-f". The line feed at index 10 is still in the array but lies
    // beyond the fill and must not be found. The result is 1 all the same: having nothing to queue
    // does not end a run.
    EXPECT_EQ(CF_queue_line(&b.s, held), 1);
    EXPECT_TRUE(b.lines().empty());
}

TEST_F(DataLinesTest, DescriptionStopsAtTheLineEndAndKeepsOtherBytes) {
    BareSession b;
    CF_describe(&b.s, "550 caf\xc3\xa9: no\tsuch\r\nmore\r\n");
    EXPECT_STREQ(b.s.Description, "550 caf\xc3\xa9: no\tsuch");
    std::string long_reply = "550 " + std::string(400, 'x');
    CF_describe(&b.s, long_reply.c_str());
    // The reply is 4 + 400 = 404 bytes long and has no line end, so here it is the length limit
    // that stops the copy, at 254 bytes.
    EXPECT_EQ(std::strlen(b.s.Description), 254u);
    EXPECT_NE(trace_text().find("Pass description: 550 caf"), std::string::npos);
}

// ------------------------------------------------ whole listings

struct ListRun {
    CfSession* s = nullptr;
    RunFailure failure{};  // the run's, as the app points its session at
    uint32_t app_message = 0;
    PfWindow window = 0;
    std::vector<std::string> paths;  // listed in turn: on APP_READY, then on each APP_DONE
    // Index of the path to list next, moved on as soon as a listing is started. While /a of {"/a",
    // "/b"} is being listed it is already 1, so it also points at the first path that may be sent
    // ahead.
    size_t next = 0;
    bool drain = true;  // take the entries on APP_LINES, as the walk driver does
    // Send the next path's STAT ahead as soon as a listing is complete, as the
    // walk driver does; `ahead` names another path than the next one.
    bool prefetch = false;
    std::string ahead;
    // List the path sent ahead as soon as the queue runs dry, before its
    // EV_SENT has been handled.
    bool claim_at_once = false;
    // The entries of all the listings together, in the order they were taken, directories with a
    // trailing slash.
    std::vector<std::string> names;
    // The lparam of each APP_DONE in order: 0 for a completed listing, APP_DONE_REFUSED plus the
    // reply code for one the server refused.
    std::vector<intptr_t> done;
    // How often APP_LINES arrived; a second note must not come while SF_LINES_POSTED is still set
    // from the first.
    int lines_notes = 0;
    // Counts the signs that the run is over: a session call that returned 0, the entry cap, or an
    // APP message other than ready, lines and done. Tests that expect success check that it stays
    // 0.
    int ended = 0;
    bool ready = false;
};

// run_proc is a plain function with no place for a pointer to the test, so it finds the running
// test's state here. It is null between tests, and run_proc checks for that before it uses it.
ListRun* R = nullptr;

// Past the last path this does nothing, so the final APP_DONE simply starts no more work. A path
// CF_list passes over is not a failure: it still gives an APP_DONE, which brings the walk back
// here for the next one.
void list_next(ListRun* r) {
    if (r->next >= r->paths.size()) return;
    if (!CF_list(r->s, r->paths[r->next++].c_str())) ++r->ended;
}

// Plays the part of the application. Messages the session owns go to CF_event first; the session
// answers with the application message, whose wparam tells what happened; then come the two
// timers, and whatever is left goes to the default procedure.
intptr_t run_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (R != nullptr && R->s != nullptr && CF_owns_message(R->s, message)) {
        if (!CF_event(R->s, message, wparam, lparam)) ++R->ended;
        return 0;
    }
    if (R != nullptr && message == R->app_message) {
        switch (wparam) {
        case APP_READY:
            R->ready = true;
            list_next(R);
            break;
        case APP_LINES: {
            ++R->lines_notes;
            bool sent_ahead = false;
            // Paths already ahead follow the current one in order, so the next candidate is at
            // next + AheadCount. With /a to /e, /a being listed and ListAhead 4, next is 1: the
            // passes send paths[1] to paths[4], and then 1 + 4 = 5 ends the loop.
            while (R->prefetch && R->next + R->s->AheadCount < R->paths.size() && CF_can_prefetch(R->s)) {
                const uint8_t before = R->s->AheadCount;
                const std::string& path = R->ahead.empty() ? R->paths[R->next + before] : R->ahead;
                if (!CF_prefetch(R->s, path.c_str())) ++R->ended;
                sent_ahead = true;
                // CF_prefetch also returns 1 when it passes a path over and sends nothing. The
                // count then stays the same, and without this break the loop would try that path
                // for ever. A fixed `ahead` path is sent once only, as the index plays no part in
                // choosing it.
                if (R->s->AheadCount == before || !R->ahead.empty()) break;
            }
            // Undrained lines must not stop the notes that a prefetch waits for.
            if (R->prefetch && !R->drain)
                clear_flag(R->s, SF_LINES_POSTED);
            while (R->drain) {
                // Lowered before the queue is read, so that lines which arrive after it has run
                // dry can post a new note. Left set, it would hold that note back and the listing
                // would stall.
                clear_flag(R->s, SF_LINES_POSTED);
                DirNode* entry = CF_next_entry(R->s);
                if (entry == nullptr) {
                    // CF_next_entry returns null both when the queue is dry and when the entry cap
                    // is passed; only CF_over_cap tells the two apart.
                    if (CF_over_cap(R->s)) ++R->ended;
                    break;
                }
                R->names.emplace_back(std::string(entry->name) + (entry->is_dir ? "/" : ""));
            }
            // Here the STAT just handed over cannot have left yet, since its EV_SENT needs another
            // turn of the loop. The APP_DONE that follows calls list_next as well, which does
            // nothing once the paths are used up.
            if (sent_ahead && R->claim_at_once) list_next(R);
            break;
        }
        case APP_DONE:
            // The result is recorded before the next listing starts, so done keeps the order of
            // paths.
            R->done.push_back(lparam);
            list_next(R);
            break;
        default:
            ++R->ended;  // APP_DATA ends a run
        }
        return 0;
    }
    if (message == PF_WM_TIMER && wparam == TICK_TIMER) {
        pf_start_timer(window, TICK_TIMER, 10);
        return 0;
    }
    // The session's idle timer arrives at the application's window, which has to pass it on; a 0
    // from CF_timeout means the silence ended the run.
    if (message == PF_WM_TIMER && wparam == CF_IDLE_TIMER && R != nullptr && R->s != nullptr) {
        if (!CF_timeout(R->s)) ++R->ended;
        return 0;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

class ListingTest : public ::testing::Test {
protected:
    // Also called by hand for each case of the tests that loop, so it must set everything a case
    // relies on. The loop is reset first, because the message, the window and the timer made below
    // belong to the new one.
    void SetUp() override {
        pf_loop_reset();
        MaxEntries = 0;
        Timeout = 10;
        ListAhead = 1;
        // The scripts play active mode unless a test says otherwise.
        Passive = 0;
        use_trace(dir_);
        // Set before the window exists, so run_proc has its state from the first message on.
        R = &run_;
        run_.app_message = pf_register_message("ListingTest.application");
        run_.window = pf_create_window("listing test", run_proc);
        ASSERT_NE(run_.window, 0u);
        pf_start_timer(run_.window, TICK_TIMER, 10);
    }
    // Tests with several cases call this and SetUp between them, and gtest calls it once more at
    // the end, so it must work on a run that never got a session. The session is freed before run_
    // is overwritten, which would lose the pointer. Connections is not among the settings put back
    // here; the test that changes it restores it itself.
    void TearDown() override {
        if (run_.s != nullptr) CF_free(run_.s);
        run_ = ListRun{};
        R = nullptr;
        pf_loop_reset();
        trace_configure(0, "", 0);
        ListOverData = true;
        MaxEntries = 0;
        Passive = 1;
    }

    // Connects and logs in to host; the listings start on APP_READY.
    void start(const std::string& host, bool over_data, std::vector<std::string> paths) {
        ListOverData = over_data;
        // Must be in place before messages are pumped, since APP_READY takes the first path from
        // it.
        run_.paths = std::move(paths);
        run_.s = CF_new();
        ASSERT_NE(run_.s, nullptr);
        // Set before CF_init, so that a failure while connecting is already recorded where
        // failure() looks.
        run_.s->Failure = &run_.failure;
        host_ = host;
        // CF_init takes a writable host name, so it gets the member's buffer, which stays valid as
        // long as the fixture does, and not the const parameter.
        ASSERT_TRUE(CF_init(run_.s, run_.window, host_.data(), run_.app_message, "anonymous", "test@example.org", 0));
    }

    std::string failure() const { return run_failure_text(&run_.failure); }

    // Runs the real loop until done() holds. The condition is tested before the first message, so
    // one that already holds dispatches nothing. False means the time ran out or the loop gave no
    // more messages.
    bool pump(const std::function<bool()>& done, int ms = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PfMsg msg;
            if (pf_get_message(&msg) <= 0) return false;
            pf_dispatch_message(&msg);
        }
        return true;
    }
    // Runs for the full time, as its condition does not come true. Tests use it after the expected
    // result to give something that must not happen, such as a second APP_DONE or a repeated
    // command, time to show.
    void pump_for(int ms) { pump([] { return false; }, ms); }
    // Also returns true as soon as the run has ended, so a failure shows at once and not after 8
    // seconds. Callers must check ended or done themselves.
    bool until_done(size_t n) {
        return pump([&] { return run_.done.size() >= n || run_.ended > 0; });
    }

    vtest::TempDir dir_;
    ListRun run_;
    std::string host_;
};

TEST_F(ListingTest, StatOfAnEmptyDirectoryGivesOneLinesThenDoneAgainOnRequest) {
    vtest::Script script;
    script.login_anonymous().expect("STAT /empty").send("213 nothing here\r\n").hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), false, {"/empty"});
    ASSERT_TRUE(until_done(1)) << server.report();
    EXPECT_EQ(run_.ended, 0) << failure();
    EXPECT_EQ(run_.lines_notes, 1);
    EXPECT_EQ(run_.done, std::vector<intptr_t>{0});
    EXPECT_TRUE(run_.names.empty());
    // Asking once more after the end posts the end once more.
    EXPECT_EQ(CF_next_entry(run_.s), nullptr);
    ASSERT_TRUE(until_done(2));
    EXPECT_EQ(run_.done, (std::vector<intptr_t>{0, 0}));
    EXPECT_EQ(run_.s->State, SessionState::Stat);
}

TEST_F(ListingTest, StatQueuesTheListingButNotTheReplysOwnFirstAndClosingLines) {
    vtest::Script script;
    script.login_anonymous().stat_listing("/d", {entry_line("a"), entry_line("b"), entry_line("c")}).hold_open();
    vtest::ScriptServer server(script);
    // With nobody taking entries no APP_DONE can be expected, so the test waits for SF_LIST_DONE
    // instead and then reads the raw lines from the queue.
    run_.drain = false;
    start(server.host(), false, {"/d"});
    ASSERT_TRUE(pump([&] { return has_flag(run_.s, SF_LIST_DONE) || run_.ended > 0; }))
        << server.report();
    pump_for(50);
    EXPECT_EQ(run_.lines_notes, 1);  // not again while the first is untaken
    char line[SESSION_PATH_SIZE];
    std::vector<std::string> queued;
    while (queue_get(run_.s->Queue, line, sizeof line)) queued.emplace_back(line);
    EXPECT_EQ(queued, (std::vector<std::string>{entry_line("a"), entry_line("b"), entry_line("c")}));
}

TEST_F(ListingTest, StatListingsGiveTheirEntriesAndRefusalsDoNotStopTheWalk) {
    vtest::Script script;
    script.login_anonymous()
        .expect("STAT /no")
        .send("550 no such directory\r\n")
        .stat_listing("/d", {entry_line("a"), entry_line("sub", true)})
        .hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), false, {"/no", "/d"});
    ASSERT_TRUE(until_done(2)) << server.report();
    EXPECT_EQ(run_.ended, 0) << failure();
    // The refusal of /no arrives as an ordinary end with its code in it, and that is what makes
    // list_next go on to /d.
    EXPECT_EQ(run_.done, (std::vector<intptr_t>{APP_DONE_REFUSED + 550, 0}));
    EXPECT_EQ(run_.names, (std::vector<std::string>{"a", "sub/"}));
    EXPECT_NE(trace_text().find("Pass description: 550 no such directory"), std::string::npos);
}

TEST_F(ListingTest, StatRefusalLeavesTheSessionReady) {
    vtest::Script script;
    script.login_anonymous().expect("STAT /no").send("450 busy\r\n").hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), false, {"/no"});
    ASSERT_TRUE(until_done(1)) << server.report();
    EXPECT_EQ(run_.done, std::vector<intptr_t>{APP_DONE_REFUSED + 450});
    // After a refusal the session is back in Ready, whereas a completed STAT listing leaves it in
    // Stat. CF_can_prefetch tells the two apart by this.
    EXPECT_EQ(run_.s->State, SessionState::Ready);
}

// ------------------------------------------------ the next STAT sent ahead

int count_lines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The server works on /b while /a's lines wait to be taken in; /b's reply
// stays in the socket until /b is listed, and whether a listing or a
// refusal, it is /b's alone.
TEST_F(ListingTest, StatSentAheadIsAnsweredOnlyWhenItsDirectoryIsListed) {
    struct Case {
        const char* name;
        std::vector<std::string> answer;  // sent for STAT /b
        std::vector<std::string> names;
        std::vector<intptr_t> done;
    } cases[] = {
        {"listing", {"213-Status of /b:", entry_line("y"), "213 End"}, {"x", "sub/", "y"}, {0, 0}},
        {"refusal", {"550 No such directory"}, {"x", "sub/"}, {0, APP_DONE_REFUSED + 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once, so the first pass takes down an unused fixture. This
        // also resets run_, which is why the switches are set again after it for every case.
        TearDown();
        SetUp();
        vtest::Script script;
        script.login_anonymous()
            .stat_listing("/a", {entry_line("x"), entry_line("sub", true)})
            .expect("STAT /b")
            .send(vtest::crlf_lines(c.answer))
            .hold_open();
        vtest::ScriptServer server(script);
        run_.drain = false;
        run_.prefetch = true;
        start(server.host(), false, {"/a", "/b"});
        // AheadUnsent back at 0 says the STAT has left the session, and the server's own record
        // says it has arrived. Both are needed before the checks below can say anything about an
        // answer that is waiting.
        ASSERT_TRUE(pump([&] {
            return run_.ended > 0 || (run_.s->AheadCount == 1 && run_.s->AheadUnsent == 0 &&
                                      count_lines(server.lines(), "STAT /b") == 1);
        })) << server.report();
        pump_for(100);  // the answer to /b is in the socket by now
        // The two are "x" and "sub". A larger count would mean that lines of /b had been queued
        // behind those of /a and would be taken for /a's.
        EXPECT_EQ(run_.s->Queue->used_count, 2u) << "only /a's entries";
        EXPECT_EQ(run_.s->Reader.flags & REPLY_OPEN, 0);
        // Taking in /a is the walk's move, not a silence of the server's.
        run_.s->IdleSince -= 1000000;
        EXPECT_EQ(CF_timeout(run_.s), 1);

        run_.drain = true;
        // The note for /a was already handled while drain was off, so no other is due; posting one
        // by hand starts the taking in.
        pf_post_message(run_.window, run_.app_message, APP_LINES, 0);
        ASSERT_TRUE(until_done(2)) << server.report();
        EXPECT_EQ(run_.ended, 0) << failure();
        EXPECT_EQ(run_.names, c.names);
        EXPECT_EQ(run_.done, c.done);
        EXPECT_EQ(count_lines(server.lines(), "STAT /b"), 1);
    }
}

// Several STATs on the wire at once: their replies come back in one stream,
// cut anywhere, and each listing takes its own reply, a refusal among them
// included; every directory is asked for once.
TEST_F(ListingTest, StatsSentAheadTogetherAreAnsweredInTurn) {
    const std::string replies = "213-Status of /b:\r\n" + entry_line("y") + "\r\n213 End\r\n" +
                                "550 /c: Permission denied\r\n" +
                                "213-Status of /d:\r\n" + entry_line("d1") + "\r\n" + entry_line("d2") +
                                "\r\n213 End\r\n" + "213-Status of /e:\r\n" + entry_line("e1") + "\r\n213 End\r\n";
    // The same replies are sent twice over, with a different chunk argument each time, so that the
    // result cannot depend on a reply ending where a read ends.
    for (size_t chunk : {size_t{0}, size_t{5}}) {
        SCOPED_TRACE(chunk);
        TearDown();
        SetUp();
        ListAhead = 4;
        vtest::Script script;
        script.login_anonymous()
            .stat_listing("/a", {entry_line("x")})
            .expect("STAT /b")
            .expect("STAT /c")
            .expect("STAT /d")
            .expect("STAT /e")
            .send(replies, chunk)
            .hold_open();
        vtest::ScriptServer server(script);
        run_.prefetch = true;
        start(server.host(), false, {"/a", "/b", "/c", "/d", "/e"});
        ASSERT_TRUE(until_done(5)) << server.report();
        pump_for(50);
        EXPECT_EQ(run_.ended, 0) << failure();
        EXPECT_EQ(run_.names, (std::vector<std::string>{"x", "y", "d1", "d2", "e1"}));
        // Only the second of the four prefetched replies is a refusal. The zeros after it show
        // that it used up its own reply and did not shift the later ones by a directory.
        EXPECT_EQ(run_.done, (std::vector<intptr_t>{0, 0, APP_DONE_REFUSED + 550, 0, 0}));
        for (const char* stat : {"STAT /a", "STAT /b", "STAT /c", "STAT /d", "STAT /e"})
            EXPECT_EQ(count_lines(server.lines(), stat), 1) << stat;
        EXPECT_EQ(run_.s->AheadCount, 0);
        EXPECT_EQ(run_.s->AheadUnsent, 0);
    }
}

TEST_F(ListingTest, StatSentAheadAndListedBeforeItLeftIsSentOnce) {
    vtest::Script script;
    script.login_anonymous()
        .stat_listing("/a", {entry_line("x")})
        .stat_listing("/b", {entry_line("y")})
        .hold_open();
    vtest::ScriptServer server(script);
    run_.prefetch = true;
    run_.claim_at_once = true;
    start(server.host(), false, {"/a", "/b"});
    ASSERT_TRUE(until_done(2)) << server.report();
    // Gives a second STAT /b time to reach the server, where the count below would catch it.
    pump_for(50);
    EXPECT_EQ(run_.ended, 0) << failure();
    EXPECT_EQ(run_.names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(count_lines(server.lines(), "STAT /b"), 1);
}

TEST_F(ListingTest, ListingAnotherPathThanTheOneSentAheadEndsTheRun) {
    vtest::Script script;
    script.login_anonymous().stat_listing("/a", {entry_line("x")}).expect("STAT /b").hold_open();
    vtest::ScriptServer server(script);
    run_.prefetch = true;
    run_.ahead = "/b";
    start(server.host(), false, {"/a", "/c"});
    // /a completes while /b is ahead, then list_next asks for /c. The next reply on the wire would
    // be /b's, so the run has to end rather than give /b's entries to /c.
    ASSERT_TRUE(pump([&] { return run_.ended > 0; })) << server.report();
    EXPECT_EQ(failure(), "internal: prefetched listing mismatch");
    EXPECT_EQ(count_lines(server.lines(), "STAT /c"), 0);
}

// Nothing goes ahead unless the control connection is free and the listing
// came over it complete; a refused request sends nothing (a bare session has
// no socket to send on).
TEST_F(DataLinesTest, StatGoesAheadOnlyAfterACompleteStatListing) {
    struct Case {
        const char* name;
        std::function<void(CfSession&)> change;
        int allowed;
    } cases[] = {
        {"complete STAT listing", [](CfSession&) {}, 1},
        {"end read, EV_REPLY still queued",
         [](CfSession& s) {
             // With SF_LIST_DONE gone, completeness has to be read from the reader: lines counted
             // for this listing, code 213 and no reply open. Each of the next three cases spoils
             // one of these, with code 150, with REPLY_OPEN, and with no lines counted.
             s.SessionFlags = 0;
             s.ListLines = 3;
             s.Reader.code = 213;
         },
         1},
        {"end of a preliminary reply read",
         [](CfSession& s) {
             s.SessionFlags = 0;
             s.ListLines = 3;
             s.Reader.code = 150;
         },
         0},
        {"reply still being read",
         [](CfSession& s) {
             s.SessionFlags = 0;
             s.ListLines = 3;
             s.Reader.code = 213;
             s.Reader.flags = REPLY_OPEN;
         },
         0},
        {"previous reply's code, none of this one's lines",
         [](CfSession& s) {
             s.SessionFlags = 0;
             s.Reader.code = 213;
         },
         0},
        {"listing over a data connection", [](CfSession& s) { set_flag(&s, SF_LIST_OVER_DATA); }, 0},
        {"run ending", [](CfSession& s) { set_flag(&s, SF_ENDING); }, 0},
        {"refused, session ready", [](CfSession& s) { CF_set_state(&s, SessionState::Ready); }, 0},
        {"a command still leaving", [](CfSession& s) { s.Writer.flags = COMMAND_OPEN; }, 0},
        {"as many ahead as allowed", [](CfSession& s) { s.AheadCount = 2; }, 0},
        {"none allowed ahead", [](CfSession&) { ListAhead = 0; }, 0},
        {"room for one more", [](CfSession& s) { s.AheadCount = 1; }, 1},
        {"sixteen at most",
         [](CfSession& s) {
             // The setting asks for 40, yet LIST_AHEAD_MAX holds, so a large ListAhead cannot go
             // past the fixed limit.
             ListAhead = 40;
             s.AheadCount = LIST_AHEAD_MAX;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareSession bare;
        // Each case starts from a session that may prefetch, with room for two, and change() then
        // alters just what the case is about. ListAhead is set before change() because two of the
        // cases set it to their own value.
        CF_set_state(&bare.s, SessionState::Stat);
        bare.s.Operation = OP_LIST;
        bare.s.SessionFlags = SF_LIST_DONE;
        ListAhead = 2;
        c.change(bare.s);
        const uint8_t before = bare.s.AheadCount;
        EXPECT_EQ(CF_can_prefetch(&bare.s), c.allowed);
        if (c.allowed == 0) {
            // A refused prefetch returns 1, as 0 would mean that the run has ended; that nothing
            // was sent shows in the unchanged count.
            EXPECT_EQ(CF_prefetch(&bare.s, "/next"), 1);
            EXPECT_EQ(bare.s.AheadCount, before);
        }
    }
    // A path CF_list would pass over is not sent ahead either.
    BareSession bare;
    CF_set_state(&bare.s, SessionState::Stat);
    bare.s.Operation = OP_LIST;
    bare.s.SessionFlags = SF_LIST_DONE;
    // The slash and 4090 letters make 4091 characters, 4096 with "STAT " in front. ListAhead is
    // still 40 from the last case and nothing is ahead, so only the length can be the reason for
    // passing it over.
    const std::string too_long = "/" + std::string(4090, 'q');
    EXPECT_EQ(CF_prefetch(&bare.s, too_long.c_str()), 1);
    EXPECT_EQ(bare.s.AheadCount, 0);
}

TEST_F(ListingTest, PathsTooLongToSendArePassedOverWholeNeverCut) {
    const std::string fits = "/" + std::string(4084, 'p');  // "STAT " and it: 4090 characters
    const std::string too_long = "/" + std::string(4090, 'q');
    vtest::Script script;
    script.login_anonymous().expect("STAT " + fits).send("213 empty\r\n").hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), false, {too_long, fits});
    ASSERT_TRUE(until_done(2)) << server.report();
    EXPECT_EQ(run_.ended, 0) << failure();
    // No command was sent for the long path, so there is no reply code to report and 0 is added
    // instead. The walk still goes on to the path that fits.
    EXPECT_EQ(run_.done, (std::vector<intptr_t>{APP_DONE_REFUSED + 0, 0}));
    EXPECT_NE(trace_text().find("Path too long: /qqq"), std::string::npos);
    // Looks for any piece of the long path, since a shortened command would name a different
    // directory.
    for (const std::string& line : server.lines()) EXPECT_EQ(line.find("qqq"), std::string::npos);
}

TEST_F(ListingTest, StatListingBeyondTheCapEndsTheRun) {
    // Three entries stay below the line cap of 2 * 2 = 4, so it must be the entry cap that ends
    // this run.
    MaxEntries = 2;
    vtest::Script script;
    script.login_anonymous().stat_listing("/big", {entry_line("a"), entry_line("b"), entry_line("c")}).hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), false, {"/big"});
    ASSERT_TRUE(pump([&] { return run_.ended > 0; })) << server.report();
    EXPECT_NE(failure().find("listing of /big has more than 2 entries"), std::string::npos)
        << failure();
    // Entries are counted, not the reply's status lines: the two are handed out.
    EXPECT_EQ(run_.names, (std::vector<std::string>{"a", "b"}));
}

// Only a refusal passes a directory over; a code that answers nothing would
// leave a hole in a walk that then claims to be complete.
TEST_F(ListingTest, StatAnswerThatIsNoListingEndsTheRun) {
    struct Case {
        const char* reply;
        const char* failure;  // nullptr: the listing completes
    } cases[] = {
        {"999 What\r\n", "unexpected reply to STAT /d: 999 What"},
        {"000 What\r\n", "unexpected reply to STAT /d: 000 What"},
        {"331 What\r\n", "unexpected reply to STAT /d: 331 What"},
        {"150 Wait\r\n213-Status\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        SetUp();
        vtest::Script script;
        // A whole listing follows the odd code in every case. For the first three it must not
        // rescue the run; for the 150, a preliminary reply, it is the real answer and completes
        // it.
        script.login_anonymous().expect("STAT /d").send(std::string(c.reply) + entry_line("x") + "\r\n213 End\r\n");
        script.hold_open();
        vtest::ScriptServer server(script);
        start(server.host(), false, {"/d"});
        ASSERT_TRUE(until_done(1)) << server.report();
        if (c.failure == nullptr) {
            EXPECT_EQ(run_.ended, 0) << failure();
            EXPECT_EQ(run_.done, std::vector<intptr_t>{0});
            EXPECT_EQ(run_.names, std::vector<std::string>{"x"});
        } else {
            // Exactly one: the listing lines that follow the bad reply must not fail the run a
            // second time.
            EXPECT_EQ(run_.ended, 1);
            EXPECT_NE(failure().find(c.failure), std::string::npos) << failure();
            EXPECT_TRUE(run_.done.empty());
        }
    }
}

std::string three_entries() { return vtest::crlf_lines({entry_line("one"), entry_line("two"), entry_line("three")}); }
const std::vector<std::string> THREE = {"one", "two", "three"};

// The part the LIST cases share, up to an open data connection. The caller adds how the transfer
// goes on and ends.
vtest::Script port_list_until_data(const std::string& path) {
    vtest::Script s;
    s.login_anonymous()
        .expect_prefix("PORT ")
        .send("200 PORT command successful\r\n")
        .expect("LIST " + path)
        .send("150 Here comes the directory listing\r\n")
        .data_connect();
    return s;
}

// A listing over a data connection is complete only when both the closing reply and the close of
// the connection have come, and they may come in either order. Whichever is last has to post the
// one APP_DONE.
TEST_F(ListingTest, ListCompletesOnceWhetherTheReplyOrTheCloseComesFirst) {
    struct Case {
        const char* what;
        std::function<void(vtest::Script&)> end;
    } cases[] = {
        {"226 after the close",
         [](vtest::Script& s) { s.data_send(three_entries()).data_close().pause(50).send("226 Done\r\n"); }},
        {"226 before the close",
         [](vtest::Script& s) { s.data_send(three_entries()).pause(50).send("226 Done\r\n").pause(100).data_close(); }},
        {"a line over three writes",
         [](vtest::Script& s) {
             std::string all = three_entries();
             // The cuts at 20 and 30 bytes both fall inside the first line, so "one" is pieced
             // together from three reads.
             s.data_send(all.substr(0, 20)).pause(40).data_send(all.substr(20, 10)).pause(40);
             s.data_send(all.substr(30)).data_close().send("226 Done\r\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        vtest::Script script = port_list_until_data("/d");
        c.end(script);
        script.hold_open();
        vtest::ScriptServer server(script);
        start(server.host(), true, {"/d"});
        ASSERT_TRUE(until_done(1)) << server.report();
        // Leaves time for a second APP_DONE from whichever of the two events came later.
        pump_for(100);
        EXPECT_EQ(run_.ended, 0) << failure();
        EXPECT_EQ(run_.done, std::vector<intptr_t>{0});
        EXPECT_EQ(run_.names, THREE);
        EXPECT_EQ(run_.s->DataLink.data_socket, PF_INVALID_SOCKET);
        EXPECT_EQ(run_.s->DataLink.listen_socket, PF_INVALID_SOCKET);
    }
}

// Some servers connect as soon as PORT arrives, before LIST: for the first
// directory and for every later one, when the previous listing's close has
// already marked the data connection closed.
TEST_F(ListingTest, ConnectionOpenedOnPortBeforeListIsAcceptedForEveryDirectory) {
    vtest::Script script;
    script.login_anonymous();
    for (const char* path : {"/a", "/b"}) {
        // The server connects and then waits 30 ms before it answers PORT, so the session can meet
        // the incoming connection while it still waits for that reply.
        script.expect_prefix("PORT ")
            .data_connect()
            .pause(30)
            .send("200 Active data connection established.\r\n")
            .expect(std::string("LIST ") + path)
            .send("125 Data connection already open. Transfer starting.\r\n")
            .data_send(three_entries())
            .data_close()
            .send("226 Transfer complete.\r\n");
    }
    script.hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), true, {"/a", "/b"});
    ASSERT_TRUE(until_done(2)) << server.report();
    EXPECT_EQ(run_.ended, 0) << failure();
    EXPECT_EQ(run_.done, (std::vector<intptr_t>{0, 0}));
    EXPECT_EQ(run_.names.size(), 6u);
}

// LIST goes out right behind PORT, so the server has both before it answers
// either and the replies may come in one write; with ListAhead 0 it waits
// for the reply to PORT.
// With several sessions LIST waits too: a busy server may answer it before PORT.
TEST_F(ListingTest, ListGoesOutWithPortUnlessNothingMayGoAhead) {
    // Kept here because TearDown does not put Connections back.
    const int32_t connections = Connections;
    // The first pair is the one case where LIST may go ahead; each of the others takes away one of
    // the two conditions.
    for (const auto& [may_go, sessions] : {std::pair<int32_t, int32_t>{1, 1}, {0, 1}, {1, 2}}) {
        SCOPED_TRACE(testing::Message() << "ListAhead " << may_go << " Connections " << sessions);
        TearDown();
        SetUp();
        ListAhead = may_go;
        Connections = sessions;
        const bool ahead = may_go > 0 && sessions == 1;
        vtest::Script script;
        script.login_anonymous();
        for (const char* path : {"/a", "/b"}) {
            if (ahead) {
                // Both commands are expected before anything is answered, so a session that waited
                // for the 200 would stop here.
                script.expect_prefix("PORT ")
                    .expect(std::string("LIST ") + path)
                    .send("200 PORT command successful\r\n150 Here comes the directory listing\r\n")
                    .data_connect()
                    .data_send(three_entries())
                    .data_close()
                    .send("226 Directory send OK.\r\n");
            } else {
                script.port_listing(path, three_entries());
            }
        }
        script.hold_open();
        vtest::ScriptServer server(script);
        start(server.host(), true, {"/a", "/b"});
        ASSERT_TRUE(pump([&] { return run_.ended > 0 || run_.s->State == SessionState::Port; })) << server.report();
        // Looked at as soon as the state is Port, when no reply to PORT has been handled yet;
        // later the flag would not show which of the two ways was taken.
        EXPECT_EQ(has_flag(run_.s, SF_LIST_SENT), ahead) << "LIST out before the reply to PORT";
        ASSERT_TRUE(until_done(2)) << server.report();
        EXPECT_EQ(run_.ended, 0) << failure();
        EXPECT_EQ(run_.done, (std::vector<intptr_t>{0, 0}));
        EXPECT_EQ(run_.names.size(), 6u);
        EXPECT_EQ(run_.s->AheadUnsent, 0);
    }
    Connections = connections;
}

TEST_F(ListingTest, PortNamesTheControlConnectionsLocalAddressAndTheListeningPort) {
    vtest::Script script;
    script.login_anonymous().port_listing("/d", three_entries()).hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), true, {"/d"});
    ASSERT_TRUE(until_done(1)) << server.report();
    uint16_t port = run_.s->DataLink.port;
    // PORT carries the port as two decimal bytes, high byte first: 50000 would be 195,80, as 195 *
    // 256 + 80 = 50000.
    std::string expected = "PORT 127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
    std::vector<std::string> lines = server.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << server.report();
    EXPECT_EQ(server.last_port(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(run_.names, THREE);
}

TEST_F(ListingTest, RefusedListClosesTheDataConnectionAndTheNextDirectoryIsListed) {
    vtest::Script script;
    script.login_anonymous()
        .expect_prefix("PORT ")
        .send("200 PORT command successful\r\n")
        .expect("LIST /no")
        .send("550 No such directory\r\n")
        .port_listing("/d", three_entries())
        .hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), true, {"/no", "/d"});
    ASSERT_TRUE(until_done(2)) << server.report();
    EXPECT_EQ(run_.ended, 0) << failure();
    // 4646 is the reply's 550 plus 4096, written out so that the number the application receives
    // is fixed here as well.
    EXPECT_EQ(run_.done, (std::vector<intptr_t>{4646, 0}));
    EXPECT_EQ(run_.names, THREE);
    EXPECT_NE(trace_text().find("Pass description: 550 No such directory"), std::string::npos);
}

TEST_F(ListingTest, RefusedListLeavesNoSocketOpenAndTheSessionReady) {
    vtest::Script script;
    script.login_anonymous()
        .expect_prefix("PORT ")
        .send("200 PORT command successful\r\n")
        .expect("LIST /no")
        .send("550 No such directory\r\n")
        .hold_open();
    vtest::ScriptServer server(script);
    start(server.host(), true, {"/no"});
    ASSERT_TRUE(until_done(1)) << server.report();
    EXPECT_EQ(run_.done, std::vector<intptr_t>{4646});
    EXPECT_EQ(run_.s->State, SessionState::Ready);
    // The server never connected, so the listening socket was still waiting and has to be closed
    // by the refusal itself.
    EXPECT_EQ(run_.s->DataLink.listen_socket, PF_INVALID_SOCKET);
    EXPECT_EQ(run_.s->DataLink.data_socket, PF_INVALID_SOCKET);
}

// Each case adds its own script after the login and names a piece of the reason the run must give.
// None of them may post an APP_DONE, since the walk would take that for a directory dealt with.
TEST_F(ListingTest, RunEndingFailuresSayWhy) {
    struct Case {
        const char* what;
        std::function<void(vtest::Script&)> script;
        const char* failure;
    } cases[] = {
        {"PORT refused", [](vtest::Script& s) { s.expect_prefix("PORT ").send("500 PORT not understood\r\n"); },
         "PORT refused: 500 PORT not understood"},
        {"line too long",
         [](vtest::Script& s) {
             s.expect_prefix("PORT ").send("200 ok\r\n").expect("LIST /d").send("150 go\r\n").data_connect();
             // The length of the empty entry is taken off 4095, so the whole line is exactly one
             // byte over the limit whatever the fixed fields measure.
             s.data_send(entry_line(std::string(4095 - entry_line("").size(), 'n')) + "\n");
         },
         "a listing line of /d is longer than 4094 bytes"},
        {"no data connection",
         [](vtest::Script& s) {
             s.expect_prefix("PORT ").send("200 ok\r\n").expect("LIST /d").send("425 Failed to establish connection.\r\n");
         },
         "LIST /d: 425 Failed to establish connection. (the server could not open the data connection"},
        {"no listing code to LIST",
         [](vtest::Script& s) { s.expect_prefix("PORT ").send("200 ok\r\n").expect("LIST /d").send("000 What\r\n"); },
         "unexpected reply to LIST /d: 000 What"},
        // The entries that came before the break are kept (the matrix shows
        // it end to end); the listing is not passed off as complete.
        {"transfer broke off",
         [](vtest::Script& s) {
             s.expect_prefix("PORT ").send("200 ok\r\n").expect("LIST /d").send("150 go\r\n").data_connect();
             s.data_send(entry_line("one") + "\r\n").data_close().send("426 Connection closed; transfer aborted\r\n");
         },
         "listing of /d broke off: 426 Connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        vtest::Script script;
        script.login_anonymous();
        c.script(script);
        script.hold_open();
        vtest::ScriptServer server(script);
        start(server.host(), true, {"/d"});
        ASSERT_TRUE(pump([&] { return run_.ended > 0; })) << server.report();
        EXPECT_NE(failure().find(c.failure), std::string::npos) << failure();
        EXPECT_TRUE(run_.done.empty());
    }
}

// ------------------------------------------------ real servers

void make_tree(const std::string& root) {
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/with space").c_str(), 0755);
    vtest::write_file(root + "/plain.txt", "hello\n");
    vtest::write_file(root + "/caf\xc3\xa9.txt", "utf-8 name\n");
    vtest::write_file(root + "/sub/inner.txt", "x\n");
}

// Servers may list in different orders, so only the set of names is compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class RealServerListingTest : public ListingTest {
protected:
    // Returns a value, so it can use only the EXPECT checks: gtest's ASSERT macros need a void
    // function. Passive is set after SetUp, which puts it to 0. Each call makes a new connection.
    std::vector<std::string> list_root(const vtest::RealServer& server, bool over_data, bool passive = false) {
        TearDown();
        SetUp();
        Passive = passive ? 1 : 0;
        start(server.host(), over_data, {"/"});
        EXPECT_TRUE(until_done(1)) << server.log();
        EXPECT_EQ(run_.ended, 0) << failure() << "\n" << trace_text();
        EXPECT_EQ(run_.done, std::vector<intptr_t>{0});
        // Passive mode connected to the port the server named.
        EXPECT_EQ(pf_address_port(&run_.s->DataLink.target) != 0, passive);
        return sorted(run_.names);
    }
    void both_ways_agree(const vtest::RealServer& server) {
        // Must stand in byte order, as sorted() compares plain bytes.
        const std::vector<std::string> expected = {"caf\xc3\xa9.txt", "plain.txt", "sub/", "with space/"};
        EXPECT_EQ(list_root(server, false), expected) << "STAT";
        EXPECT_EQ(list_root(server, true), expected) << "PORT and LIST";
        EXPECT_EQ(list_root(server, true, true), expected) << "EPSV and LIST";
    }
};

TEST_F(RealServerListingTest, VsftpdListsTheSameEntriesBothWays) {
    // Declared before the server and so destroyed after it: the tree is still there while the
    // server is being shut down.
    vtest::TempDir root;
    make_tree(root.path());
    vtest::RealServer server = vtest::start_vsftpd(root.path());
    VTEST_REQUIRE_SERVER(server);
    both_ways_agree(server);
}

// The same tree and the same expected names with a second server, so the result cannot rest on the
// listing format or replies of just one of them.
TEST_F(RealServerListingTest, PyftpdlibListsTheSameEntriesBothWays) {
    vtest::TempDir root;
    make_tree(root.path());
    vtest::RealServer server = vtest::start_pyftpdlib(root.path());
    VTEST_REQUIRE_SERVER(server);
    both_ways_agree(server);
}

}  // namespace
