// The settings editor end to end on a real terminal: the program started
// without an argument inside a private tmux server, driven by keys, its file
// and its screen checked, then left with "Exit".
#include <gtest/gtest.h>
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
        std::vector<std::string> argv = {"tmux", "-L", socket, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        vtest::ProcessOptions options;
        options.timeout_ms = 5000;
        return vtest::run_process(argv, options);
    }
    bool start(const std::string& dir, const std::string& command) {
        started = run({"new-session", "-d", "-s", "ed", "-x", "100", "-y", "30", "-c", dir, command}).exit_code == 0;
        return started;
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

// The program without an argument in dir, its exit status going to dir/rc and
// its standard error to dir/err. The tmux server failing to start is a
// missing tool (a machine without a pseudo-terminal, say); the editor not
// showing up once tmux runs is the program's fault, in CI or not.
#define START_EDITOR(tmux, dir)                                                                      \
    do {                                                                                             \
        if (vtest::find_on_path("tmux").empty()) VTEST_MISSING("tmux is not on PATH (package tmux)"); \
        std::string command = quoted(vtest::vantrel_binary()) + " 2>err; echo $? > rc";             \
        if (!(tmux).start((dir).path(), command)) VTEST_MISSING("tmux could not start a session");  \
        ASSERT_TRUE((tmux).wait_for_screen("VTR Editor", 10000))                                     \
            << "the editor did not appear within 10 s; the screen:\n"                               \
            << (tmux).screen() << "\nexit status: " << vtest::read_file((dir).file("rc"))            \
            << "standard error: " << vtest::read_file((dir).file("err"));                           \
    } while (0)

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

    // The list, sorted without regard to case; choosing an item loads it.
    tmux.keys({"Tab", "Tab", "Tab", "Down"});
    ASSERT_TRUE(tmux.wait_for_screen("Zeta.vtr", 3000)) << tmux.screen();
    std::string listed = tmux.screen();
    EXPECT_LT(listed.find("alpha.VTR"), listed.find("Zeta.vtr")) << listed;
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for_screen("alpha.example", 3000)) << tmux.screen();

    // Escape leaves the dialog alone.
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for_screen("VTR Editor", 1000));

    // Focus is on the name: a new name, then each field in tab order.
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
    tmux.keys({"Tab", "Tab", "Tab"});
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

}  // namespace
