// The graphical front end on a private Xvfb display: the main window's title
// and texts as the toolkit shows them, its close button, the editor driven
// through its widgets, message boxes, screenshots of each window under
// build/test-artifacts, and whole runs of the program with --gui.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/status_panel.h"
#include "platform/gui.h"
#include "platform/loop_fixture.h"
#include "platform/message_box.h"
#include "platform/screen.h"
#include "settings/editor.h"
#include "settings/settings.h"
#include "support/script_server.h"
#include "support/test_util.h"

#ifdef VANTREL_HAVE_FLTK
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Window.H>
#pragma GCC diagnostic pop
#endif

namespace {

#ifdef VANTREL_HAVE_FLTK

std::string artifact_dir() {
    std::string binary = VANTREL_BINARY;
    std::string dir = binary.substr(0, binary.rfind('/')) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

struct Ppm {
    int width = 0, height = 0;
    std::string pixels;
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<size_t>(y) * width + x) * 3;
    }
};

Ppm read_ppm(const std::string& path) {
    Ppm ppm;
    std::string data = vtest::read_file(path);
    int maxval = 0, used = 0;
    if (sscanf(data.c_str(), "P6 %d %d %d%n", &ppm.width, &ppm.height, &maxval, &used) != 3) return Ppm{};
    ppm.pixels = data.substr(static_cast<size_t>(used) + 1);
    if (ppm.pixels.size() != static_cast<size_t>(ppm.width) * ppm.height * 3) return Ppm{};
    return ppm;
}

// Pixels much darker than the grey background: drawn text.
int dark_pixels(const Ppm& ppm, int left, int top, int width, int height) {
    int dark = 0;
    for (int y = top; y < top + height && y < ppm.height; ++y) {
        for (int x = left; x < left + width && x < ppm.width; ++x) dark += ppm.at(x, y)[0] < 96;
    }
    return dark;
}

// One Xvfb for the whole program, started by the first test that needs it:
// the toolkit opens a display only once. It is started through a shell that
// leaves at once, so it is no child of ours that other tests would see.
class Xvfb : public ::testing::Environment {
public:
    static bool ensure() {
        if (pid > 0 || tried) return pid > 0;
        tried = true;
        std::string xvfb = vtest::find_on_path("Xvfb");
        if (xvfb.empty()) {
            missing = "a display: Xvfb is not on PATH (package xvfb)";
            return false;
        }
        // A display of our own; a number another run holds makes Xvfb exit.
        for (int n = 90; n <= 99 && pid <= 0; ++n) {
            // Claimed first among parallel test programs: the kernel drops
            // the claim when this process ends, however it ends. Read-only
            // is enough to lock, so a claim file another user's run left
            // behind (writable by its owner only) still serves.
            std::string claim = "/tmp/vantrel-gui-test-" + std::to_string(n) + ".lock";
            int claim_fd = open(claim.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
            if (claim_fd < 0) continue;
            if (flock(claim_fd, LOCK_EX | LOCK_NB) != 0) {
                close(claim_fd);
                continue;
            }
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(lock.c_str(), F_OK) == 0) {
                close(claim_fd);
                continue;
            }
            std::string name = ":" + std::to_string(n);
            // -terminate: should this program die early, Xvfb goes with its
            // last client instead of outliving the test.
            vtest::ProcessResult r = vtest::run_process(
                {"/bin/sh", "-c", "'" + xvfb + "' " + name +
                                      " -nolisten tcp -terminate -screen 0 1024x768x24 >/dev/null 2>&1 & echo $!"},
                vtest::ProcessOptions{"", "", 5000, {}});
            pid_t started = static_cast<pid_t>(atoi(r.out.c_str()));
            if (started <= 0) continue;
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 100 && kill(started, 0) == 0 && access(socket.c_str(), F_OK) != 0; ++i) {
                usleep(50 * 1000);
            }
            // An Xvfb that lost the number to a parallel run leaves within
            // moments, while the socket it saw is the other one's.
            usleep(200 * 1000);
            if (kill(started, 0) == 0 && access(socket.c_str(), F_OK) == 0) {
                pid = started;
                display = name;
            } else {
                stop(started);
                close(claim_fd);
            }
        }
        if (pid > 0) {
            setenv("DISPLAY", display.c_str(), 1);
            // Held open from here on, so that -terminate waits for us and not
            // for the first program run on it.
            if (pf_gui_start()) pf_gui_stop();
        } else {
            missing = "a display: Xvfb did not start on any of :90 to :99 (" + xvfb + ")";
        }
        return pid > 0;
    }

    void TearDown() override {
        // Closed first: a display that vanishes under the toolkit ends the process.
        pf_gui_close();
        if (pid > 0) stop(pid);
        pid = -1;
    }

    static pid_t pid;
    static bool tried;
    static std::string display;
    static std::string missing;  // why there is no display, once ensure() failed

