// The graphical form of the status panel: the main window with its texts
// and its title, redrawn at most about 20 times a second while updates keep
// coming, and its close button turned into the window's close request.
#include "platform/gui.h"

#ifdef VANTREL_HAVE_FLTK
#include <cstring>

#include "platform/frame_pacer.h"
#include "platform/gui_internal.h"
#include "platform/screen_internal.h"

namespace {

constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 200;
constexpr int TEXT_SIZE = 12;  // the stock variable-pitch font's height
// A label never shows more than a window width of text; the rest is cut.
constexpr int SHOWN_CHARS = 1024;
constexpr int CURSOR_SIZE = 20;
const Fl_Color BACKGROUND = fl_rgb_color(192, 192, 192);

struct Panel {
    Fl_Double_Window* window;
    Fl_Box* boxes[PF_PANEL_FIELDS];
    char shown[PF_PANEL_FIELDS][SHOWN_CHARS];
    char title[512];
    PfWindow owner;  // the loop's window that a close request goes to
};

Panel panel;
uchar cursor_pixels[CURSOR_SIZE * CURSOR_SIZE * 4];
Fl_RGB_Image* cursor_image = nullptr;

// The slashed circle of "not allowed": the toolkit has no such stock cursor,
// so it is drawn once into an image with an alpha channel.
void make_cursor() {
    if (cursor_image != nullptr) return;
    const double c = (CURSOR_SIZE - 1) / 2.0;
    const double outer = CURSOR_SIZE / 2.0 - 0.5;
    const double inner = outer - 3.0;
    for (int y = 0; y < CURSOR_SIZE; ++y) {
        for (int x = 0; x < CURSOR_SIZE; ++x) {
            double dx = x - c, dy = y - c;
            double r2 = dx * dx + dy * dy;
            // The bar runs from top left to bottom right.
            double bar = dx - dy;
            bool ring = r2 <= outer * outer && r2 >= inner * inner;
            bool slash = r2 <= outer * outer && bar * bar <= 4.5;
            uchar* p = &cursor_pixels[(y * CURSOR_SIZE + x) * 4];
            p[0] = ring || slash ? 200 : 0;
            p[1] = p[2] = 0;
            p[3] = ring || slash ? 255 : 0;
        }
    }
    cursor_image = new Fl_RGB_Image(cursor_pixels, CURSOR_SIZE, CURSOR_SIZE, 4);
}

void on_close(Fl_Widget*, void*) {
    // Closing must end the run the one way every run ends: the loop's window
    // gets the request and its procedure decides. The window stays up until then.
    if (panel.owner != 0) pf_post_message(panel.owner, PF_WM_CLOSE, 0, 0);
}

void ensure_window() {
    if (panel.window != nullptr) return;
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    panel.window = new Fl_Double_Window(WINDOW_WIDTH, WINDOW_HEIGHT, "Vantrel");
    panel.window->color(BACKGROUND);
    panel.window->callback(on_close);
    panel.window->end();
    snprintf(panel.title, sizeof panel.title, "%s", "Vantrel");
    panel.window->label(panel.title);
    panel.window->show();
    // Painted at once, before the run's first step.
    panel.window->wait_for_expose();
    make_cursor();
    panel.window->cursor(cursor_image, CURSOR_SIZE / 2, CURSOR_SIZE / 2);
    Fl_Group::current(current);
}

void ensure_box(int index, int left, int top) {
    if (panel.boxes[index] != nullptr) return;
    // The panel shares only its texts and top-left corners with front ends;
    // the sizes are those of its fixed layout, in creation order. The
    // feedback line's one line of text leaves the lower half of its place
    // to the first counts line.
    static const int WIDTHS[PF_PANEL_FIELDS] = {370, 45, 1000, 45, 1000, 45, 100, 45, 45, 370, 1000, 1000};
    static const int HEIGHTS[PF_PANEL_FIELDS] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
    Fl_Box* box = new Fl_Box(FL_FLAT_BOX, left, top, WIDTHS[index], HEIGHTS[index], nullptr);
    box->color(BACKGROUND);
    box->labeltype(GUI_LITERAL_LABEL);
    box->labelfont(GUI_FONT);
    box->labelsize(TEXT_SIZE);
    // Left-aligned, never wrapped, cut at the edge.
    box->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    box->label(panel.shown[index]);
    panel.window->add(box);
    panel.boxes[index] = box;
    box->redraw();
}

// Copies the panel's texts into the widgets; only changed ones are redrawn.
void apply() {
    ensure_window();
    for (int i = 0; i < PF_PANEL_FIELDS; ++i) {
        const char* text;
        int left, top;
        if (!pf_panel_field(i, &text, &left, &top)) continue;
        ensure_box(i, left, top);
        char* shown = panel.shown[i];
        if (strncmp(shown, text, SHOWN_CHARS - 1) == 0) continue;
        snprintf(shown, SHOWN_CHARS, "%s", text);
        panel.boxes[i]->redraw();
    }
    gui_watch_display();
    Fl::check();
}

FramePacer pacer = {apply, -1, false, false};

void changed() { pacer_changed(&pacer); }

void title(const char* text) {
    ensure_window();
    snprintf(panel.title, sizeof panel.title, "%s", text != nullptr ? text : "");
    panel.window->label(panel.title);
    gui_watch_display();
    Fl::check();
}

void flush() {
    pacer.dirty = false;
    apply();
}

}  // namespace

extern const PfScreenOps GuiScreenOps = {changed, title, flush};

void pf_gui_set_main_window(PfWindow window) { panel.owner = window; }

const char* pf_gui_field_text(int index) {
    if (index < 0 || index >= PF_PANEL_FIELDS || panel.boxes[index] == nullptr) return nullptr;
    return panel.boxes[index]->label();
}

const char* pf_gui_title() { return panel.window != nullptr ? panel.window->label() : nullptr; }

void* pf_gui_main_window() { return panel.window; }

void gui_screen_stop() {
    pacer_stop(&pacer);
    if (panel.window != nullptr) {
        panel.window->hide();
        delete panel.window;  // its boxes go with it
    }
    panel = Panel{};
}

#else

void pf_gui_set_main_window(PfWindow) {}
const char* pf_gui_field_text(int) { return nullptr; }
const char* pf_gui_title() { return nullptr; }
void* pf_gui_main_window() { return nullptr; }

#endif
