// The graphical form of a dialog: the control table shown as toolkit widgets
// at their template places, with the widgets' values carried into the table
// before every command and back out after it, so the procedure sees only the
// table, as it does on the terminal.
//
// Dialog units become pixels as for an 8-point sans-serif font, whose average
// character is about 6 pixels wide and 13 high: x = dlu_x * 6 / 4 and
// y = dlu_y * 13 / 8. A combo box's template height includes its list; the
// field itself is 12 units high.
#include "platform/gui.h"
#include "platform/stop_signals.h"

#ifdef VANTREL_HAVE_FLTK
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui_internal.h"


namespace {

constexpr int COMBO_FIELD_HEIGHT = 12;  // dialog units
constexpr int TEXT_SIZE = 11;
constexpr double WAIT_SECONDS = 0.2;

struct Shown {
    PfDialog* dialog;
    Fl_Double_Window* window;
    Fl_Widget* widgets[PF_DIALOG_MAX_CONTROLS];
    // A combo box's list as last given to its menu, which points into it.
    std::vector<std::string> listed[PF_DIALOG_MAX_CONTROLS];
    std::vector<Fl_Menu_Item> menus[PF_DIALOG_MAX_CONTROLS];
};

Shown shown;  // one modal dialog at a time

int px_x(int dlu) { return dlu * 6 / 4; }
int px_y(int dlu) { return dlu * 13 / 8; }


Fl_Input* input_of(int index) {
    Fl_Widget* w = shown.widgets[index];
    if (shown.dialog->controls[index].tmpl->kind == PF_CONTROL_COMBO) return static_cast<Fl_Input_Choice*>(w)->input();
    return static_cast<Fl_Input*>(w);
}

// Widgets into the table: what the user typed and ticked.
void pull() {
    PfDialog* dialog = shown.dialog;
    for (int i = 0; i < dialog->count; ++i) {
        PfControl* c = &dialog->controls[i];
        switch (c->tmpl->kind) {
        case PF_CONTROL_EDIT:
        case PF_CONTROL_COMBO: {
            const char* value = input_of(i)->value();
            if (strcmp(value, c->text) == 0) break;
            pf_control_set_text(c, value);
            // The field no longer shows a list item as it was chosen.
            if (c->tmpl->kind == PF_CONTROL_COMBO) c->selected = -1;
            break;
        }
        case PF_CONTROL_CHECK:
            c->checked = static_cast<Fl_Check_Button*>(shown.widgets[i])->value() != 0;
            break;
        case PF_CONTROL_STATIC:
        case PF_CONTROL_BUTTON:
            break;
        }
    }
}

void refill_menu(int index) {
    PfControl* c = &shown.dialog->controls[index];
    if (shown.listed[index] == c->items) return;
    shown.listed[index] = c->items;
    std::vector<Fl_Menu_Item>& menu = shown.menus[index];
    menu.clear();
    for (const std::string& item : shown.listed[index]) {
        Fl_Menu_Item entry{};
        entry.text = item.c_str();
        entry.labeltype_ = static_cast<uchar>(GUI_LITERAL_LABEL);
        entry.labelfont_ = GUI_FONT;
        entry.labelsize_ = TEXT_SIZE;
        entry.labelcolor_ = FL_FOREGROUND_COLOR;
        menu.push_back(entry);
    }
    menu.push_back(Fl_Menu_Item{});
    Fl_Menu_Button* button = static_cast<Fl_Input_Choice*>(shown.widgets[index])->menubutton();
    button->menu(menu.data());
}

// The table into the widgets: what the procedure set.
void push() {
    PfDialog* dialog = shown.dialog;
    for (int i = 0; i < dialog->count; ++i) {
        PfControl* c = &dialog->controls[i];
        Fl_Widget* w = shown.widgets[i];
        switch (c->tmpl->kind) {
        case PF_CONTROL_STATIC:
        case PF_CONTROL_BUTTON:
            w->label(c->text);
            w->redraw();
            break;
        case PF_CONTROL_EDIT:
        case PF_CONTROL_COMBO: {
            Fl_Input* input = input_of(i);
            // Set only when it differs, so the editing position survives.
            if (strcmp(input->value(), c->text) != 0) input->value(c->text);
            if (c->tmpl->kind == PF_CONTROL_COMBO) refill_menu(i);
            break;
        }
        case PF_CONTROL_CHECK:
            static_cast<Fl_Check_Button*>(w)->value(c->checked ? 1 : 0);
            break;
        }
    }
}

int index_of_widget(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }

void on_button(Fl_Widget*, void* data) {
    int index = index_of_widget(data);
    pull();
    pf_dialog_click(shown.dialog, shown.dialog->controls[index].tmpl->id);
    if (shown.dialog->ended) return;
    push();
}

void on_pick(Fl_Widget* w, void* data) {
    int index = index_of_widget(data);
    int item = static_cast<Fl_Menu_Button*>(w)->value();
    pull();
    pf_dialog_select_item(shown.dialog, shown.dialog->controls[index].tmpl->id, item);
    push();
}

// There is no close box: the window manager's close and Escape do nothing,
// the dialog's own buttons are the only way out.
void ignore_close(Fl_Widget*, void*) {}

void show_message(PfDialog*, const char* text, const char* caption) { pf_gui_message_box(text, caption); }

// The window has no line of its own for a notice: it comes as a box that
// names the dialog.
void show_notice(PfDialog* dialog, const char* text) {
    if (*text != '\0') pf_gui_message_box(text, dialog->tmpl->caption);
}

Fl_Widget* make_widget(const PfDialog* dialog, int index) {
    const PfControlTemplate* t = dialog->controls[index].tmpl;
    int x = px_x(t->left);
    int y = px_y(t->top);
    int w = px_x(t->width);
    int h = px_y(t->kind == PF_CONTROL_COMBO ? COMBO_FIELD_HEIGHT : t->height);
    void* data = reinterpret_cast<void*>(static_cast<intptr_t>(index));
    Fl_Widget* widget = nullptr;
    switch (t->kind) {
    case PF_CONTROL_STATIC: {
        Fl_Box* box = new Fl_Box((t->style & PF_STYLE_BORDER) != 0 ? FL_THIN_DOWN_BOX : FL_NO_BOX, x, y, w, h, nullptr);
        box->labeltype(GUI_LITERAL_LABEL);
        Fl_Align side = (t->style & PF_STYLE_CENTER) != 0 ? FL_ALIGN_CENTER : FL_ALIGN_LEFT;
        // A bare label may run past its width (this font is a little wider
        // than the one the layout was made for); a framed text stays inside.
        Fl_Align clip = (t->style & PF_STYLE_BORDER) != 0 ? FL_ALIGN_CLIP : 0;
        box->align(side | FL_ALIGN_INSIDE | clip);
        widget = box;
        break;
    }
    case PF_CONTROL_BUTTON: {
        Fl_Button* button = new Fl_Button(x, y, w, h);
        button->callback(on_button, data);
        widget = button;
        break;
    }
    case PF_CONTROL_EDIT: {
        Fl_Input* input = (t->style & PF_STYLE_PASSWORD) != 0 ? new Fl_Secret_Input(x, y, w, h) : new Fl_Input(x, y, w, h);
        input->maximum_size(PF_CONTROL_TEXT_SIZE - 1);
        input->textfont(GUI_FONT);
        input->textsize(TEXT_SIZE);
        input->when(FL_WHEN_NEVER);  // read when a command comes
        widget = input;
        break;
    }
    case PF_CONTROL_CHECK: {
        // The caption does not fit the box's size and is not shown.
        Fl_Check_Button* check = new Fl_Check_Button(x, y, w, h);
        check->labeltype(FL_NO_LABEL);
        check->when(FL_WHEN_NEVER);
        widget = check;
        break;
    }
    case PF_CONTROL_COMBO: {
        Fl_Input_Choice* combo = new Fl_Input_Choice(x, y, w, h);
        combo->when(FL_WHEN_NEVER);  // typing loads nothing
        combo->input()->maximum_size(PF_CONTROL_TEXT_SIZE - 1);
        combo->input()->textfont(GUI_FONT);
        combo->input()->textsize(TEXT_SIZE);
        combo->menubutton()->callback(on_pick, data);
        // One Tab stop for the whole box, as its field.
        combo->menubutton()->clear_visible_focus();
        widget = combo;
        break;
    }
    }
    widget->labelfont(GUI_FONT);
    widget->labelsize(TEXT_SIZE);
    if ((t->style & PF_STYLE_TABSTOP) == 0 && t->kind != PF_CONTROL_STATIC) widget->clear_visible_focus();
    if ((t->style & PF_STYLE_HIDDEN) != 0) widget->hide();
    return widget;
}

void build_window(PfDialog* dialog) {
    const PfDialogTemplate* t = dialog->tmpl;
    int width = px_x(t->width);
    int height = px_y(t->height);
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    // Built with begin/end so that the children's order is the template's,
    // which is also the order of the Tab key.
    Fl_Double_Window* window = new Fl_Double_Window((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height,
                                                    t->caption);
    window->callback(ignore_close);
    for (int i = 0; i < dialog->count; ++i) shown.widgets[i] = make_widget(dialog, i);
    window->end();
    Fl_Group::current(current);
    shown.window = window;
}

}  // namespace

intptr_t pf_gui_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc) {
    if (!pf_gui_active() || shown.dialog != nullptr) return -1;
    PfDialog* dialog = pf_dialog_create(tmpl, proc);
    if (dialog == nullptr) return -1;
    dialog->show_message = show_message;
    dialog->show_notice = show_notice;

    // The user can still stop the program from outside: a signal ends the
    // dialog as "Exit" does.
    PfStopSignals stop_signals;
    pf_catch_stop_signals(&stop_signals);

    shown.dialog = dialog;
    build_window(dialog);
    push();
    shown.window->show();
    if (dialog->focus >= 0) shown.widgets[dialog->focus]->take_focus();
    gui_watch_display();
    shown.window->wait_for_expose();
    Fl::flush();
    if (GuiDialogHook != nullptr) GuiDialogHook(dialog);
    while (!dialog->ended && !PfStopRequested) Fl::wait(WAIT_SECONDS);

    intptr_t result = dialog->ended ? dialog->result : PF_DIALOG_STOPPED;
    shown.window->hide();
    delete shown.window;  // the widgets go with it
    shown = Shown{};
    pf_dialog_destroy(dialog);
    Fl::check();
    pf_release_stop_signals(&stop_signals);
    return result;
}

void* pf_gui_dialog_window() { return shown.window; }

void* pf_gui_dialog_widget(int id) {
    if (shown.dialog == nullptr) return nullptr;
    for (int i = 0; i < shown.dialog->count; ++i) {
        if (shown.dialog->controls[i].tmpl->id == id && id != PF_NO_CONTROL) return shown.widgets[i];
    }
    return nullptr;
}

#else

intptr_t pf_gui_dialog_run(const PfDialogTemplate*, PfDialogProc) { return -1; }
void* pf_gui_dialog_window() { return nullptr; }
void* pf_gui_dialog_widget(int) { return nullptr; }

#endif
