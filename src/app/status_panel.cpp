// The status panel: the ten texts of the main window and the four updates the
// control channel and the reports make to them during a run.
#include "app/status_panel.h"

#include <cstdio>
#include <set>
#include <string>

#include "core/project.h"
#include "platform/screen.h"

namespace {

constexpr int BLANK_LENGTH = 255;
constexpr int SHORT_BLANK_LENGTH = 5;

// Written over a field before its new text. Made at compile time, so no
// panel shares a buffer it would cut and restore.
struct Blank {
    char text[BLANK_LENGTH + 1];
};

constexpr Blank make_blank(int length) {
    Blank blank{};
    for (int i = 0; i < length; ++i) blank.text[i] = ' ';
    return blank;
}

constexpr Blank BLANK = make_blank(BLANK_LENGTH);
constexpr Blank SHORT_BLANK = make_blank(SHORT_BLANK_LENGTH);
// A reply code has three digits; one more is room for a sign.
constexpr int SHIFTED_REPLY_LENGTH = 4;

const char* const INFO_LINE = "New version at " VANTREL_HOMEPAGE "/download vantrel-" VANTREL_VERSION ".tar.gz";

struct FieldPlace {
    int left;
    int top;
    int width;
    int height;
};

// In creation order, the order of StatusField. The item and command fields are
// wider than the window on purpose: long texts are cut at its edge.
constexpr FieldPlace FIELD_PLACES[PF_PANEL_FIELDS] = {
    {10, 10, 370, 20},  {10, 40, 45, 20},   {60, 40, 1000, 20}, {10, 70, 45, 20},   {60, 70, 1000, 20},
    {10, 100, 45, 20},  {60, 100, 100, 20}, {170, 100, 45, 20}, {220, 100, 45, 20}, {10, 130, 370, 40},
};

// Blanking before the new text clears any tail of a longer old text on a
// front end that draws over what is there.
void show_blanked(int field, const char* text) {
    pf_panel_set_text(field, BLANK.text);
    pf_panel_set_text(field, text != nullptr ? text : "");
}

}  // namespace

void status_create(PfWindow window) {
    (void)window;  // the panel belongs to the one main window
    char feedback[64];
    snprintf(feedback, sizeof feedback, "Feedback to %s", PROJECT_CONTACT);
    const char* const texts[PF_PANEL_FIELDS] = {
        INFO_LINE, "Item:", "", "Cmd :", "", "Res :", "", "Old :", "", feedback,
    };
    for (int i = 0; i < PF_PANEL_FIELDS; ++i) {
        const FieldPlace& place = FIELD_PLACES[i];
        pf_panel_create(i, texts[i], place.left, place.top, place.width, place.height);
    }
}

void status_item(const char* text) { show_blanked(STATUS_ITEM, text); }

void status_command(const char* text) { show_blanked(STATUS_CMD, text); }

void status_reply(int code) {
    char text[16];
    snprintf(text, sizeof text, "%d", code);
    pf_panel_set_text(STATUS_RES, text);
}

void status_shift_reply() {
    char previous[SHIFTED_REPLY_LENGTH + 1] = {};
    pf_panel_get_text(STATUS_RES, previous, sizeof previous);
    previous[SHIFTED_REPLY_LENGTH] = '\0';

    pf_panel_set_text(STATUS_OLD, SHORT_BLANK.text);
    pf_panel_set_text(STATUS_OLD, previous);
    pf_panel_set_text(STATUS_RES, SHORT_BLANK.text);
}

namespace {

void sink_panel_item(void*, const char* text) { status_item(text); }
void sink_panel_command(void*, const char* text) { status_command(text); }
void sink_panel_reply(void*, int code) { status_reply(code); }
void sink_panel_shift_reply(void*) { status_shift_reply(); }
// A warning is no status: it goes where the failures go, one line each, and
// only once: every session of a run meets the same server and would say it again.
std::set<std::string> warnings_given;

void sink_panel_warning(void*, const char* text) {
    if (!warnings_given.insert(text).second) return;
    fprintf(stderr, "vantrel: warning: %s\n", text);
}

constexpr StatusSink PANEL_SINK = {nullptr, sink_panel_item, sink_panel_command, sink_panel_reply,
                                   sink_panel_shift_reply, sink_panel_warning};

}  // namespace

const StatusSink* status_panel_sink() { return &PANEL_SINK; }

const char* status_blank() { return BLANK.text; }
