// The settings editor end to end on a real terminal: the program started
// without an argument inside a private tmux server, driven by keys, its file
// and its screen checked: the keys, the notices, text beyond ASCII, the ways
// out and their exit status, and a terminal too small for the form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// One tmux server of our own (its own socket), so nothing else is touched.
struct Tmux {
    std::string socket = "vtr-editor-" + std::to_string(getpid());
    bool started = false;

    vtest::ProcessResult run(std::vector<std::string> args) {
        // -u and the locale: typed and shown text is UTF-8 whatever the
        // test's own environment says.
        std::vector<std::string> argv = {"tmux", "-u", "-L", socket, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        vtest::ProcessOptions options;
        options.timeout_ms = 5000;
        options.env = {"LC_ALL=C.UTF-8"};
        return vtest::run_process(argv, options);
    }
    bool start(const std::string& dir, const std::string& command, int width = 100, int height = 30) {
        started = run({"new-session", "-d", "-s", "ed", "-x", std::to_string(width), "-y", std::to_string(height),
                       "-c", dir, command})
                      .exit_code == 0;
        return started;
    }
    void resize(int width, int height) {
        run({"resize-window", "-t", "ed", "-x", std::to_string(width), "-y", std::to_string(height)});
    }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"send-keys", "-t", "ed"});
        run(names);
        // One batch at a time, so the program reads them in order.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void type(const std::string& text) {
        run({"send-keys", "-t", "ed", "-l", "--", text});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string screen() { return run({"capture-pane", "-p", "-t", "ed"}).out; }
    // Polls the screen until it shows text; bounded by timeout_ms.
    bool wait_for_screen(const std::string& text, int timeout_ms) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~Tmux() {
        if (started) run({"kill-server"});
    }
};