private:
    static void stop(pid_t target) {
        kill(target, SIGTERM);
        for (int i = 0; i < 100 && kill(target, 0) == 0; ++i) usleep(20 * 1000);
        if (kill(target, 0) == 0) kill(target, SIGKILL);
    }
};

pid_t Xvfb::pid = -1;
bool Xvfb::tried = false;
std::string Xvfb::display;
std::string Xvfb::missing;
const ::testing::Environment* const xvfb_environment = ::testing::AddGlobalTestEnvironment(new Xvfb);

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::ensure()) VTEST_MISSING(Xvfb::missing);
        pf_loop_reset();
        pf_panel_reset();
        seen().clear();
        ASSERT_TRUE(pf_gui_start());
    }

    void TearDown() override {
        pf_gui_on_dialog_shown(nullptr);
        pf_gui_on_box_shown(nullptr);
        pf_gui_stop();
        pf_loop_reset();
        pf_panel_reset();
    }
};

TEST_F(GuiTest, MainWindowShowsTitleAndPanelAsTheToolkitDrawsThem) {
    PfWindow window = pf_create_window("Vantrel", recording_proc);
    pf_gui_set_main_window(window);
    status_create(window);
    Fl_Window* shown = static_cast<Fl_Window*>(pf_gui_main_window());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->w(), 400);
    EXPECT_EQ(shown->h(), 200);
    EXPECT_STREQ(pf_gui_title(), "Vantrel");

    pf_set_window_title(window, "Searching ftp.example.org");
    EXPECT_STREQ(pf_gui_title(), "Searching ftp.example.org");

    // Texts the toolkit would otherwise read as symbols and shortcuts.
    const char* path = "/pub/@C/R&D/a@b.txt";
    status_item(path);
    status_command("PASS ****");
    status_reply(230);
    pf_gui_pump();
    EXPECT_STREQ(pf_gui_field_text(STATUS_ITEM), path);
    EXPECT_STREQ(pf_gui_field_text(STATUS_CMD), "PASS ****");
    EXPECT_STREQ(pf_gui_field_text(STATUS_RES), "230");
    status_shift_reply();
    pf_gui_pump();
    EXPECT_STREQ(pf_gui_field_text(STATUS_OLD), "230");
    EXPECT_STREQ(pf_gui_field_text(STATUS_RES), "     ");
    const char* labels[][2] = {{"1", "Item:"}, {"3", "Cmd :"}, {"5", "Res :"}, {"7", "Old :"}};
    for (const auto& l : labels) EXPECT_STREQ(pf_gui_field_text(atoi(l[0])), l[1]);
    EXPECT_EQ(strncmp(pf_gui_field_text(0), "Vantrel ", 8), 0);
    EXPECT_EQ(strncmp(pf_gui_field_text(9), "Feedback to", 11), 0);

    std::string file = artifact_dir() + "/main_window.ppm";
    ASSERT_TRUE(pf_gui_save_ppm(shown, file.c_str()));
    Ppm ppm = read_ppm(file);
    ASSERT_EQ(ppm.width, 400);
    ASSERT_EQ(ppm.height, 200);
    const unsigned char* corner = ppm.at(395, 195);
    EXPECT_EQ(corner[0], 192);
    EXPECT_EQ(corner[1], 192);
    EXPECT_EQ(corner[2], 192);
    // Every row of the panel holds drawn text, and the row below it none.
    for (int top : {10, 40, 70, 100, 130}) EXPECT_GT(dark_pixels(ppm, 10, top, 370, 20), 20) << top;
    EXPECT_EQ(dark_pixels(ppm, 0, 175, 400, 25), 0);
}

