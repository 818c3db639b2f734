// The graphical message box: a small modal window with an error icon, the
// text and one OK button, waited on until it is dismissed.
#include "platform/gui.h"

#ifdef VANTREL_HAVE_FLTK
#include <cstdio>

#include "platform/gui_internal.h"

namespace {

constexpr int BOX_WIDTH = 340;
constexpr int BOX_HEIGHT = 120;
constexpr double WAIT_SECONDS = 0.2;

Fl_Double_Window* shown_box = nullptr;
char box_text[256];
char box_caption[64];

void on_ok(Fl_Widget*, void*) { pf_gui_close_box(); }

}  // namespace

void pf_gui_close_box() {
    if (shown_box != nullptr) shown_box->hide();
}

void* pf_gui_box_window() { return shown_box; }

void pf_gui_message_box(const char* text, const char* caption) {
    if (!pf_gui_active() || shown_box != nullptr) return;
    snprintf(box_text, sizeof box_text, "%s", text != nullptr ? text : "");
    snprintf(box_caption, sizeof box_caption, "%s", caption != nullptr ? caption : "");

    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    Fl_Double_Window* window = new Fl_Double_Window(BOX_WIDTH, BOX_HEIGHT, box_caption);
    // The error icon: a red disc with a white cross.
    Fl_Box* icon = new Fl_Box(FL_OVAL_BOX, 16, 20, 36, 36, "X");
    icon->color(FL_RED);
    icon->labelcolor(FL_WHITE);
    icon->labelfont(FL_HELVETICA_BOLD);
    icon->labelsize(20);
    Fl_Box* message = new Fl_Box(FL_NO_BOX, 64, 12, BOX_WIDTH - 76, 56, box_text);
    message->labeltype(GUI_LITERAL_LABEL);
    message->labelfont(GUI_FONT);
    message->labelsize(12);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
    Fl_Return_Button* ok = new Fl_Return_Button((BOX_WIDTH - 80) / 2, BOX_HEIGHT - 40, 80, 26, "OK");
    ok->callback(on_ok);
    window->end();
    // The close button and Escape dismiss it as OK does: there is only one answer.
    window->callback(on_ok);
    window->set_modal();
    window->position((Fl::w() - BOX_WIDTH) / 2, (Fl::h() - BOX_HEIGHT) / 2);
    Fl_Group::current(current);

    shown_box = window;
    window->show();
    ok->take_focus();
    gui_watch_display();
    window->wait_for_expose();
    Fl::flush();
    if (GuiBoxHook != nullptr) GuiBoxHook(box_text, box_caption);
    while (window->shown() && !PfStopRequested) Fl::wait(WAIT_SECONDS);
    shown_box = nullptr;
    delete window;
    Fl::check();
}

#else

void pf_gui_close_box() {}
void* pf_gui_box_window() { return nullptr; }
void pf_gui_message_box(const char*, const char*) {}

#endif
