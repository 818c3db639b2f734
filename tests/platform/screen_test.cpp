// The status panel's screen: texts kept for readers, changes passed to the
// front end, and the terminal front end drawing safely and sparingly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/message_loop.h"
#include "platform/screen.h"
#include "platform/screen_internal.h"

namespace {

// Checks the screen from two sides. In process, a table of counting callbacks stands in as the
// front end and shows which calls reach it. For the terminal front end, drawn_on_terminal runs a
// body in a forked child on a pseudo-terminal and returns the raw bytes, which the tests search
// for text and escape sequences. The erase-to-end-of-line sequence is counted as the mark of one
// drawn line, so its count tells how often the line was redrawn.
int changes = 0, flushes = 0;
std::string last_title;
const PfScreenOps counting = {[] { ++changes; }, [](const char* t) { last_title = t; }, [] { ++flushes; }};

}  // namespace

TEST(Screen, KeepsTextsAndTellsTheFrontEnd) {
    pf_panel_reset();
    pf_loop_reset();
    changes = flushes = 0;
    pf_screen_use(&counting);
    pf_panel_create(2, "", 60, 40, 1000, 20);
    pf_panel_set_text(2, "/pub/docs/read.me");
    EXPECT_STREQ(pf_panel_text(2), "/pub/docs/read.me");
    char buf[5];
    // Five bytes hold four characters and the terminator, and the result counts the characters
    // copied.
    EXPECT_EQ(pf_panel_get_text(2, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "/pub");
    EXPECT_STREQ(pf_panel_text(PF_PANEL_FIELDS), "");
    EXPECT_STREQ(pf_panel_text(-1), "");
    // One change for creating the field and one for setting its text; the reads add none.
    EXPECT_EQ(changes, 2);

    PfWindow w = pf_create_window("Vantrel", nullptr);
    pf_set_window_title(w, "Searching example.org");
    EXPECT_EQ(last_title, "Searching example.org");
    pf_screen_flush();
    EXPECT_EQ(flushes, 1);
    // Detaches the counting table so that later tests do not draw into it.
    pf_screen_use(nullptr);
    pf_loop_reset();
    pf_panel_reset();
}

TEST(Screen, EscapesControlBytesAndCutsAtTheWidth) {
    struct Case {
        const char* text;
        size_t columns;
        const char* shown;
    } cases[] = {
        {"plain", 80, "plain"},
        {"\x1b]0;owned\x07", 80, "\\x1b]0;owned\\x07"},
        {"a\r\nb\x7f", 80, "a\\x0d\\x0ab\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", 80, "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays text
        {"x\xc2\x9b" "2J", 80, "x\\x9b2J"},                          // a C1 control in UTF-8 does not
        {"abcdef", 4, "abcd"},
        {"ab\x1b", 4, "ab"},                                          // an escape never split
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},          // columns, not bytes
    };
    // An escaped byte takes four columns. With "ab" and an ESC byte in 4 columns, the escape would
    // end at column 6, so it is dropped whole and "ab" remains. Three two-byte letters in 2
    // columns give two letters, which is four bytes.
    for (const Case& c : cases) {
        char out[128];
        // The result is a length in bytes, not columns, and the string compared is built from it.
        size_t n = pf_screen_escape(c.text, out, sizeof out, c.columns);
        EXPECT_EQ(std::string(out, n), c.shown) << c.text;
    }
}

// Runs body in a child whose stdout is a terminal and returns what it drew.
static std::string drawn_on_terminal(void (*body)()) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    // Taken before the fork so that the child can open its end by name.
    std::string slave_name = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        dup2(slave, STDOUT_FILENO);
        body();
        // Skips exit handlers and the flushing of stdio buffers inherited from the parent, so
        // neither adds to the output. A body that wants exit handlers to run calls exit itself.
        _exit(0);
    }
    std::string got;
    char buf[4096];
    // Bounds the wait: 200 silent polls of 50 ms come to about 10 seconds.
    for (int i = 0; i < 200; ++i) {
        pollfd p{master, POLLIN, 0};
        // The child's end is looked for only when nothing is waiting to be read, so what it drew
        // before ending is collected first.
        if (poll(&p, 1, 50) <= 0) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) break;
            continue;
        }
        ssize_t n = read(master, buf, sizeof buf);
        // On Linux, reading the master fails once the child's side is closed, which is a normal
        // end here.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    // Reaps the child when the loop ended on the read; if it was already reaped above, this
    // returns at once.
    waitpid(child, nullptr, 0);
    close(master);
    return got;
}