// A fast walk changes the fields far more often than the screen is drawn:
// the last text must still arrive through the paced redraw alone.
TEST_F(GuiTest, PacedRedrawsEndOnTheLatestText) {
    PfWindow window = pf_create_window("Vantrel", recording_proc);
    status_create(window);
    char text[64];
    for (int i = 0; i < 2000; ++i) {
        snprintf(text, sizeof text, "/pub/entry-%d", i);
        status_item(text);
    }
    auto shown = [] {
        const char* t = pf_gui_field_text(STATUS_ITEM);
        return std::string(t != nullptr ? t : "(no widget)");
    };
    EXPECT_NE(shown(), text);
    // No message comes: only the frame timer's wake-ups can draw it.
    run_for(window, 500);
    EXPECT_EQ(shown(), text);
}

TEST_F(GuiTest, CloseButtonAsksTheLoopWindowToClose) {
    PfWindow window = pf_create_window("Vantrel", recording_proc);
    pf_gui_set_main_window(window);
    status_create(window);
    Fl_Window* shown = static_cast<Fl_Window*>(pf_gui_main_window());
    shown->do_callback();
    // Still on screen: only the window's procedure ends the run.
    EXPECT_TRUE(shown->shown());
    EXPECT_TRUE(run_until(window, [&] { return !pf_window_exists(window); }, 3000));
    int closes = 0;
    for (const SeenMsg& m : seen()) closes += m.message == PF_WM_CLOSE && m.window == window;
    EXPECT_EQ(closes, 1);
}

std::vector<std::string> boxes_seen;

void close_box_hook(const char* text, const char* caption) {
    boxes_seen.push_back(std::string(caption) + ": " + text);
    Fl_Window* box = static_cast<Fl_Window*>(pf_gui_box_window());
    if (box != nullptr && boxes_seen.size() == 1) {
        std::string file = artifact_dir() + "/message_box.ppm";
        if (pf_gui_save_ppm(box, file.c_str())) boxes_seen.push_back("saved");
    }
    pf_gui_close_box();
}

TEST_F(GuiTest, StartUpMessageBoxIsADialogOnTheDisplay) {
    boxes_seen.clear();
    pf_gui_on_box_shown(close_box_hook);
    pf_message_box("CF_init error", "Error");
    ASSERT_EQ(boxes_seen.size(), 2u);
    EXPECT_EQ(boxes_seen[0], "Error: CF_init error");
    EXPECT_EQ(boxes_seen[1], "saved");
    EXPECT_STREQ(pf_last_message_box(), "Error: CF_init error");
    EXPECT_EQ(pf_gui_box_window(), nullptr);
    Ppm ppm = read_ppm(artifact_dir() + "/message_box.ppm");
    EXPECT_GT(ppm.width, 0);
    EXPECT_GT(dark_pixels(ppm, 0, 0, ppm.width, ppm.height), 20);
}

// What the editor hook saw and did, checked once the dialog has closed.
struct EditorRun {
    std::string work;
    std::vector<std::string> notes;
    std::vector<std::string> focus_order;
    std::string loaded_host, loaded_password;
    int password_type = 0;
    std::vector<std::string> list_after_save;
    bool open_after_close = false;
    std::string artifact;
};
EditorRun editor_run_state;

template <typename W>
W* widget(int id) {
    return static_cast<W*>(static_cast<Fl_Widget*>(pf_gui_dialog_widget(id)));
}

void set_input(int id, const char* text) {
    if (id == EDITOR_FILE_NAME) {
        widget<Fl_Input_Choice>(id)->input()->value(text);
    } else {
        widget<Fl_Input>(id)->value(text);
    }
}

void click(int id) { widget<Fl_Button>(id)->do_callback(); }

std::vector<std::string> menu_items() {
    std::vector<std::string> items;
    Fl_Menu_Button* menu = widget<Fl_Input_Choice>(EDITOR_FILE_NAME)->menubutton();
    for (int i = 0; i < menu->size() - 1; ++i) items.push_back(menu->menu()[i].label());
    return items;
}

std::string id_of_focus() {
    for (int id = 1000; id <= 1024; ++id) {
        Fl_Widget* w = static_cast<Fl_Widget*>(pf_gui_dialog_widget(id));
        if (w == nullptr) continue;
        if (Fl::focus() == w) return std::to_string(id);
        if (id == EDITOR_FILE_NAME && Fl::focus() == static_cast<Fl_Input_Choice*>(w)->input()) return "1004";
    }
    return "?";
}

