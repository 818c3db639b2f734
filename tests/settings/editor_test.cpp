// The settings editor's logic driven through the dialog's control table, with
// no screen: the file list, names and extensions, the saved keys, loading a
// file, the depth text, the notices and refusals, the password from outside
// the file, and the file mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/ini_file.h"
#include "settings/editor.h"
#include "settings/settings.h"
#include "support/test_util.h"

namespace {

// Drives the editor's dialog procedure without a screen. A test puts files into a temporary
// folder, creates the dialog with open(), sets control texts and clicks buttons, then checks three
// results: the controls, the files on disk and the settings globals such as Host and Password.
// Files that should be listed go in before open(), because the name list is built from the folder
// as it stands then. The editor's folder and the settings globals belong to the process, not to
// the fixture, so they carry over between tests unless something sets them again.
struct EditorTest : ::testing::Test {
    vtest::TempDir dir;
    // Declared after dir because members are initialised in order. The trailing slash matters:
    // expected paths are built by plain concatenation, as in folder + "*.VTR".
    std::string folder = dir.path() + "/";
    PfDialog* dialog = nullptr;

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        editor_set_folder(folder.c_str());
    }
    void TearDown() override {
        // Tests that open several dialogs destroy them themselves and set the pointer back to
        // null, so this destroys only what a test left open, including after a failed assertion.
        if (dialog != nullptr) pf_dialog_destroy(dialog);
    }

