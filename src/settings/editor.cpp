// The settings editor's logic: its dialog template, its procedure, loading a
// file into the controls and saving the controls into a file.
#include "settings/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/run_outcome.h"
#include "core/text.h"
#include "platform/ini_file.h"
#include "platform/fd_io.h"
#include "settings/settings.h"

namespace {

// What the editor keeps between the calls of its procedure. The dialog is
// modal and shown at most once at a time, so there is one; the dialog it
// works on is handed to every call instead of being kept.
struct EditorState {
    char folder[4096];
    char saved_path[EDITOR_PATH_LIMIT];
    char pattern[4096];  // the file list's, as filled last
    char loaded_path[4096];  // the file the fields came from, "" for none
};

EditorState Editor;

}  // namespace

// 258 characters typed, plus ".VTR".
constexpr size_t FILE_NAME_SIZE = 259 + 4;

static const char* const EXTENSION = ".VTR";

// In template order, which is also the order of the Tab key.
static const PfControlTemplate EDITOR_CONTROLS[] = {
    {PF_NO_CONTROL, PF_CONTROL_STATIC, PF_STYLE_CENTER | PF_STYLE_HIDDEN, "VTR editor", 126, 4, 33, 8},
    // The form holds the keys most files differ in; the rest would crowd it.
    {1025, PF_CONTROL_STATIC, 0, "Timeout, Tls, Passive and the other keys: set in the file or with --set", 5, 3,
     283, 8},
    {EDITOR_SAVE_LAUNCH, PF_CONTROL_BUTTON, PF_STYLE_TABSTOP, "Save - launch", 234, 15, 55, 14},
    {EDITOR_ONLY_SAVE, PF_CONTROL_BUTTON, PF_STYLE_TABSTOP, "Only save", 234, 36, 55, 14},
    {EDITOR_EXIT, PF_CONTROL_BUTTON, PF_STYLE_TABSTOP, "Exit", 234, 58, 55, 14},
    {EDITOR_DIRECTORY, PF_CONTROL_STATIC, PF_STYLE_BORDER, "VTR FileName", 7, 19, 112, 12},
    {EDITOR_FILE_NAME, PF_CONTROL_COMBO, PF_STYLE_TABSTOP, "", 129, 17, 84, 47},
    {1006, PF_CONTROL_STATIC, 0, "Start Root", 5, 39, 45, 10},
    {EDITOR_ROOT, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER, "", 53, 38, 72, 12},
    {EDITOR_I_WANT_NAME, PF_CONTROL_CHECK, PF_STYLE_TABSTOP, "Check1", 137, 40, 8, 8},
    {EDITOR_LAUNCH_BROWSER, PF_CONTROL_CHECK, PF_STYLE_TABSTOP, "Check1", 138, 69, 8, 8},
    {EDITOR_FULL_RFC959, PF_CONTROL_CHECK, PF_STYLE_TABSTOP, "Check1", 138, 55, 8, 8},
    {1011, PF_CONTROL_STATIC, 0, "Full RFC959", 148, 53, 48, 12},
    {1012, PF_CONTROL_STATIC, 0, "Launch Browser", 148, 67, 63, 13},
    {1010, PF_CONTROL_STATIC, 0, "I Want Name", 148, 39, 48, 12},
    {1013, PF_CONTROL_STATIC, 0, "User", 6, 76, 45, 10},
    {1014, PF_CONTROL_STATIC, 0, "Host Name", 6, 59, 45, 10},
    {EDITOR_HOST, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER, "", 53, 57, 72, 12},
    {EDITOR_USER, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER, "", 53, 75, 72, 12},
    {1017, PF_CONTROL_STATIC, 0, "Password", 6, 94, 45, 10},
    {EDITOR_PASSWORD, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER | PF_STYLE_PASSWORD, "", 53, 93, 72, 12},
    {PF_NO_CONTROL, PF_CONTROL_STATIC, PF_STYLE_CENTER | PF_STYLE_BORDER, "Vantrel " VANTREL_VERSION, 135, 128, 136, 17},
    {1019, PF_CONTROL_STATIC, 0, "Search for", 6, 113, 45, 10},
    {EDITOR_FIND_WORD, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER, "", 53, 111, 72, 12},
    {1021, PF_CONTROL_STATIC, 0, "Level Deep", 6, 132, 45, 10},
    {EDITOR_LEVEL_DEEP, PF_CONTROL_EDIT, PF_STYLE_TABSTOP | PF_STYLE_BORDER, "", 53, 129, 72, 12},
    {EDITOR_DIR_IN_HTM, PF_CONTROL_CHECK, PF_STYLE_TABSTOP, "Check1", 138, 84, 8, 8},
    {1024, PF_CONTROL_STATIC, 0, "Dir in Htm file", 148, 82, 48, 12},
};

