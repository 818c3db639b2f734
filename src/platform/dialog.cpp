// The dialog's control table: building it from a template, the operations by
// control identifier, and the user actions that send commands to the procedure.
#include "platform/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// Returns null for a missing template, a count outside 0 to PF_DIALOG_MAX_CONTROLS or a failed
// allocation. The dialog and its controls keep pointers into the template, so it must outlive the
// dialog.
PfDialog* pf_dialog_create(const PfDialogTemplate* tmpl, PfDialogProc proc) {
    if (tmpl == nullptr || tmpl->count < 0 || tmpl->count > PF_DIALOG_MAX_CONTROLS) return nullptr;
    PfDialog* dialog = new (std::nothrow) PfDialog();
    if (dialog == nullptr) return nullptr;
    dialog->tmpl = tmpl;
    dialog->proc = proc;
    dialog->count = tmpl->count;
    dialog->focus = -1;
    int first_stop = -1;
    for (int i = 0; i < tmpl->count; ++i) {
        PfControl* c = &dialog->controls[i];
        c->tmpl = &tmpl->controls[i];
        c->selected = -1;
        const char* text = c->tmpl->text != nullptr ? c->tmpl->text : "";
        snprintf(c->text, sizeof c->text, "%s", text);
        // Measured on the stored copy, so the length stays right when a long template text was cut
        // to fit.
        c->length = static_cast<int>(strlen(c->text));
        if ((c->tmpl->style & PF_STYLE_TABSTOP) == 0 || (c->tmpl->style & PF_STYLE_HIDDEN) != 0) continue;
        if (first_stop < 0) first_stop = i;
        bool field = c->tmpl->kind == PF_CONTROL_EDIT || c->tmpl->kind == PF_CONTROL_COMBO;
        // The first visible tab stop that takes typing wins over earlier ones: with a button at 0
        // and an edit at 2, first_stop is 0 but focus becomes 2. Without such a field the focus
        // falls back to first_stop, or stays -1 when nothing can be tabbed to.
        if (dialog->focus < 0 && field) dialog->focus = i;
    }
    if (dialog->focus < 0) dialog->focus = first_stop;
    // Called last, so the procedure finds every control filled and can override texts or focus;
    // its result is ignored.
    if (proc != nullptr) proc(dialog, PF_DLG_INIT, 0, 0);
    return dialog;
}

void pf_dialog_destroy(PfDialog* dialog) { delete dialog; }

intptr_t pf_dialog_default_proc(PfDialog*, uint32_t, uintptr_t, intptr_t) { return 0; }

// Only records the end and the result; the memory stays valid until pf_dialog_destroy.
void pf_dialog_end(PfDialog* dialog, intptr_t result) {
    dialog->ended = 1;
    dialog->result = result;
}

// A linear search in template order, so the first of several controls sharing an id is the one
// found. Controls numbered PF_NO_CONTROL cannot be reached this way.
PfControl* pf_dialog_control(PfDialog* dialog, int id) {
    if (dialog == nullptr || id == PF_NO_CONTROL) return nullptr;
    for (int i = 0; i < dialog->count; ++i) {
        if (dialog->controls[i].tmpl->id == id) return &dialog->controls[i];
    }
    return nullptr;
}

// Leaves the list choice alone, so a combo's text can differ from its selected item. The text must
// not point into the control's own buffer, which is being overwritten.
void pf_control_set_text(PfControl* c, const char* text) {
    snprintf(c->text, sizeof c->text, "%s", text != nullptr ? text : "");
    c->length = static_cast<int>(strlen(c->text));
    c->cursor = c->length;
    c->scroll = 0;
}

int pf_dialog_set_text(PfDialog* dialog, int id, const char* text) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (c == nullptr) return 0;
    pf_control_set_text(c, text);
    return 1;
}

int pf_dialog_get_text(PfDialog* dialog, int id, char* buffer, int size) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (buffer == nullptr || size <= 0) return 0;
    // Terminated before the control is checked, so an unknown id still yields an empty string.
    buffer[0] = '\0';
    if (c == nullptr) return 0;
    // One byte is kept for the terminator. With "aé" (3 bytes) and size 3, n starts at 2, where
    // the second byte of "é" lies, and steps back to 1, so only "a" is copied.
    int n = std::min(c->length, size - 1);
    // A cut inside a character would leave bytes no reader can decode.
    if (n < c->length) {
        while (n > 0 && (static_cast<unsigned char>(c->text[n]) & 0xC0u) == 0x80u) --n;
    }
    memcpy(buffer, c->text, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

int pf_dialog_set_check(PfDialog* dialog, int id, int checked) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (c == nullptr || c->tmpl->kind != PF_CONTROL_CHECK) return 0;
    c->checked = checked != 0;
    return 1;
}

