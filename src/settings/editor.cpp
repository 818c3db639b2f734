// The settings editor's logic: its dialog template, its procedure, loading a
// file into the controls and saving the controls into a file.
#include "settings/editor.h"

#include <cstdio>
#include <cstring>

#include "core/run_outcome.h"
#include "core/text.h"
#include "platform/ini_file.h"
#include "settings/settings.h"

namespace {

// What the editor keeps between the calls of its procedure. The dialog is
// modal and shown at most once at a time, so there is one; the dialog it
// works on is handed to every call instead of being kept.
struct EditorState {
    char folder[4096];
    char saved_path[EDITOR_PATH_LIMIT];
    char pattern[4096];  // the file list's, as filled last
};

EditorState Editor;

}  // namespace

// 258 characters typed, plus ".VTR".
constexpr size_t FILE_NAME_SIZE = 259 + 4;

static const char* const EXTENSION = ".VTR";

// In template order, which is also the order of the Tab key.
static const PfControlTemplate EDITOR_CONTROLS[] = {
    {PF_NO_CONTROL, PF_CONTROL_STATIC, PF_STYLE_CENTER | PF_STYLE_HIDDEN, "VTR editor", 126, 4, 33, 8},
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

    char depth[8];
    snprintf(depth, sizeof depth, "%u", static_cast<unsigned>(LevelDeep));
    pf_dialog_set_text(dialog, EDITOR_ROOT, MyRootIs);
    pf_dialog_set_text(dialog, EDITOR_HOST, Host);
    pf_dialog_set_text(dialog, EDITOR_USER, User);
    pf_dialog_set_text(dialog, EDITOR_PASSWORD, Password);
    pf_dialog_set_text(dialog, EDITOR_FIND_WORD, FindWord);
    pf_dialog_set_text(dialog, EDITOR_LEVEL_DEEP, depth);

    pf_dialog_set_check(dialog, EDITOR_I_WANT_NAME, IWantName != 0);
    pf_dialog_set_check(dialog, EDITOR_FULL_RFC959, FullRFC959 != 0);
    pf_dialog_set_check(dialog, EDITOR_LAUNCH_BROWSER, LaunchBrowser != 0);
    pf_dialog_set_check(dialog, EDITOR_DIR_IN_HTM, DirInHtm != 0);
}

static int editor_save(PfDialog* dialog) {
    char file_name[FILE_NAME_SIZE];
    pf_dialog_get_text(dialog, EDITOR_FILE_NAME, file_name, 259);
    if (!has_extension(file_name)) strcat(file_name, EXTENSION);
    size_t dir_length = strlen(Editor.folder);
    size_t name_length = strlen(file_name);
    if (dir_length + name_length >= static_cast<size_t>(EDITOR_PATH_LIMIT)) return 0;
    char* const saved = Editor.saved_path;
    memcpy(saved, Editor.folder, dir_length);
    memcpy(saved + dir_length, file_name, name_length + 1);

    pf_dialog_get_text(dialog, EDITOR_ROOT, MyRootIs, sizeof MyRootIs);
    pf_dialog_get_text(dialog, EDITOR_HOST, Host, sizeof Host);
    pf_dialog_get_text(dialog, EDITOR_USER, User, sizeof User);
    pf_dialog_get_text(dialog, EDITOR_PASSWORD, Password, sizeof Password);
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
    // Trace and TraceLen are set by hand in the file; the writer keeps them.
    pf_ini_write_string(SETTINGS_SECTION, "Host", Host, saved);
    pf_ini_write_string(SETTINGS_SECTION, "MyRootIs", MyRootIs, saved);
    pf_ini_write_string(SETTINGS_SECTION, "User", User, saved);
    pf_ini_write_string(SETTINGS_SECTION, "Password", Password, saved);
    pf_ini_write_string(SETTINGS_SECTION, "FindWord", FindWord, saved);
    pf_ini_write_string(SETTINGS_SECTION, "LevelDeep", depth, saved);
    pf_ini_write_string(SETTINGS_SECTION, "IWantName", IWantName ? "1" : "0", saved);
    pf_ini_write_string(SETTINGS_SECTION, "FullRFC959", FullRFC959 ? "1" : "0", saved);
    pf_ini_write_string(SETTINGS_SECTION, "LaunchBrowser", LaunchBrowser ? "1" : "0", saved);
    pf_ini_write_string(SETTINGS_SECTION, "DirInHtm", DirInHtm ? "1" : "0", saved);

    fill_file_list(dialog);
    return 1;
}

intptr_t editor_proc(PfDialog* dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case PF_DLG_INIT:
        fill_file_list(dialog);
        return 1;
    case PF_DLG_COMMAND: {
        int id = pf_dialog_command_id(wparam);
        if (id == EDITOR_SAVE_LAUNCH) {
            if (editor_save(dialog)) {
                pf_dialog_end(dialog, 1);
            } else {
                pf_dialog_message_box(dialog, "Check Parameter", "Error");
            }
            return 1;
        }
        if (id == EDITOR_ONLY_SAVE) {
            if (!editor_save(dialog)) pf_dialog_message_box(dialog, "Check Parameter", "Error");
            return 1;
        }
        if (id == EDITOR_EXIT) {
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
    if (result < 0) {
        run_failure(failure, "the settings editor needs a terminal; name a settings file instead");
        return 0;
    }
    return result != 0;
}