const PfDialogTemplate EditorTemplate = {
    "VTR Editor", 293, 151, EDITOR_CONTROLS, static_cast<int>(sizeof EDITOR_CONTROLS / sizeof EDITOR_CONTROLS[0]),
};

void editor_set_folder(const char* folder) { snprintf(Editor.folder, sizeof Editor.folder, "%s", folder); }

const char* editor_saved_path() { return Editor.saved_path; }

const char* editor_file_pattern() { return Editor.pattern; }

static void fill_file_list(PfDialog* dialog) {
    char* pattern = Editor.pattern;
    int n = snprintf(pattern, sizeof Editor.pattern, "%s*%s", Editor.folder, EXTENSION);
    // A cut pattern would list some other directory: list nothing instead.
    if (n < 0 || static_cast<size_t>(n) >= sizeof Editor.pattern) pattern[0] = '\0';
    // A list that cannot be filled stays empty; the user can still type a name.
    pf_dialog_fill_files(dialog, EDITOR_FILE_NAME, EDITOR_DIRECTORY, pattern);
}

// The decimal number at the start of text, after optional blanks and a sign;
// 0 when there is none. Wraps instead of overflowing, and only the low 16
// bits are kept anyway.
static uint16_t depth_value(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    if (negative) value = 0u - value;
    return static_cast<uint16_t>(value & 0xFFFFu);
}

static int has_extension(const char* name) {
    char upper[FILE_NAME_SIZE];
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < sizeof upper; ++i) upper[i] = ascii_upper(name[i]);
    upper[i] = '\0';
    return strstr(upper, EXTENSION) != nullptr;
}

static void editor_fill(PfDialog* dialog, const char* file_name) {
    char path[sizeof Editor.folder];
    int n = snprintf(path, sizeof path, "%s%s", Editor.folder, file_name);
    // A path cut to fit would load some other file: leave the fields alone.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    settings_load(path);
    snprintf(Editor.loaded_path, sizeof Editor.loaded_path, "%s", pf_ini_read_error(path) == 0 ? path : "");

    char depth[8];
    snprintf(depth, sizeof depth, "%u", static_cast<unsigned>(LevelDeep));
    pf_dialog_set_text(dialog, EDITOR_ROOT, MyRootIs);
    pf_dialog_set_text(dialog, EDITOR_HOST, Host);
    pf_dialog_set_text(dialog, EDITOR_USER, User);
    // A password from a netrc or a password file is not the file's to show.
    pf_dialog_set_text(dialog, EDITOR_PASSWORD, PasswordFromOutside ? "" : Password);
    pf_dialog_set_text(dialog, EDITOR_FIND_WORD, FindWord);
    pf_dialog_set_text(dialog, EDITOR_LEVEL_DEEP, depth);

    pf_dialog_set_check(dialog, EDITOR_I_WANT_NAME, IWantName != 0);
    pf_dialog_set_check(dialog, EDITOR_FULL_RFC959, FullRFC959 != 0);
    pf_dialog_set_check(dialog, EDITOR_LAUNCH_BROWSER, LaunchBrowser != 0);
    pf_dialog_set_check(dialog, EDITOR_DIR_IN_HTM, DirInHtm != 0);
}

enum SaveResult {
    SAVE_DONE,
    SAVE_NO_NAME,   // nothing typed: the bare extension would make a hidden file
    SAVE_TOO_LONG,  // the folder plus the name reach EDITOR_PATH_LIMIT
    SAVE_FAILED,    // the file could not be written; errno says why
};