    // Overwrites the pointer, so a loop must destroy the previous dialog before it calls this
    // again.
    void open() {
        dialog = pf_dialog_create(&EditorTemplate, editor_proc);
        ASSERT_NE(dialog, nullptr);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (int i = 0; i < pf_dialog_item_count(dialog, EDITOR_FILE_NAME); ++i) {
            names.push_back(pf_dialog_item_text(dialog, EDITOR_FILE_NAME, i));
        }
        return names;
    }
    std::string text(int id) {
        char buffer[PF_CONTROL_TEXT_SIZE];
        pf_dialog_get_text(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    // Reads one key straight from the file, past the settings globals. The "<missing>" default
    // tells an absent key from one written with an empty value.
    std::string key(const std::string& file, const char* name) {
        char buffer[512];
        pf_ini_get_string("General", name, "<missing>", buffer, sizeof buffer, dir.file(file).c_str());
        return buffer;
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        // The wildcard is wider than the editor's own *.VTR, so a file saved under another
        // extension shows up here too.
        pf_list_files(dir.path().c_str(), "*", names);
        return names;
    }
};

// The list takes names that end in .VTR in either case. old.vtr.bak and x.VTRX fail because the
// extension is not at the end, and sub.VTR because it is a directory.
TEST_F(EditorTest, OpeningListsTheSettingsFilesOfTheFolderAndLoadsNothing) {
    for (const char* name : {"b.VTR", "MySite.vtr", "a.Vtr", "old.vtr.bak", "notes.txt", "x.VTRX"}) {
        ASSERT_TRUE(vtest::write_file(dir.file(name), "[General]\nHost=h\n"));
    }
    ASSERT_EQ(mkdir(dir.file("sub.VTR").c_str(), 0700), 0);
    // An earlier test in the same process may have left a host here; cleared, it shows below that
    // opening loads no settings.
    Host[0] = '\0';
    open();

    // Sorted without regard to case: by byte value MySite.vtr would come first, since 'M' sorts
    // before 'a'.
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.Vtr", "b.VTR", "MySite.vtr"}));
    // The folder is shown without the trailing slash it was set with.
    EXPECT_EQ(text(EDITOR_DIRECTORY), dir.path());
    EXPECT_EQ(std::string(editor_file_pattern()), folder + "*.VTR");
    // The depth is blank too, not "0": a fresh form shows no defaults, which appear only once a
    // file is chosen.
    for (int id : {EDITOR_FILE_NAME, EDITOR_ROOT, EDITOR_HOST, EDITOR_USER, EDITOR_PASSWORD, EDITOR_FIND_WORD,
                   EDITOR_LEVEL_DEEP}) {
        EXPECT_EQ(text(id), "") << id;
    }
    for (int id : {EDITOR_I_WANT_NAME, EDITOR_FULL_RFC959, EDITOR_LAUNCH_BROWSER, EDITOR_DIR_IN_HTM}) {
        EXPECT_EQ(pf_dialog_get_check(dialog, id), 0) << id;
    }
    EXPECT_STREQ(Host, "");
    // On the first field, so Enter on a fresh form presses no button.
    EXPECT_EQ(dialog->controls[dialog->focus].tmpl->id, EDITOR_FILE_NAME);
    EXPECT_FALSE(dialog->ended);
}

// old.vtr.bak has .vtr in the middle and is saved as typed. The list wants the extension at the
// end, so that file is written but not listed.
TEST_F(EditorTest, NamesGetTheExtensionOnlyWhenTheyLackIt) {
    struct Case {
        const char* typed;
        const char* saved;
        bool listed;
    };
    const Case cases[] = {
        {"mysite", "mysite.VTR", true},
        {"MySite.vtr", "MySite.vtr", true},
        {"old.vtr.bak", "old.vtr.bak", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        vtest::TempDir fresh;
        // Replaces the folder from SetUp for this round, so the directory holds just the one file
        // saved in it. The next test's SetUp points the editor back to its own folder.
        editor_set_folder((fresh.path() + "/").c_str());
        open();
        pf_dialog_set_text(dialog, EDITOR_FILE_NAME, c.typed);
        pf_dialog_click(dialog, EDITOR_ONLY_SAVE);

        std::vector<std::string> names;
        pf_list_files(fresh.path().c_str(), "*", names);
        EXPECT_EQ(names, std::vector<std::string>{c.saved});
        EXPECT_EQ(std::string(editor_saved_path()), fresh.path() + "/" + c.saved);
        std::vector<std::string> expected_list;
        if (c.listed) expected_list.push_back(c.saved);
        // The list is read again after a save, so the new file appears without reopening the
        // dialog.
        EXPECT_EQ(listed(), expected_list);
        EXPECT_FALSE(dialog->ended);
        // Success is reported in the notice; the message box is kept for failures.
        EXPECT_EQ(dialog->message_count, 0);
        EXPECT_EQ(std::string(dialog->notice), "Saved " + fresh.path() + "/" + c.saved);
        pf_dialog_destroy(dialog);
        dialog = nullptr;
    }
}

// A name of blanks counts as no name, and both save buttons refuse it with a notice rather than a
// message box.
TEST_F(EditorTest, WithoutANameNothingIsSavedAndTheNameIsAskedFor) {
    for (const char* typed : {"", "   "}) {
        for (int button : {EDITOR_ONLY_SAVE, EDITOR_SAVE_LAUNCH}) {
            SCOPED_TRACE(std::string("'") + typed + "' " + std::to_string(button));
            open();
            pf_dialog_set_text(dialog, EDITOR_HOST, "127.0.0.1");
            pf_dialog_set_text(dialog, EDITOR_FILE_NAME, typed);
            // A new form already has its focus on the name, so the focus is moved away first;
            // otherwise the check below would pass even if the refusal did not move it.
            pf_dialog_set_focus(dialog, EDITOR_EXIT);
            pf_dialog_click(dialog, button);
            EXPECT_TRUE(files().empty());
            EXPECT_FALSE(dialog->ended);
            EXPECT_NE(std::string(dialog->notice).find("Type a name"), std::string::npos) << dialog->notice;
            EXPECT_EQ(dialog->controls[dialog->focus].tmpl->id, EDITOR_FILE_NAME);
            EXPECT_EQ(dialog->message_count, 0);
            pf_dialog_destroy(dialog);
            dialog = nullptr;
        }
    }
}

TEST_F(EditorTest, SaveLaunchNeedsAHostToCrawl) {
    // The placeholder host would be refused at start-up, with the form gone.
    for (const char* host : {"", " \t", "ftp.example.org", "FTP.Example.Org.:21"}) {
        SCOPED_TRACE(host);
        open();
        pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "site");
        pf_dialog_set_text(dialog, EDITOR_HOST, host);
        pf_dialog_click(dialog, EDITOR_SAVE_LAUNCH);
        EXPECT_FALSE(dialog->ended);
        EXPECT_TRUE(files().empty());
        EXPECT_NE(std::string(dialog->notice).find("Host Name"), std::string::npos) << dialog->notice;
        EXPECT_EQ(dialog->controls[dialog->focus].tmpl->id, EDITOR_HOST);
        pf_dialog_destroy(dialog);
        dialog = nullptr;
    }
}

// Fields left empty are still written as keys, and loading the file turns the empty texts into the
// defaults, such as "/" for the root and "anonymous" for the user.
TEST_F(EditorTest, SaveLaunchWithOnlyAHostWritesTheTenKeysAndRunsOnDefaults) {
    open();
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "blank");
    pf_dialog_set_text(dialog, EDITOR_HOST, "127.0.0.1");
    pf_dialog_click(dialog, EDITOR_SAVE_LAUNCH);

    EXPECT_TRUE(dialog->ended);
    // The result tells the caller how the form ended: 1 to launch with the saved path, 0 to leave.
    EXPECT_EQ(dialog->result, 1);
    EXPECT_EQ(std::string(editor_saved_path()), dir.file("blank.VTR"));
    std::string written = vtest::read_file(dir.file("blank.VTR"));
    for (const char* line : {"Host=127.0.0.1", "MyRootIs=", "User=", "Password=", "FindWord=", "LevelDeep=0", "IWantName=0",
                             "FullRFC959=0", "LaunchBrowser=0", "DirInHtm=0"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line;
    }
    // In the order they are written.
    size_t last = 0;
    for (const char* k : {"Host", "MyRootIs", "User", "Password", "FindWord", "LevelDeep", "IWantName", "FullRFC959",
                          "LaunchBrowser", "DirInHtm"}) {
        // Each key must start no earlier than the one before it, so last moves through the file as
        // the loop goes on.
        size_t at = written.find(std::string(k) + "=");
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GE(at, last) << k;
        last = at;
    }
    // Trace has no control on the form, so a file made from a fresh form does not get that key.
    EXPECT_EQ(written.find("Trace"), std::string::npos);

    settings_load(editor_saved_path());
    EXPECT_STREQ(Host, "127.0.0.1");
    EXPECT_STREQ(MyRootIs, "/");
    EXPECT_STREQ(User, "anonymous");
    EXPECT_STREQ(Password, "vantrel@example.org");
    EXPECT_EQ(LevelDeep, 0);
}

// The port stays part of the Host value, a space inside the password survives, and check boxes are
// written as 1 or 0.
TEST_F(EditorTest, TypedValuesAreSavedAsTyped) {
    open();
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "site");
    pf_dialog_set_text(dialog, EDITOR_ROOT, "/pub/linux");
    pf_dialog_set_text(dialog, EDITOR_HOST, "127.0.0.1:2121");
    pf_dialog_set_text(dialog, EDITOR_USER, "joe");
    pf_dialog_set_text(dialog, EDITOR_PASSWORD, "s3cret word");
    pf_dialog_set_text(dialog, EDITOR_FIND_WORD, "readme");
    pf_dialog_set_text(dialog, EDITOR_LEVEL_DEEP, "3");
    pf_dialog_set_check(dialog, EDITOR_I_WANT_NAME, 1);
    pf_dialog_set_check(dialog, EDITOR_DIR_IN_HTM, 1);
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);

