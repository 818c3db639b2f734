// The status panel: static texts on the main window showing the entry and
// command being processed, the last two reply codes and the walk's counts,
// and the status sink that shows a session's and the reports' progress on it.
#pragma once
#include <string>

#include "app/run_summary.h"
#include "core/status_sink.h"
#include "platform/message_loop.h"

struct Run;

// With the run, the information line says where its reports go, the run's
// clock starts and a quiet run keeps the terminal to itself.
void status_create(PfWindow window, Run* run = nullptr);
void status_item(const char* text);
void status_command(const char* text);
void status_reply(int code);
void status_shift_reply();
// The sink that writes to the panel (the one main window's; no context).
const StatusSink* status_panel_sink();
// What a field is blanked with before its new text: 255 spaces.
const char* status_blank();
// The counts lines now, and the same at most four times a second: a walk
// calls it on every batch of entries, and the panel is read, not watched.
void status_counts(Run* run);
void status_counts_paced(Run* run);
// The two counts lines, which a 400-pixel window cannot show as one:
// "Dirs 3 / 12  Entries 1,234  Refused 0" and "Files 1.2 MiB  Time 4.10 s  Rate 301/s"
// (the entries per second of this run).
std::string status_counts_text(const RunTotals& totals);
std::string status_pace_text(const RunTotals& totals);

// Panel field indexes, in creation order.
enum StatusField {
    STATUS_INFO = 0,
    STATUS_ITEM_LABEL,
    STATUS_ITEM,
    STATUS_CMD_LABEL,
    STATUS_CMD,
    STATUS_RES_LABEL,
    STATUS_RES,
    STATUS_OLD_LABEL,
    STATUS_OLD,
    STATUS_FEEDBACK,
    STATUS_COUNTS,
    STATUS_PACE,
};