static size_t occurrences(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(TerminalScreen, DrawsEscapedTextOnceAndAgainOnlyWhenFlushed) {
    std::string out = drawn_on_terminal([] {
        pf_panel_create(0, "Item:", 10, 40, 45, 20);
        pf_panel_create(1, "", 60, 40, 1000, 20);
        pf_screen_title("Connecting evil\x1b]0;x\x07");
        // Without the loop running, the pacing frame never ends: only the first
        // change is drawn, and the flush draws the rest.
        for (int i = 0; i < 10000; ++i) pf_panel_set_text(1, "file");
        pf_panel_set_text(1, "last \x1b[2J");
        pf_screen_flush();
    });
    // Only the outer ESC and BEL are real and frame the title; those inside the text appear
    // escaped, so the text cannot end the title early.
    EXPECT_NE(out.find("\x1b]0;Connecting evil\\x1b]0;x\\x07\x07"), std::string::npos) << out;
    EXPECT_NE(out.find("Item: last \\x1b[2J"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(occurrences(out, "\x1b[K"), 2u) << out;  // one line, drawn twice
}

TEST(TerminalScreen, DrawsNothingWhenStdoutIsNoTerminal) {
    // The capture points stdout at a file, so the front end finds no terminal there.
    testing::internal::CaptureStdout();
    pf_panel_reset();
    pf_panel_create(0, "Item:", 10, 40, 45, 20);
    pf_screen_title("title");
    pf_screen_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    pf_panel_reset();
}

TEST(TerminalScreen, PacedChangesAreDrawnWhenTheFrameEnds) {
    std::string out = drawn_on_terminal([] {
        pf_loop_reset();
        PfWindow w = pf_create_window("t", nullptr);
        pf_panel_create(0, "first", 10, 40, 45, 20);  // drawn at once; a frame starts
        pf_panel_set_text(0, "second");                // waits for the frame's end
        // Ends the loop below after 300 ms, time enough for the frame started by the first draw to
        // finish and bring out "second".
        pf_start_timer(w, 1, 300);
        PfMsg m;
        while (pf_get_message(&m) == 1 && m.message != PF_WM_TIMER) pf_dispatch_message(&m);
        pf_panel_set_text(0, "third");  // the frames have stopped: drawn at once
        pf_loop_reset();
    });
    EXPECT_NE(out.find("second"), std::string::npos) << out;
    EXPECT_NE(out.find("third"), std::string::npos) << out;
    // One draw each for "first", "second" and "third".
    EXPECT_EQ(occurrences(out, "\x1b[K"), 3u) << out;
}

TEST(TerminalScreen, OwnTitleIsPushedOnceAndPoppedAtTheEnd) {
    // The xterm sequences that save the current title on the terminal's stack and bring it back.
    const std::string push = "\x1b[22;0t", pop = "\x1b[23;0t";
    struct Case {
        const char* how;
        void (*body)();
    } cases[] = {
        {"restored by the run", [] {
             pf_screen_title("Searching a");
             pf_screen_title("Connected a");
             pf_terminal_restore_title();
             pf_terminal_restore_title();  // once only
         }},
        // A start-up failure returns without a word to the screen.
        {"restored at exit", [] {
             pf_screen_title("Searching a");
             // Runs the exit handlers, which the helper's _exit would skip, so the title has to be
             // restored from there.
             exit(0);
         }},
    };
    for (const Case& c : cases) {
        const std::string out = drawn_on_terminal(c.body);
        EXPECT_EQ(occurrences(out, push), 1u) << c.how << ": " << out;
        EXPECT_EQ(occurrences(out, pop), 1u) << c.how << ": " << out;
        // The push must precede the first title set, or the terminal would save the program's own
        // title instead of the user's.
        EXPECT_LT(out.find(push), out.find("\x1b]0;Searching a")) << c.how;
        // Nothing may set a title after the pop, or the restored one would be overwritten.
        EXPECT_GT(out.rfind(pop), out.rfind("\x1b]0;")) << c.how;
    }
}

TEST(TerminalScreen, QuietDrawsNothingAndLeavesTheTitleAlone) {
    std::string out = drawn_on_terminal([] {
        pf_terminal_quiet();
        pf_panel_create(0, "first", 10, 40, 45, 20);
        pf_screen_title("Searching a");
        pf_screen_flush();
        pf_terminal_restore_title();
        // Written past the screen code to prove that the child ran to its end and the terminal
        // carried its output; an empty result alone would not show that.
        if (write(STDOUT_FILENO, "end", 3) != 3) _exit(1);
    });
    EXPECT_EQ(out, "end");
}