    EXPECT_EQ(key("site.VTR", "MyRootIs"), "/pub/linux");
    EXPECT_EQ(key("site.VTR", "Host"), "127.0.0.1:2121");
    EXPECT_EQ(key("site.VTR", "User"), "joe");
    EXPECT_EQ(key("site.VTR", "Password"), "s3cret word");
    EXPECT_EQ(key("site.VTR", "FindWord"), "readme");  // as typed, not upper-cased
    EXPECT_EQ(key("site.VTR", "LevelDeep"), "3");
    EXPECT_EQ(key("site.VTR", "IWantName"), "1");
    EXPECT_EQ(key("site.VTR", "FullRFC959"), "0");
    EXPECT_EQ(key("site.VTR", "LaunchBrowser"), "0");
    EXPECT_EQ(key("site.VTR", "DirInHtm"), "1");
}

// Blanks and one sign may come before the digits, and reading stops at the first other character,
// so "  +42x" gives 42 and "- 5" gives 0. The result wraps at 65536: 70000 - 65536 = 4464, and -1
// becomes 65535.
TEST_F(EditorTest, DepthTextKeepsTheLow16BitsOfItsLeadingNumber) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {"abc", "0"}, {"-1", "65535"}, {"", "0"}, {"  +42x", "42"}, {"70000", "4464"}, {"\t7", "7"}, {"- 5", "0"},
    };
    open();
    // One dialog saves over the same file in every round, so each value also has to replace the
    // one written before it.
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "deep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        pf_dialog_set_text(dialog, EDITOR_LEVEL_DEEP, c.typed);
        pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
        EXPECT_EQ(key("deep.VTR", "LevelDeep"), c.saved);
    }
}