bool wait_for_file(const std::string& path, const std::string& text, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (vtest::read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The program without an argument in dir on a width x height terminal, its
// exit status going to dir/rc and its standard error to dir/err, until the
// screen shows `shown`. The tmux server failing to start is a missing tool (a
// machine without a pseudo-terminal, say); the editor not showing up once
// tmux runs is the program's fault, in CI or not.
#define START_EDITOR_SIZED(tmux, dir, width, height, shown)                                               \
    do {                                                                                                  \
        if (vtest::find_on_path("tmux").empty()) VTEST_MISSING("tmux is not on PATH (package tmux)");      \
        std::string command = "LC_ALL=C.UTF-8 " + quoted(vtest::vantrel_binary()) + " 2>err; echo $? > rc"; \
        if (!(tmux).start((dir).path(), command, width, height))                                          \
            VTEST_MISSING("tmux could not start a session");                                              \
        ASSERT_TRUE((tmux).wait_for_screen(shown, 10000))                                                 \
            << "the editor did not show \"" << (shown) << "\" within 10 s; the screen:\n"                  \
            << (tmux).screen() << "\nexit status: " << vtest::read_file((dir).file("rc"))                 \
            << "standard error: " << vtest::read_file((dir).file("err"));                                \
    } while (0)
#define START_EDITOR(tmux, dir) START_EDITOR_SIZED(tmux, dir, 100, 30, "VTR Editor")

// The line of the screen that holds text, "" when none does.
std::string line_with(const std::string& screen, const std::string& text) {
    size_t at = screen.find(text);
    if (at == std::string::npos) return "";
    size_t begin = screen.rfind('\n', at);
    size_t end = screen.find('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return screen.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(EditorTerminal, FillSaveAndExitThroughTheKeyboard) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(vtest::write_file(dir.file("Zeta.vtr"), "[General]\nHost=zeta.example\n"));
    ASSERT_TRUE(vtest::write_file(dir.file("alpha.VTR"), "[General]\nHost=alpha.example\nTrace=3\n"));

    Tmux tmux;
    START_EDITOR(tmux, dir);
    std::string first = tmux.screen();
    EXPECT_NE(first.find(dir.path()), std::string::npos) << first;  // the directory listed
    EXPECT_NE(first.find("Save - launch"), std::string::npos);
    // The keys, and where the keys the form does not hold are set.
    EXPECT_NE(first.find("Esc/F10 leave"), std::string::npos) << first;
    EXPECT_NE(first.find("set in the file or with --set"), std::string::npos) << first;

    // The focus starts on the name: the list, sorted without regard to case;
    // choosing an item loads it.
    tmux.keys({"Down"});
    ASSERT_TRUE(tmux.wait_for_screen("Zeta.vtr", 3000)) << tmux.screen();
    std::string listed = tmux.screen();
    EXPECT_LT(listed.find("alpha.VTR"), listed.find("Zeta.vtr")) << listed;
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_screen("alpha.example", 3000)) << tmux.screen();

    // Escape closes an open list and chooses nothing; the editor stays.
    tmux.keys({"Down"});
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for_screen("VTR Editor", 1000));
    EXPECT_NE(tmux.screen().find("alpha.example"), std::string::npos) << tmux.screen();

    // Focus is still on the name: a new name, then each field in tab order.
    tmux.keys({"End"});
    tmux.keys(std::vector<std::string>(9, "BSpace"));
    tmux.type("mysite");
    tmux.keys({"Tab"});  // Start Root
    tmux.keys(std::vector<std::string>(3, "BSpace"));
    tmux.type("/pub");
    tmux.keys({"Tab", "Space", "Tab", "Tab", "Space", "Tab"});  // I Want Name on, Full RFC959 on; Host
    tmux.keys(std::vector<std::string>(20, "BSpace"));
    tmux.type("127.0.0.1:2121");
    tmux.keys({"Tab", "Tab"});  // User kept; Password
    tmux.keys(std::vector<std::string>(30, "BSpace"));
    tmux.type("hushhush");
    tmux.keys({"Tab"});
    tmux.type("docs");
    tmux.keys({"Tab"});
    tmux.keys({"BSpace"});
    tmux.type("-1");
    tmux.keys({"Tab", "Tab", "Tab"});  // Dir in Htm file, Save - launch, Only save
    tmux.keys({"Enter"});

    std::string saved = dir.file("mysite.VTR");
    ASSERT_TRUE(wait_for_file(saved, "DirInHtm=", 3000)) << tmux.screen();
    std::string text = vtest::read_file(saved);
    for (const char* line : {"Host=127.0.0.1:2121", "MyRootIs=/pub", "User=anonymous", "Password=hushhush",
                             "FindWord=docs", "LevelDeep=65535", "IWantName=1", "FullRFC959=1", "LaunchBrowser=0",
                             "DirInHtm=0"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(vtest::read_file(dir.file("alpha.VTR")).find("mysite"), std::string::npos);
    // Saved under a new name, the loaded file's keys beyond the form go along.
    EXPECT_NE(text.find("Trace=3"), std::string::npos) << text;

    ASSERT_TRUE(tmux.wait_for_screen("Saved " + saved, 3000)) << tmux.screen();
    std::string after = tmux.screen();
    EXPECT_NE(after.find("127.0.0.1:2121"), std::string::npos) << after;
    EXPECT_NE(after.find("********"), std::string::npos) << after;
    EXPECT_EQ(after.find("hushhush"), std::string::npos) << after;
    EXPECT_NE(after.find("[x] I Want Name"), std::string::npos) << after;

    // A name too long for the directory: the box, dismissed with Enter.
    tmux.keys({"Tab", "Tab"});  // Exit, then the name
    tmux.type(std::string(300, 'n'));
    tmux.keys({"BTab", "BTab", "Enter"});  // Only save
    ASSERT_TRUE(tmux.wait_for_screen("Check Parameter", 3000)) << tmux.screen();
    EXPECT_NE(tmux.screen().find("Error"), std::string::npos);
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_screen("VTR Editor", 1000));
    EXPECT_EQ(tmux.screen().find("Check Parameter"), std::string::npos);

    tmux.keys({"Tab", "Enter"});  // Exit
    ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
    EXPECT_EQ(vtest::read_file(dir.file("rc")), "0\n");
    EXPECT_EQ(vtest::read_file(dir.file("err")), "");
}

TEST(EditorTerminal, SaveLaunchRunsWithTheFileJustSaved) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Tmux tmux;
    START_EDITOR(tmux, dir);

    // A port nobody listens on: the run starts, is refused and ends early.
    std::string host = "127.0.0.1:" + std::to_string(vtest::free_port());
    tmux.type("launch");
    tmux.keys({"Tab", "Tab", "Tab", "Tab", "Tab"});
    tmux.type(host);
    tmux.keys(std::vector<std::string>(8, "BTab"));  // back to Save - launch
    tmux.keys({"Enter"});

    ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 10000)) << tmux.screen();
    EXPECT_NE(vtest::read_file(dir.file("launch.VTR")).find("Host=" + host), std::string::npos);
    // A refused connection ends the run early: exit code 1.
    EXPECT_EQ(vtest::read_file(dir.file("rc")), "1\n");
    EXPECT_NE(vtest::read_file(dir.file("err")).find(host), std::string::npos) << vtest::read_file(dir.file("err"));
}