static bool is_blank(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return *text == '\0';
}

// A new file saved from a loaded one starts as its copy, so the keys the
// form does not show (Timeout, Tls, Trace ...), other sections and comments
// go along. An existing file keeps its own; a loaded file gone meanwhile
// leaves nothing to copy. False with errno set when the copy cannot be made.
static bool start_from_loaded(const char* saved) {
    const char* loaded = Editor.loaded_path;
    struct stat info;
    if (loaded[0] == '\0' || strcmp(loaded, saved) == 0 || lstat(saved, &info) == 0) return true;
    FILE* in = fopen(loaded, "rb");
    if (in == nullptr) return true;
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, got);
    bool read_ok = ferror(in) == 0;
    fclose(in);
    if (!read_ok) return true;
    // 0600 as every settings file the editor writes: it may hold a password.
    int fd = open(saved, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = pf_write_all(fd, content.data(), content.size());
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(saved);
        errno = error;
    }
    return ok;
}

// Writes one key, keeping the first failure's errno for the message.
static bool write_key(const char* key, const char* value, const char* path) {
    errno = 0;
    if (pf_ini_write_string(SETTINGS_SECTION, key, value, path)) return true;
    if (errno == 0) errno = EINVAL;
    return false;
}

static SaveResult editor_save(PfDialog* dialog) {
    char file_name[FILE_NAME_SIZE];
    pf_dialog_get_text(dialog, EDITOR_FILE_NAME, file_name, 259);
    if (is_blank(file_name)) return SAVE_NO_NAME;
    if (!has_extension(file_name)) strcat(file_name, EXTENSION);
    size_t dir_length = strlen(Editor.folder);
    size_t name_length = strlen(file_name);
    if (dir_length + name_length >= static_cast<size_t>(EDITOR_PATH_LIMIT)) return SAVE_TOO_LONG;
    char* const saved = Editor.saved_path;
    memcpy(saved, Editor.folder, dir_length);
    memcpy(saved + dir_length, file_name, name_length + 1);

    pf_dialog_get_text(dialog, EDITOR_ROOT, MyRootIs, sizeof MyRootIs);
    pf_dialog_get_text(dialog, EDITOR_HOST, Host, sizeof Host);
    pf_dialog_get_text(dialog, EDITOR_USER, User, sizeof User);
    // An empty field over a password from outside means "keep using that
    // one": it stays out of the file. One typed here is the user's own.
    char typed_password[sizeof Password];
    pf_dialog_get_text(dialog, EDITOR_PASSWORD, typed_password, sizeof typed_password);
    bool write_password = !PasswordFromOutside || typed_password[0] != '\0';
    if (write_password) memcpy(Password, typed_password, sizeof Password);
    pf_dialog_get_text(dialog, EDITOR_FIND_WORD, FindWord, sizeof FindWord);
    char depth_text[24];
    pf_dialog_get_text(dialog, EDITOR_LEVEL_DEEP, depth_text, sizeof depth_text);
    LevelDeep = depth_value(depth_text);

    IWantName = pf_dialog_get_check(dialog, EDITOR_I_WANT_NAME) ? 1 : 0;
    FullRFC959 = pf_dialog_get_check(dialog, EDITOR_FULL_RFC959) ? 1 : 0;
    LaunchBrowser = pf_dialog_get_check(dialog, EDITOR_LAUNCH_BROWSER) ? 1 : 0;
    DirInHtm = pf_dialog_get_check(dialog, EDITOR_DIR_IN_HTM) ? 1 : 0;

    char depth[8];
    snprintf(depth, sizeof depth, "%u", static_cast<unsigned>(LevelDeep));
    // Only the keys of the form are written: Trace, Timeout, Tls and the
    // others set by hand in the file stay as they are.
    bool ok = start_from_loaded(saved) && write_key("Host", Host, saved) && write_key("MyRootIs", MyRootIs, saved) &&
              write_key("User", User, saved) && (!write_password || write_key("Password", Password, saved)) &&
              write_key("FindWord", FindWord, saved) && write_key("LevelDeep", depth, saved) &&
              write_key("IWantName", IWantName ? "1" : "0", saved) &&
              write_key("FullRFC959", FullRFC959 ? "1" : "0", saved) &&
              write_key("LaunchBrowser", LaunchBrowser ? "1" : "0", saved) &&
              write_key("DirInHtm", DirInHtm ? "1" : "0", saved);
    int error = errno;
    fill_file_list(dialog);
    errno = error;
    return ok ? SAVE_DONE : SAVE_FAILED;
}