// Follows one file through loading, saving in place, saving under a new name and saving onto
// another existing file, to show which keys come from the form and which from a file.
TEST_F(EditorTest, SelectingAFileShowsItAndSavingKeepsWhatTheEditorDoesNotOwn) {
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"),
                                  "[General]\r\nHost=ftp.test\r\nMyRootIs=/pub\r\nUser=joe\r\nPassword=pw\r\n"
                                  "FindWord=readme\r\nIWantName=2\r\nFullRFC959=1\r\nLaunchBrowser=0\r\n"
                                  "DirInHtm=1\r\nLevelDeep=70000\r\nTrace=255\r\nTraceLen=5\r\n"
                                  "Timeout=30\r\nTls=1\r\nPassive=0\r\nConnections=2\r\nMlsd=0\r\n"
                                  "; a comment\r\n[Other]\r\nx=1\r\n"));
    open();
    // Typed values are dropped without a question when a file is chosen.
    pf_dialog_set_text(dialog, EDITOR_HOST, "typed.example");
    ASSERT_TRUE(pf_dialog_select_item(dialog, EDITOR_FILE_NAME, 0));

    EXPECT_EQ(text(EDITOR_FILE_NAME), "site.VTR");
    EXPECT_EQ(text(EDITOR_HOST), "ftp.test");
    EXPECT_EQ(text(EDITOR_ROOT), "/pub");
    EXPECT_EQ(text(EDITOR_USER), "joe");
    EXPECT_EQ(text(EDITOR_PASSWORD), "pw");
    // Loading upper-cases the word to find, although saving writes the field as it stands.
    EXPECT_EQ(text(EDITOR_FIND_WORD), "README");
    EXPECT_EQ(text(EDITOR_LEVEL_DEEP), "4464");
    EXPECT_EQ(pf_dialog_get_check(dialog, EDITOR_I_WANT_NAME), 1);
    EXPECT_EQ(pf_dialog_get_check(dialog, EDITOR_FULL_RFC959), 1);
    EXPECT_EQ(pf_dialog_get_check(dialog, EDITOR_LAUNCH_BROWSER), 0);
    EXPECT_EQ(pf_dialog_get_check(dialog, EDITOR_DIR_IN_HTM), 1);
    EXPECT_EQ(Trace, 255);  // the load takes everything, without the start-up adjustments
    EXPECT_EQ(TraceLen, 5);

    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    EXPECT_FALSE(dialog->ended);
    // Saving in place writes back what the load made of the values: readme becomes README,
    // IWantName=2 becomes 1 and LevelDeep=70000 becomes 4464.
    EXPECT_EQ(key("site.VTR", "FindWord"), "README");
    EXPECT_EQ(key("site.VTR", "IWantName"), "1");
    EXPECT_EQ(key("site.VTR", "LevelDeep"), "4464");
    EXPECT_EQ(key("site.VTR", "Trace"), "255");
    EXPECT_EQ(key("site.VTR", "TraceLen"), "5");
    EXPECT_EQ(files(), std::vector<std::string>{"site.VTR"});
    // Kept to show further down that saving the copy leaves the file it was loaded from untouched.
    std::string kept = vtest::read_file(dir.file("site.VTR"));

    // Saved under a new name, the copy carries them too, and the form's changes.
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "copy");
    pf_dialog_set_text(dialog, EDITOR_USER, "ann");
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    std::string copy = vtest::read_file(dir.file("copy.VTR"));
    for (const char* line : {"Timeout=30", "Tls=1", "Passive=0", "Connections=2", "Mlsd=0", "Trace=255",
                             "; a comment", "[Other]", "User=ann", "Host=ftp.test"}) {
        EXPECT_NE(copy.find(line), std::string::npos) << line << "\n" << copy;
    }
    EXPECT_EQ(vtest::read_file(dir.file("site.VTR")), kept);

    // An existing file keeps its own keys beyond the form.
    ASSERT_TRUE(vtest::write_file(dir.file("other.VTR"), "[General]\nTimeout=5\n"));
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "other.VTR");
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    EXPECT_EQ(key("other.VTR", "Timeout"), "5");
    EXPECT_EQ(key("other.VTR", "Tls"), "<missing>");
    EXPECT_EQ(key("other.VTR", "User"), "ann");
}

