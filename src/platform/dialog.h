// Modal dialogs built from a template of controls and driven by one procedure:
// the control table and its operations by control identifier, with a headless
// form for tests and a terminal form (terminal_dialog.cpp) that draws it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Messages the procedure receives.
constexpr uint32_t PF_DLG_INIT = 0x0110;     // once, before anything is shown
constexpr uint32_t PF_DLG_COMMAND = 0x0111;  // wparam: control id | notification << 16

// Notifications carried in a command.
constexpr uint32_t PF_BN_CLICKED = 0;     // a push button was pressed
constexpr uint32_t PF_CBN_SELCHANGE = 1;  // a combo box's list selection changed

constexpr uintptr_t pf_dialog_command(int id, uint32_t notification) {
    return (static_cast<uintptr_t>(notification & 0xFFFFu) << 16) | (static_cast<uintptr_t>(id) & 0xFFFFu);
}
constexpr int pf_dialog_command_id(uintptr_t wparam) { return static_cast<int>(wparam & 0xFFFFu); }
constexpr uint32_t pf_dialog_command_code(uintptr_t wparam) { return static_cast<uint32_t>((wparam >> 16) & 0xFFFFu); }

enum PfControlKind {
    PF_CONTROL_STATIC,
    PF_CONTROL_BUTTON,
    PF_CONTROL_EDIT,
    PF_CONTROL_CHECK,
    PF_CONTROL_COMBO,  // an editable field with a drop-down list, kept sorted
};

// Style bits of a control.
constexpr uint32_t PF_STYLE_TABSTOP = 0x01;
constexpr uint32_t PF_STYLE_HIDDEN = 0x02;
constexpr uint32_t PF_STYLE_CENTER = 0x04;    // text centred in its width
constexpr uint32_t PF_STYLE_BORDER = 0x08;
constexpr uint32_t PF_STYLE_PASSWORD = 0x10;  // shown as one mask character per character

constexpr int PF_DIALOG_MAX_CONTROLS = 40;
constexpr int PF_CONTROL_TEXT_SIZE = 1024;  // a control holds at most 1023 characters
constexpr int PF_NO_CONTROL = -1;           // a template control without an identifier
// The command a front end sends for its own way out (Escape or F10 on the
// terminal), as if a button with this identifier had been pressed; the
// procedure decides what leaving means.
constexpr int PF_DIALOG_CANCEL = 2;
// What pf_dialog_run returns when a stop signal (Ctrl-C, SIGTERM ...) ended
// the dialog before the procedure did.
constexpr intptr_t PF_DIALOG_STOPPED = -2;

// One control of a template; positions and sizes in dialog units.
struct PfControlTemplate {
    int id;
    PfControlKind kind;
    uint32_t style;
    const char* text;
    int left, top, width, height;
};

struct PfDialogTemplate {
    const char* caption;
    int width, height;  // dialog units
    const PfControlTemplate* controls;
    int count;
};

struct PfDialog;
using PfDialogProc = intptr_t (*)(PfDialog* dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);

struct PfControl {
    const PfControlTemplate* tmpl;
    char text[PF_CONTROL_TEXT_SIZE];
    int length;
    int checked;
    std::vector<std::string> items;  // combo box list, sorted
    int selected;                    // list index, -1 for none
    int cursor;                      // editing position in text (terminal)
    int scroll;                      // first character shown (terminal)
};

struct PfDialog {
    const PfDialogTemplate* tmpl;
    PfDialogProc proc;
    PfControl controls[PF_DIALOG_MAX_CONTROLS];
    int count;
    int ended;
    intptr_t result;
    // The last message box, kept for tests; "" before the first.
    char message_text[256];
    char message_caption[64];
    int message_count;
    // Set by a front end that shows message boxes on screen and waits for them.
    void (*show_message)(PfDialog* dialog, const char* text, const char* caption);
    int focus;  // index into controls of the control with the keyboard focus
    // One line of feedback that needs no answer ("Saved ..."); "" for none.
    // The terminal shows it on the frame, a front end with show_notice set
    // shows it its own way.
    char notice[320];
    void (*show_notice)(PfDialog* dialog, const char* text);
};

// Builds the control table from the template and sends PF_DLG_INIT, without
// any screen. The focus starts on the first field (edit or combo box) that
// takes it, else on the first control that takes it, so Enter on a fresh form
// presses nothing. nullptr when the template has too many controls or memory ran out.
PfDialog* pf_dialog_create(const PfDialogTemplate* tmpl, PfDialogProc proc);
void pf_dialog_destroy(PfDialog* dialog);

// Shows the dialog on the terminal and runs it until the procedure ends it.
// Returns the result given to pf_dialog_end, PF_DIALOG_STOPPED when a stop
// signal ended it, or -1 when it cannot be shown (no terminal, no screen
// library).
intptr_t pf_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc);
// Nonzero when pf_dialog_run can show a dialog (standard input and output are
// a terminal the screen library can drive).
int pf_dialog_terminal_available();

// What a procedure leaves to the platform: nothing happens, 0.
intptr_t pf_dialog_default_proc(PfDialog* dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);
void pf_dialog_end(PfDialog* dialog, intptr_t result);

// Control operations by identifier. Each fails (0, or -1 where stated) for an
// identifier the dialog does not have.
PfControl* pf_dialog_control(PfDialog* dialog, int id);
int pf_dialog_set_text(PfDialog* dialog, int id, const char* text);
// Sets a control's text (cut to fit) with the cursor at its end.
void pf_control_set_text(PfControl* c, const char* text);
// Copies at most size - 1 bytes, never half of a UTF-8 character; returns the
// number copied.
int pf_dialog_get_text(PfDialog* dialog, int id, char* buffer, int size);
int pf_dialog_set_check(PfDialog* dialog, int id, int checked);
int pf_dialog_get_check(PfDialog* dialog, int id);
// Replaces the combo box's list with the regular files of the pattern's
// directory whose names match its last component ("*" and "?", without regard
// to case), sorted, and writes that directory into static_id. The field's text
// is kept. 0 (list left empty) when the directory cannot be read.
int pf_dialog_fill_files(PfDialog* dialog, int combo_id, int static_id, const char* pattern);
// Index of the selected list item, its text copied into buffer; -1 for none.
int pf_dialog_selected_text(PfDialog* dialog, int id, char* buffer, int size);
// A box with the text and a caption; on the terminal it waits for Enter.
void pf_dialog_message_box(PfDialog* dialog, const char* text, const char* caption);
// Replaces the notice line (cut to fit); "" clears it.
void pf_dialog_notice(PfDialog* dialog, const char* text);
// Moves the keyboard focus to the control; 0 when it has no such control.
int pf_dialog_set_focus(PfDialog* dialog, int id);

// What a user does, for front ends and tests: each sends the command that the
// action causes to the procedure.
void pf_dialog_click(PfDialog* dialog, int id);
// Selects a list item, shows its text in the field and sends PF_CBN_SELCHANGE.
int pf_dialog_select_item(PfDialog* dialog, int id, int index);
int pf_dialog_item_count(PfDialog* dialog, int id);
const char* pf_dialog_item_text(PfDialog* dialog, int id, int index);  // nullptr when out of range

// The file listing behind pf_dialog_fill_files: names in directory matching
// the wildcard without regard to case, regular files only, sorted the way the
// combo box keeps them. 0 when the directory cannot be read.
int pf_list_files(const char* directory, const char* wildcard, std::vector<std::string>& names);
int pf_wildcard_match(const char* wildcard, const char* name);
// The combo box's order: without regard to case, ties by byte value.
bool pf_dialog_item_less(const std::string& a, const std::string& b);
