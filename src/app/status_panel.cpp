// The status panel: the texts of the main window, the four updates the
// control channel and the reports make to them during a run, and the walk's
// counts under them.
#include "app/status_panel.h"

#include <cstdio>
#include <set>
#include <string>

#include "app/run.h"
#include "app/run_summary.h"
#include "core/project.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "settings/settings.h"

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

const char* const INFO_LINE = "Vantrel " VANTREL_VERSION;
// Often enough to see a walk move, seldom enough that formatting it is lost
// among the entries.
constexpr int64_t COUNTS_EVERY_MS = 250;

struct FieldPlace {
    int left;
    int top;
    int width;
    int height;
};

// In creation order, the order of StatusField. The item and command fields are
// wider than the window on purpose: long texts are cut at its edge. The
// feedback line's text takes one line of its place; the counts lines, added
// under it in a window that keeps its size, take the rest.
constexpr FieldPlace FIELD_PLACES[PF_PANEL_FIELDS] = {
    {10, 10, 370, 20},  {10, 40, 45, 20},   {60, 40, 1000, 20}, {10, 70, 45, 20},   {60, 70, 1000, 20},
    {10, 100, 45, 20},  {60, 100, 100, 20}, {170, 100, 45, 20}, {220, 100, 45, 20}, {10, 130, 370, 40},
    {10, 150, 1000, 20}, {10, 170, 1000, 20},
};

// Blanking before the new text clears any tail of a longer old text on a
// front end that draws over what is there.
void show_blanked(int field, const char* text) {
    pf_panel_set_text(field, BLANK.text);
    pf_panel_set_text(field, text != nullptr ? text : "");
}

// Where the reports go, as the summary names them, once they have a place.
std::string info_line(const Run* run) {
    std::string line = INFO_LINE;
    if (run == nullptr) return line;
    const std::string& path = run->reports.text_path;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return line;
    return line + " - reports in " + summary_path(path.substr(0, slash), run->work_dir);
}

}  // namespace

void status_create(PfWindow window, Run* run) {
    (void)window;  // the panel belongs to the one main window
    // Before the first text: the terminal front end draws as soon as there is one.
    // With -v the dialogue scrolls on standard error, which the panel's
    // redraws would tear apart on a shared terminal.
    if (run != nullptr && (run->quiet || run->verbose || run->panel_off)) pf_terminal_quiet();
    char feedback[64];
    snprintf(feedback, sizeof feedback, "Feedback to %s", PROJECT_CONTACT);
    const std::string info = info_line(run);
    const char* const texts[PF_PANEL_FIELDS] = {
        info.c_str(), "Item:", "", "Cmd :", "", "Res :", "", "Old :", "", feedback, "", "",
    };
    for (int i = 0; i < PF_PANEL_FIELDS; ++i) {
        const FieldPlace& place = FIELD_PLACES[i];
        pf_panel_create(i, texts[i], place.left, place.top, place.width, place.height);
    }
    if (run == nullptr) return;
    run->counts.started_ms = pf_now_ms();
    // A resumed walk brings its entries along; the rate is this run's own.
    run_counts_take(run);
    run->counts.entries_before = run->counts.entries;
    status_counts(run);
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
// only once for each server: every session of a run meets the same server
// and would say it again, while another crawl's server has its own say.
std::set<std::string> warnings_given;

void sink_panel_warning(void*, const char* text) {
    if (!warnings_given.insert(std::string(Host) + '\n' + text).second) return;
    fprintf(stderr, "vantrel: warning: %s\n", text);
}

constexpr StatusSink PANEL_SINK = {nullptr, sink_panel_item, sink_panel_command, sink_panel_reply,
                                   sink_panel_shift_reply, sink_panel_warning};

}  // namespace

const StatusSink* status_panel_sink() { return &PANEL_SINK; }

const char* status_blank() { return BLANK.text; }

std::string status_counts_text(const RunTotals& totals) {
    return "Dirs " + summary_count(totals.dirs_done) + " / " + summary_count(totals.dirs_known) + "  Entries " +
           summary_count(totals.entries) + "  Refused " + summary_count(totals.refused);
}

std::string status_pace_text(const RunTotals& totals) {
    const uint64_t rate =
        totals.elapsed_ms > 0 ? totals.entries_this_run * 1000 / static_cast<uint64_t>(totals.elapsed_ms) : 0;
    return "Files " + summary_bytes(totals.bytes) + "  Time " + summary_duration(totals.elapsed_ms) + "  Rate " +
           summary_count(rate) + "/s";
}

void status_counts(Run* run) {
    run_counts_take(run);
    run->counts.shown_ms = pf_coarse_now_ms();
    // The precise clock for the figure shown: the coarse one may lag the start stamp.
    const RunTotals totals = run_totals(run, pf_now_ms());
    show_blanked(STATUS_COUNTS, status_counts_text(totals).c_str());
    show_blanked(STATUS_PACE, status_pace_text(totals).c_str());
}

void status_counts_paced(Run* run) {
    if (run->counts.shown_ms >= 0 && pf_coarse_now_ms() - run->counts.shown_ms < COUNTS_EVERY_MS) return;
    status_counts(run);
}