TEST_F(EditorTest, SelectionChangesWithoutAnItemOrFromAVanishedFile) {
    ASSERT_TRUE(vtest::write_file(dir.file("gone.VTR"), "[General]\nHost=ftp.gone\nFindWord=x\n"));
    open();

    // A selection-changed command with nothing selected loads nothing.
    pf_dialog_set_text(dialog, EDITOR_HOST, "kept");
    // Sent straight to the dialog procedure, because pf_dialog_select_item would select an item
    // first.
    editor_proc(dialog, PF_DLG_COMMAND, pf_dialog_command(EDITOR_FILE_NAME, PF_CBN_SELCHANGE), 0);
    EXPECT_EQ(text(EDITOR_HOST), "kept");

    // A listed file that has gone by the time it is chosen shows the defaults.
    ASSERT_EQ(std::remove(dir.file("gone.VTR").c_str()), 0);
    // The list still holds the name from when the dialog opened, so item 0 can be chosen though
    // its file is gone.
    ASSERT_TRUE(pf_dialog_select_item(dialog, EDITOR_FILE_NAME, 0));
    // This default is the placeholder host that Save - launch refuses, so the user still has to
    // type a real one.
    EXPECT_EQ(text(EDITOR_HOST), "ftp.example.org");
    EXPECT_EQ(text(EDITOR_ROOT), "/");
    EXPECT_EQ(text(EDITOR_FIND_WORD), "");
    EXPECT_EQ(text(EDITOR_LEVEL_DEEP), "0");
}