void editor_hook(PfDialog*) {
    EditorRun& r = editor_run_state;
    Fl_Window* window = static_cast<Fl_Window*>(pf_gui_dialog_window());
    r.notes.push_back(std::string("caption ") + window->label());
    r.notes.push_back("size " + std::to_string(window->w()) + "x" + std::to_string(window->h()));

    // The Tab key walks the template's tab stops from the name field on.
    Fl::check();
    for (int i = 0; i < 6; ++i) {
        r.focus_order.push_back(id_of_focus());
        Fl::e_keysym = FL_Tab;
        Fl::e_state = 0;
        Fl::e_text = const_cast<char*>("\t");
        Fl::e_length = 1;
        Fl::handle(FL_KEYBOARD, window);
    }

    // Choosing the listed file loads it into the fields.
    Fl_Input_Choice* combo = widget<Fl_Input_Choice>(EDITOR_FILE_NAME);
    combo->menubutton()->value(0);
    combo->menubutton()->do_callback();
    r.loaded_host = widget<Fl_Input>(EDITOR_HOST)->value();
    r.loaded_password = widget<Fl_Input>(EDITOR_PASSWORD)->value();
    r.password_type = widget<Fl_Input>(EDITOR_PASSWORD)->input_type();

    // The window manager's close and Escape leave the dialog open.
    window->do_callback();
    r.open_after_close = window->shown() && pf_gui_dialog_window() == window;

    // Typed values, saved under a new name without leaving the dialog.
    set_input(EDITOR_FILE_NAME, "mysite");
    set_input(EDITOR_HOST, "new.example.org");
    set_input(EDITOR_LEVEL_DEEP, "-1");
    widget<Fl_Check_Button>(EDITOR_I_WANT_NAME)->value(1);
    click(EDITOR_ONLY_SAVE);
    r.list_after_save = menu_items();

    // A name too long for the directory is refused with a box.
    set_input(EDITOR_FILE_NAME, std::string(300, 'n').c_str());
    click(EDITOR_ONLY_SAVE);
    r.artifact = artifact_dir() + "/editor.ppm";
    if (!pf_gui_save_ppm(window, r.artifact.c_str())) r.artifact.clear();

    set_input(EDITOR_FILE_NAME, "mysite");
    click(EDITOR_SAVE_LAUNCH);
}

TEST_F(GuiTest, EditorDrivenThroughItsWidgets) {
    vtest::TempDir work;
    editor_set_folder((work.path() + "/").c_str());
    ASSERT_TRUE(vtest::write_file(work.file("old.VTR"),
                                  "[General]\nHost=old.example.org\nPassword=s3cret\nFindWord=pub\nTrace=3\n"));
    editor_run_state = EditorRun{};
    boxes_seen.clear();
    pf_gui_on_dialog_shown(editor_hook);
    pf_gui_on_box_shown(close_box_hook);

    RunFailure failure{};
    ASSERT_EQ(editor_run(&failure), 1) << run_failure_text(&failure);
    const EditorRun& r = editor_run_state;
    EXPECT_EQ(r.notes, (std::vector<std::string>{"caption VTR Editor", "size 439x245"}));
    EXPECT_EQ(r.focus_order, (std::vector<std::string>{"1004", "1003", "1007", "1008", "1009", "1015"}));
    EXPECT_EQ(r.loaded_host, "old.example.org");
    EXPECT_EQ(r.loaded_password, "s3cret");
    EXPECT_EQ(r.password_type, FL_SECRET_INPUT);
    EXPECT_TRUE(r.open_after_close);
    EXPECT_EQ(r.list_after_save, (std::vector<std::string>{"mysite.VTR", "old.VTR"}));
    // Only save says where it saved; the too-long name is refused.
    ASSERT_FALSE(boxes_seen.empty());
    EXPECT_EQ(boxes_seen[0], "VTR Editor: Saved " + work.file("mysite.VTR"));
    EXPECT_NE(std::find(boxes_seen.begin(), boxes_seen.end(), "Error: Check Parameter"), boxes_seen.end());

    EXPECT_EQ(std::string(editor_saved_path()), work.file("mysite.VTR"));
    std::string saved = vtest::read_file(work.file("mysite.VTR"));
    for (const char* line : {"Host=new.example.org", "LevelDeep=65535", "IWantName=1", "FindWord=PUB", "Password=s3cret"}) {
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    }

    ASSERT_FALSE(r.artifact.empty());
    Ppm ppm = read_ppm(r.artifact);
    EXPECT_EQ(ppm.width, 439);
    EXPECT_EQ(ppm.height, 245);
    EXPECT_GT(dark_pixels(ppm, 0, 0, ppm.width, ppm.height), 200);
}

