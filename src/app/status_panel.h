// The status panel: ten static texts on the main window showing the entry and
// command being processed and the last two reply codes, and the status sink
// that shows a session's and the reports' progress on it.
#pragma once
#include "core/status_sink.h"
#include "platform/message_loop.h"

void status_create(PfWindow window);
void status_item(const char* text);
void status_command(const char* text);
void status_reply(int code);
void status_shift_reply();
// The sink that writes to the panel (the one main window's; no context).
const StatusSink* status_panel_sink();
// What a field is blanked with before its new text: 255 spaces.
const char* status_blank();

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
};