TEST_F(EditorTest, ANameTooLongForTheFolderIsRefusedWithAMessageAndNothingWritten) {
    open();
    pf_dialog_set_text(dialog, EDITOR_HOST, "127.0.0.1");
    // The folder plus the name (with its extension) must stay below 260.
    size_t fits = static_cast<size_t>(EDITOR_PATH_LIMIT) - 1 - folder.size();
    // Leaves room for the four characters of ".VTR". With a limit of 260 and a folder of 20
    // characters, fits is 239: a name of 235 makes a path of 259 and is accepted, while 236 makes
    // 260 and is refused.
    std::string longest(fits - 4, 'n');
    std::string too_long(fits - 3, 'n');

    for (int button : {EDITOR_ONLY_SAVE, EDITOR_SAVE_LAUNCH}) {
        SCOPED_TRACE(button);
        // The count runs on for the life of the dialog, so each round compares with the value just
        // before its click.
        int shown = dialog->message_count;
        pf_dialog_set_text(dialog, EDITOR_FILE_NAME, too_long.c_str());
        pf_dialog_click(dialog, button);
        EXPECT_EQ(dialog->message_count, shown + 1);
        EXPECT_STREQ(dialog->message_text, "Check Parameter");
        EXPECT_STREQ(dialog->message_caption, "Error");
        EXPECT_FALSE(dialog->ended);
        EXPECT_TRUE(files().empty());
    }

    // The same dialog is used on, which shows that a refusal leaves the form working.
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, longest.c_str());
    pf_dialog_click(dialog, EDITOR_SAVE_LAUNCH);
    EXPECT_TRUE(dialog->ended);
    EXPECT_EQ(dialog->result, 1);
    EXPECT_EQ(files(), std::vector<std::string>{longest + ".VTR"});
}

TEST_F(EditorTest, ExitAndTheFrontEndsWayOutEndWithZeroAndWriteNothing) {
    for (int id : {EDITOR_EXIT, PF_DIALOG_CANCEL}) {
        SCOPED_TRACE(id);
        open();
        // With a name typed, a save by mistake would leave a file for the check below to find.
        pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "never");
        pf_dialog_click(dialog, id);
        EXPECT_TRUE(dialog->ended);
        EXPECT_EQ(dialog->result, 0);
        EXPECT_TRUE(files().empty());
        pf_dialog_destroy(dialog);
        dialog = nullptr;
    }
}

TEST_F(EditorTest, AFailedSaveSaysWhyAndStays) {
    // A directory in the file's place makes the save fail whatever the user's permissions, so this
    // holds for root as well.
    ASSERT_EQ(mkdir(dir.file("taken.VTR").c_str(), 0700), 0);
    open();
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "taken");
    pf_dialog_set_text(dialog, EDITOR_HOST, "127.0.0.1");
    for (int button : {EDITOR_ONLY_SAVE, EDITOR_SAVE_LAUNCH}) {
        SCOPED_TRACE(button);
        int shown = dialog->message_count;
        pf_dialog_click(dialog, button);
        EXPECT_EQ(dialog->message_count, shown + 1);
        // The message gives the name with the extension added, without the folder, followed by the
        // system's reason.
        EXPECT_STREQ(dialog->message_text, "Cannot save taken.VTR: Is a directory");
        EXPECT_STREQ(dialog->message_caption, "Error");
        EXPECT_STREQ(dialog->notice, "");
        EXPECT_FALSE(dialog->ended);
    }
}

// A password from a netrc or a password file stays out of every file the
// editor writes; one typed into the form is the user's to save.
TEST_F(EditorTest, APasswordFromOutsideIsNeitherShownNorWritten) {
    ASSERT_TRUE(vtest::write_file(dir.file("site.VTR"), "[General]\nHost=ftp.test\nUser=joe\n"));
    open();
    ASSERT_TRUE(pf_dialog_select_item(dialog, EDITOR_FILE_NAME, 0));
    // As the settings would stand had the load found the password outside.
    PasswordFromOutside = true;
    snprintf(Password, sizeof Password, "%s", "from-netrc");
    pf_dialog_set_text(dialog, EDITOR_PASSWORD, "");

    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "new");
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    for (const char* file : {"site.VTR", "new.VTR"}) {
        // The key has to be absent altogether; an empty "Password=" would read back as "" and fail
        // here.
        EXPECT_EQ(key(file, "Password"), "<missing>") << file;
        EXPECT_EQ(vtest::read_file(dir.file(file)).find("from-netrc"), std::string::npos) << file;
        EXPECT_EQ(key(file, "User"), "joe") << file;
    }
    // Saving with the field empty must not clear the password in memory.
    EXPECT_STREQ(Password, "from-netrc");

    pf_dialog_set_text(dialog, EDITOR_PASSWORD, "typed");
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    EXPECT_EQ(key("new.VTR", "Password"), "typed");
    // A global that outlives the test; left set, it could change how later tests save a password.
    PasswordFromOutside = false;
}