int pf_dialog_get_check(PfDialog* dialog, int id) {
    PfControl* c = pf_dialog_control(dialog, id);
    return c != nullptr && c->tmpl->kind == PF_CONTROL_CHECK ? c->checked : 0;
}

int pf_dialog_fill_files(PfDialog* dialog, int combo_id, int static_id, const char* pattern) {
    PfControl* combo = pf_dialog_control(dialog, combo_id);
    if (combo == nullptr || combo->tmpl->kind != PF_CONTROL_COMBO || pattern == nullptr) return 0;
    // Cleared before the pattern is looked at, so an empty pattern empties the list and returns 0.
    combo->items.clear();
    combo->selected = -1;
    if (*pattern == '\0') return 0;

    // The pattern is a directory followed by a wildcard; a bare wildcard lists
    // the current directory.
    const char* slash = strrchr(pattern, '/');
    std::string directory;
    if (slash == nullptr) {
        directory.assign(".");
    } else if (slash == pattern) {
        // A slash at the very start would give a zero-length directory below, so the root is named
        // outright.
        directory.assign("/");
    } else {
        directory.assign(pattern, static_cast<size_t>(slash - pattern));
    }
    const char* wildcard = slash == nullptr ? pattern : slash + 1;
    if (!pf_list_files(directory.c_str(), wildcard, combo->items)) return 0;
    // The result is ignored: a dialog without this label still counts as filled.
    pf_dialog_set_text(dialog, static_id, directory.c_str());
    return 1;
}

// Returns the chosen index, or -1 without a valid choice; a null buffer asks for the index alone.
int pf_dialog_selected_text(PfDialog* dialog, int id, char* buffer, int size) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (c == nullptr || c->selected < 0 || c->selected >= static_cast<int>(c->items.size())) return -1;
    if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", c->items[c->selected].c_str());
    return c->selected;
}

void pf_dialog_message_box(PfDialog* dialog, const char* text, const char* caption) {
    snprintf(dialog->message_text, sizeof dialog->message_text, "%s", text != nullptr ? text : "");
    snprintf(dialog->message_caption, sizeof dialog->message_caption, "%s", caption != nullptr ? caption : "");
    // Counted even when no show_message hook is set, and the stored texts remain readable
    // afterwards.
    ++dialog->message_count;
    if (dialog->show_message != nullptr) dialog->show_message(dialog, dialog->message_text, dialog->message_caption);
}

void pf_dialog_notice(PfDialog* dialog, const char* text) {
    snprintf(dialog->notice, sizeof dialog->notice, "%s", text != nullptr ? text : "");
    if (dialog->show_notice != nullptr) dialog->show_notice(dialog, dialog->notice);
}

int pf_dialog_set_focus(PfDialog* dialog, int id) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (c == nullptr) return 0;
    // The control lies inside the dialog's array, so the pointer difference is its index.
    dialog->focus = static_cast<int>(c - dialog->controls);
    return 1;
}

// The id is not looked up, so the procedure also receives ids that no control has.
void pf_dialog_click(PfDialog* dialog, int id) {
    if (dialog->proc != nullptr) dialog->proc(dialog, PF_DLG_COMMAND, pf_dialog_command(id, PF_BN_CLICKED), 0);
}

int pf_dialog_select_item(PfDialog* dialog, int id, int index) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return 0;
    // Copied first: the procedure may refill the list while it handles the command.
    std::string text = c->items[index];
    pf_dialog_set_text(dialog, id, text.c_str());
    // Text and choice are both set before the procedure runs, so it reads the new state from
    // either.
    c->selected = index;
    if (dialog->proc != nullptr) dialog->proc(dialog, PF_DLG_COMMAND, pf_dialog_command(id, PF_CBN_SELCHANGE), 0);
    return 1;
}

int pf_dialog_item_count(PfDialog* dialog, int id) {
    PfControl* c = pf_dialog_control(dialog, id);
    return c == nullptr ? 0 : static_cast<int>(c->items.size());
}

// The pointer belongs to the list and holds only until the items change, for instance at the next
// pf_dialog_fill_files.
const char* pf_dialog_item_text(PfDialog* dialog, int id, int index) {
    PfControl* c = pf_dialog_control(dialog, id);
    if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return nullptr;
    return c->items[index].c_str();
}
