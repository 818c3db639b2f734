// The status panel's texts and the main window's title, kept in memory for
// whoever draws them (and for tests), with every change passed to the front end.
#include <cstring>
#include <string>

#include "platform/screen_internal.h"

namespace {

struct Field {
    std::string text;  // assign() keeps its capacity, so updates stop allocating
    int left, top, width, height;
    bool created;
};

Field fields[PF_PANEL_FIELDS];
const PfScreenOps* ops = nullptr;

const PfScreenOps& front() { return ops ? *ops : *pf_terminal_screen(); }

int valid(int index) { return index >= 0 && index < PF_PANEL_FIELDS; }

}  // namespace

void pf_panel_create(int index, const char* text, int left, int top, int width, int height) {
    if (!valid(index)) return;
    Field& f = fields[index];
    f.text.assign(text ? text : "");
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.created = true;
    front().changed();
}

void pf_panel_set_text(int index, const char* text) {
    if (!valid(index)) return;
    fields[index].text.assign(text ? text : "");
    front().changed();
}

int pf_panel_get_text(int index, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const char* text = pf_panel_text(index);
    size_t n = strnlen(text, static_cast<size_t>(size - 1));
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

const char* pf_panel_text(int index) { return valid(index) ? fields[index].text.c_str() : ""; }

int pf_panel_field(int index, const char** text, int* left, int* top) {
    if (!valid(index) || !fields[index].created) return 0;
    *text = fields[index].text.c_str();
    *left = fields[index].left;
    *top = fields[index].top;
    return 1;
}

void pf_screen_title(const char* title) { front().title(title ? title : ""); }

void pf_screen_flush() { front().flush(); }

void pf_panel_reset() {
    for (Field& f : fields) {
        f.text.clear();
        f.created = false;
    }
    pf_terminal_screen_reset();
}

void pf_screen_use(const PfScreenOps* use) { ops = use; }