// The text takes 1 + 2 + 3 = 6 bytes, and the size includes the terminating null. A size of 3
// leaves room for two bytes, which would cut the second character in half, so only "a" comes back;
// the whole text needs 7. The return value counts bytes, not characters.
TEST(DialogText, ReadingIntoASmallBufferNeverSplitsACharacter) {
    static const PfControlTemplate controls[] = {{7, PF_CONTROL_EDIT, PF_STYLE_TABSTOP, "", 0, 0, 10, 10}};
    static const PfDialogTemplate tmpl = {"t", 10, 10, controls, 1};
    PfDialog* dialog = pf_dialog_create(&tmpl, nullptr);
    ASSERT_NE(dialog, nullptr);
    pf_dialog_set_text(dialog, 7, "a\xC3\xA9\xE6\x97\xA5");  // "a", e acute, a CJK character
    struct Case {
        int size;
        const char* got;
    };
    const Case cases[] = {{2, "a"}, {3, "a"}, {4, "a\xC3\xA9"}, {6, "a\xC3\xA9"}, {7, "a\xC3\xA9\xE6\x97\xA5"}};
    for (const Case& c : cases) {
        char buffer[8];
        int n = pf_dialog_get_text(dialog, 7, buffer, c.size);
        EXPECT_STREQ(buffer, c.got) << c.size;
        EXPECT_EQ(n, static_cast<int>(strlen(c.got))) << c.size;
    }
    pf_dialog_destroy(dialog);
}

TEST_F(EditorTest, SavedFilesAreReadableByTheirOwnerOnly) {
    // With a mask of 077 even a file created as 0666 would end up 0600; with no mask, the mode
    // found below must come from the save itself.
    mode_t old_mask = umask(0);  // not the umask's doing
    open();
    pf_dialog_set_text(dialog, EDITOR_FILE_NAME, "secret");
    pf_dialog_set_text(dialog, EDITOR_PASSWORD, "pw");
    pf_dialog_click(dialog, EDITOR_ONLY_SAVE);
    // Put back before any assertion can end the test, since the mask applies to the whole process.
    umask(old_mask);

    struct stat info;
    ASSERT_EQ(stat(dir.file("secret.VTR").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The whole name has to match, and a star may stand for nothing, so "*.VTR" takes ".VTR" but not
// "VTR". For "a.v.VtR" the star must give up the first ".v" and try again at the later dot.
TEST(EditorFileList, WildcardMatchesWithoutRegardToCase) {
    struct Case {
        const char* wildcard;
        const char* name;
        int match;
    };
    const Case cases[] = {
        {"*.VTR", "a.vtr", 1},     {"*.VTR", ".VTR", 1},      {"*.VTR", "a.vtr.bak", 0}, {"*.VTR", "a.VTRX", 0},
        {"*.VTR", "a.v.VtR", 1},   {"*.VTR", "VTR", 0},       {"a?c*", "ABCdef", 1},     {"*a*b*", "xxaxxbxx", 1},
        {"*a*b", "xxaxxbxa", 0},   {"", "", 1},               {"*", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pf_wildcard_match(c.wildcard, c.name), c.match) << c.wildcard << " " << c.name;
    }
}

}  // namespace