// Whole runs of the program: the display is handed over only through the
// environment given here.
class GuiProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::ensure()) VTEST_MISSING(Xvfb::missing);
        unsetenv("DISPLAY");
    }
    void TearDown() override { setenv("DISPLAY", Xvfb::display.c_str(), 1); }
    vtest::ProcessResult run(const vtest::TempDir& dir, const std::vector<std::string>& args, bool with_display) {
        std::vector<std::string> argv = {vtest::vantrel_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        vtest::ProcessOptions options;
        options.cwd = dir.path();
        options.timeout_ms = 30000;
        if (with_display) options.env.push_back("DISPLAY=" + Xvfb::display);
        return vtest::run_process(argv, options);
    }
};

TEST_F(GuiProcessTest, RunInTheMainWindowCompletesAndWritesTheReport) {
    const std::string dir_line = "drwxr-xr-x   1 ftp      ftp      2048 Feb 27 08:15 sub";
    const std::string file_line = "-rw-r--r--   1 ftp      ftp      1234 Feb 27 08:15 a.txt";
    // With --gui, and without it when standard input is not a terminal, as
    // when a file manager opens the file.
    for (const auto& args : {std::vector<std::string>{"--gui", "site.VTR"}, std::vector<std::string>{"site.VTR"}}) {
        vtest::Script script;
        script.login_anonymous().stat_listing("/", {dir_line}).stat_listing("/sub", {file_line}).wait_client_close();
        vtest::ScriptServer server(script, 20000);
        vtest::TempDir dir;
        ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=" + server.host() + "\nFullRFC959=1\nTimeout=20\nTls=0\n"));
        vtest::ProcessResult r = run(dir, args, true);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err << server.report();
        std::string report = vtest::read_file(dir.file("DAVIR/" + server.host()));
        EXPECT_NE(report.find("/sub/a.txt"), std::string::npos) << report;
    }
}

TEST_F(GuiProcessTest, FrontEndChoiceWithoutADisplay) {
    vtest::TempDir dir;
    const struct {
        std::vector<std::string> args;
        bool with_display;
        int exit_code;
        const char* said;
    } cases[] = {
        {{"--gui", "site.VTR"}, false, 2, "needs a graphical display"},
        {{"--gui"}, false, 2, "needs a graphical display"},
        // Kept on the terminal, where without one there is no editor.
        {{"--console"}, true, 2, "usage: vantrel"},
    };
    for (const auto& c : cases) {
        vtest::ProcessResult r = run(dir, c.args, c.with_display);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

#else

// Built without the toolkit every desktop test above is compiled out; this
// one keeps that from passing for a complete run.
TEST(GuiTest, DesktopFrontEndIsBuiltIn) {
    VTEST_MISSING("the desktop front end: built without FLTK and Xlib (packages libfltk1.3-dev, libx11-dev)");
}

#endif

}  // namespace

namespace {

// A file manager offers the program for a file only when the entry's type is
// the one the type description declares for the file's name.
TEST(DesktopEntry, OpensSettingsFilesOfTheDeclaredType) {
    std::string entry = vtest::read_file(vtest::source_dir() + "/tools/vantrel.desktop");
    std::string mime = vtest::read_file(vtest::source_dir() + "/tools/vantrel-mime.xml");
    const std::string type = "application/x-vantrel-settings";
    EXPECT_NE(entry.find("\nMimeType=" + type + ";\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=vantrel --gui %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTerminal=false\n"), std::string::npos) << entry;
    EXPECT_NE(mime.find("<mime-type type=\"" + type + "\">"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<glob pattern=\"*.VTR\""), std::string::npos) << mime;
}

}  // namespace