// Nonzero when the form names a server a run could start on.
static int names_a_host(PfDialog* dialog) {
    char host[sizeof Host];
    pf_dialog_get_text(dialog, EDITOR_HOST, host, sizeof host);
    return !is_blank(host) && !settings_is_placeholder(host);
}

// Saves and tells the user how it went; nonzero when the file is written.
static int save_and_report(PfDialog* dialog) {
    SaveResult result = editor_save(dialog);
    char text[sizeof dialog->notice];
    switch (result) {
    case SAVE_DONE:
        snprintf(text, sizeof text, "Saved %s", Editor.saved_path);
        pf_dialog_notice(dialog, text);
        return 1;
    case SAVE_NO_NAME:
        pf_dialog_notice(dialog, "Type a name in the VTR FileName field to save the settings under");
        pf_dialog_set_focus(dialog, EDITOR_FILE_NAME);
        return 0;
    case SAVE_TOO_LONG:
        pf_dialog_notice(dialog, "");
        pf_dialog_message_box(dialog, "Check Parameter", "Error");
        return 0;
    case SAVE_FAILED: {
        int error = errno;
        const char* name = strrchr(Editor.saved_path, '/');
        snprintf(text, sizeof text, "Cannot save %s: %s", name != nullptr ? name + 1 : Editor.saved_path,
                 strerror(error));
        pf_dialog_notice(dialog, "");
        pf_dialog_message_box(dialog, text, "Error");
        return 0;
    }
    }
    return 0;
}

intptr_t editor_proc(PfDialog* dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case PF_DLG_INIT:
        fill_file_list(dialog);
        return 1;
    case PF_DLG_COMMAND: {
        int id = pf_dialog_command_id(wparam);
        if (id == EDITOR_SAVE_LAUNCH) {
            // A run without a server would only be refused at start-up, after
            // the form is gone: the user stays here to fill it in.
            if (!names_a_host(dialog)) {
                pf_dialog_notice(dialog, "Type the server in Host Name to launch a crawl");
                pf_dialog_set_focus(dialog, EDITOR_HOST);
                return 1;
            }
            if (save_and_report(dialog)) pf_dialog_end(dialog, 1);
            return 1;
        }
        if (id == EDITOR_ONLY_SAVE) {
            save_and_report(dialog);
            return 1;
        }
        if (id == EDITOR_EXIT || id == PF_DIALOG_CANCEL) {
            pf_dialog_end(dialog, 0);
            return 1;
        }
        if (id == EDITOR_FILE_NAME && pf_dialog_command_code(wparam) == PF_CBN_SELCHANGE) {
            char name[PF_CONTROL_TEXT_SIZE];
            if (pf_dialog_selected_text(dialog, EDITOR_FILE_NAME, name, sizeof name) < 0) return 0;
            editor_fill(dialog, name);
            return 0;
        }
        return pf_dialog_default_proc(dialog, message, wparam, lparam);
    }
    default:
        return pf_dialog_default_proc(dialog, message, wparam, lparam);
    }
}

int editor_available() { return pf_dialog_terminal_available(); }

int editor_run(RunFailure* failure) {
    intptr_t result = pf_dialog_run(&EditorTemplate, editor_proc);
    if (result == PF_DIALOG_STOPPED) {
        run_failure(failure, "the settings editor was interrupted");
        return 0;
    }
    if (result < 0) {
        run_failure(failure, "the settings editor needs a terminal; name a settings file instead");
        return 0;
    }
    return result != 0;
}