TEST(EditorTerminal, AFreshFormTypesIntoItsFirstFieldAndLaunchesNothingWithoutAHost) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Tmux tmux;
    START_EDITOR(tmux, dir);

    // Typing goes to the name at once; Enter there (no files to list) presses nothing.
    tmux.type("first");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_screen("[first", 3000)) << tmux.screen();
    EXPECT_NE(line_with(tmux.screen(), "[first").find(dir.path()), std::string::npos) << tmux.screen();

    // Save - launch on a form without a Host: a notice, the focus on Host, nothing written.
    tmux.keys({"BTab", "BTab", "BTab", "Enter"});
    ASSERT_TRUE(tmux.wait_for_screen("Type the server in Host Name", 3000)) << tmux.screen();
    tmux.type("h");
    ASSERT_TRUE(tmux.wait_for_screen("Host Name   [h ", 3000)) << tmux.screen();
    EXPECT_FALSE(vtest::file_exists(dir.file("first.VTR")));
    EXPECT_FALSE(vtest::file_exists(dir.file("rc")));

    tmux.keys({"Escape"});
    ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
    EXPECT_EQ(vtest::read_file(dir.file("rc")), "0\n");
    EXPECT_FALSE(vtest::file_exists(dir.file("first.VTR")));
}

// Escape and F10 leave as "Exit" does; Ctrl-C stops the program, which is
// not the user's choice of "Exit": status 1 and a line on standard error.
TEST(EditorTerminal, EscapeAndF10LeaveAsExitDoesAndCtrlCEndsEarly) {
    struct Case {
        const char* key;
        const char* status;
        bool says_why;
    };
    const Case cases[] = {{"Escape", "0\n", false}, {"F10", "0\n", false}, {"C-c", "1\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        vtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        Tmux tmux;
        START_EDITOR(tmux, dir);
        tmux.type("kept");
        tmux.keys({c.key});
        ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
        EXPECT_EQ(vtest::read_file(dir.file("rc")), c.status);
        std::string err = vtest::read_file(dir.file("err"));
        EXPECT_EQ(err.find("interrupted") != std::string::npos, c.says_why) << err;
        EXPECT_FALSE(vtest::file_exists(dir.file("kept.VTR")));
    }
}

TEST(EditorTerminal, TextBeyondAsciiIsTypedEditedShownAndSavedAsUtf8) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Tmux tmux;
    START_EDITOR(tmux, dir);

    // A character of several bytes is one step for the cursor and for the
    // erasing keys.
    tmux.type("Zürich日本x");
    tmux.keys({"BSpace", "BSpace", "Left"});  // "Zürich日", the cursor before the "日"
    tmux.type("é");
    tmux.keys({"Home", "Right", "Right", "Delete"});  // the "r" goes
    tmux.keys({"Tab", "Tab", "Tab", "Tab", "Tab"});   // Host
    tmux.type("127.0.0.1");
    tmux.keys({"Tab", "Tab", "Tab"});  // Search for
    tmux.type("Ærøskøbing");
    tmux.keys(std::vector<std::string>(10, "BTab"));  // Only save
    tmux.keys({"Enter"});

    std::string saved = dir.file("Züiché日.VTR");
    ASSERT_TRUE(wait_for_file(saved, "DirInHtm=", 3000)) << tmux.screen();
    EXPECT_NE(vtest::read_file(saved).find("FindWord=Ærøskøbing\n"), std::string::npos) << vtest::read_file(saved);
    ASSERT_TRUE(tmux.wait_for_screen("Saved " + saved, 3000)) << tmux.screen();
    std::string screen = tmux.screen();
    EXPECT_NE(screen.find("[Züiché日"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[Ærøskøbing "), std::string::npos) << screen;

    tmux.keys({"F10"});
    ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
    EXPECT_EQ(vtest::read_file(dir.file("rc")), "0\n");
}

TEST(EditorTerminal, ATerminalTooSmallShowsWhatItNeedsUntilItGrows) {
    vtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    Tmux tmux;
    START_EDITOR_SIZED(tmux, dir, 70, 30, "the terminal is 70x30; the editor needs at least 80x24");
    EXPECT_EQ(tmux.screen().find("VTR Editor"), std::string::npos) << tmux.screen();
    // Keys typed meanwhile go nowhere.
    tmux.type("blind");

    tmux.resize(100, 30);
    ASSERT_TRUE(tmux.wait_for_screen("VTR Editor", 3000)) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("blind"), std::string::npos) << tmux.screen();
    tmux.resize(80, 23);
    ASSERT_TRUE(tmux.wait_for_screen("the terminal is 80x23; the editor needs at least 80x24", 3000)) << tmux.screen();

    tmux.keys({"Escape"});
    ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
    EXPECT_EQ(vtest::read_file(dir.file("rc")), "0\n");
}

// "Only save" with a name, without one, and onto a path that cannot be
// written: each tells the user what happened, and the editor stays.
TEST(EditorTerminal, OnlySaveSaysWhatBecameOfTheFile) {
    struct Case {
        const char* name;
        const char* blocked_dir;  // made a directory first, so the save fails
        bool read_only;           // the folder made read-only (not for root)
        const char* shown;
        const char* file;  // "" when nothing may be written
    };
    const Case cases[] = {
        {"site", nullptr, false, "Saved ", "site.VTR"},
        {"", nullptr, false, "Type a name in the VTR FileName field", ""},
        {"in-the-way", "in-the-way.VTR", false, "Cannot save in-the-way.VTR: Is a directory", ""},
        {"locked", nullptr, true, "Cannot save locked.VTR: Permission denied", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read_only && geteuid() == 0) continue;  // root writes anyway
        vtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        if (c.blocked_dir != nullptr) {
            ASSERT_EQ(mkdir(dir.file(c.blocked_dir).c_str(), 0700), 0);
        }
        Tmux tmux;
        START_EDITOR(tmux, dir);
        if (c.read_only) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
        }
        tmux.type(c.name);
        tmux.keys({"BTab", "BTab", "Enter"});  // Only save
        bool shown = tmux.wait_for_screen(c.shown, 3000);
        std::string screen = tmux.screen();
        if (c.read_only) chmod(dir.path().c_str(), 0700);
        ASSERT_TRUE(shown) << screen;
        if (*c.file != '\0') {
            EXPECT_NE(screen.find(std::string("Saved ") + dir.file(c.file)), std::string::npos) << screen;
            EXPECT_NE(vtest::read_file(dir.file(c.file)).find("DirInHtm=0"), std::string::npos);
        } else if (c.blocked_dir == nullptr) {
            EXPECT_FALSE(vtest::file_exists(dir.file(std::string(c.name) + ".VTR")));  // ".VTR" unnamed
        }
        // A box (the failures) closes with Enter; the editor is still there.
        if (screen.find("Cannot save") != std::string::npos) tmux.keys({"Enter"});
        tmux.keys({"F10"});
        ASSERT_TRUE(wait_for_file(dir.file("rc"), "\n", 5000)) << tmux.screen();
        EXPECT_EQ(vtest::read_file(dir.file("rc")), "0\n");
    }
}

}  // namespace
