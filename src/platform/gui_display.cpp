// The graphical front end's switch: whether a display is at hand, opening it,
// and feeding the toolkit's events from the one message loop by watching the
// display's descriptor.
#include "platform/gui.h"

#ifdef VANTREL_HAVE_FLTK
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gui_internal.h"
#include "platform/screen.h"

void (*GuiBoxHook)(const char* text, const char* caption) = nullptr;
void (*GuiDialogHook)(PfDialog* dialog) = nullptr;

extern const PfScreenOps GuiScreenOps;

namespace {

bool display_open = false;
bool closed = false;  // the toolkit cannot open a display a second time
bool active = false;

void literal_draw(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
    // Menus switch shortcut underlining on around their labels.
    char shortcut = fl_draw_shortcut;
    fl_draw_shortcut = 0;
    fl_font(label->font, label->size);
    fl_color(label->color);
    fl_draw(label->value, x, y, w, h, align, nullptr, 0);
    fl_draw_shortcut = shortcut;
}

void literal_measure(const Fl_Label* label, int& w, int& h) {
    char shortcut = fl_draw_shortcut;
    fl_draw_shortcut = 0;
    fl_font(label->font, label->size);
    w = 0;
    fl_measure(label->value, w, h, 0);
    fl_draw_shortcut = shortcut;
}

// The loop found the display readable: let the toolkit handle what came.
void on_display(int, short, void*) { Fl::check(); }

}  // namespace

void gui_watch_display() {
    if (display_open && fl_display != nullptr) pf_watch_fd(ConnectionNumber(fl_display), POLLIN, on_display, nullptr);
}

int pf_gui_available() {
    const char* display = getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

int pf_gui_start() {
    if (active) return 1;
    if (!display_open) {
        if (closed || !pf_gui_available()) return 0;
        // Opened here rather than by the toolkit, which ends the process when
        // the display cannot be reached.
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return 0;
        fl_open_display(display);
        Fl::set_labeltype(GUI_LITERAL_LABEL, literal_draw, literal_measure);
        display_open = true;
    }
    active = true;
    pf_screen_use(&GuiScreenOps);
    gui_watch_display();
    return 1;
}

int pf_gui_active() { return active ? 1 : 0; }

void pf_gui_stop() {
    if (!active) return;
    active = false;
    gui_screen_stop();
    pf_screen_use(nullptr);
    if (fl_display != nullptr) pf_unwatch_fd(ConnectionNumber(fl_display));
    Fl::check();
}

void pf_gui_close() {
    pf_gui_stop();
    if (!display_open) return;
    fl_close_display();
    display_open = false;
    closed = true;
}

void pf_gui_pump() {
    if (!active) return;
    pf_screen_flush();
    Fl::check();
}

void pf_gui_on_dialog_shown(void (*hook)(PfDialog* dialog)) { GuiDialogHook = hook; }
void pf_gui_on_box_shown(void (*hook)(const char* text, const char* caption)) { GuiBoxHook = hook; }

int pf_gui_save_ppm(void* widget, const char* path) {
    Fl_Window* window = static_cast<Fl_Window*>(widget);
    if (window == nullptr || path == nullptr || !window->shown()) return 0;
    // Drawn whole and processed by the server before it is read back.
    window->wait_for_expose();
    window->redraw();
    Fl::flush();
    XSync(fl_display, False);
    window->make_current();
    int w = window->w();
    int h = window->h();
    uchar* pixels = fl_read_image(nullptr, 0, 0, w, h);
    if (pixels == nullptr) return 0;
    FILE* out = fopen(path, "wb");
    int ok = 0;
    if (out != nullptr) {
        fprintf(out, "P6\n%d %d\n255\n", w, h);
        size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
        ok = fwrite(pixels, 1, bytes, out) == bytes;
        ok = fclose(out) == 0 && ok;
    }
    delete[] pixels;
    return ok;
}

#if defined(__SANITIZE_ADDRESS__)
// The toolkit's font library keeps its font cache for the life of the
// process and never frees it: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

#else  // built without the toolkit: there is never a display

int pf_gui_available() { return 0; }
int pf_gui_start() { return 0; }
int pf_gui_active() { return 0; }
void pf_gui_stop() {}
void pf_gui_close() {}
void pf_gui_pump() {}
void pf_gui_on_dialog_shown(void (*)(PfDialog*)) {}
void pf_gui_on_box_shown(void (*)(const char*, const char*)) {}
int pf_gui_save_ppm(void*, const char*) { return 0; }

#endif
