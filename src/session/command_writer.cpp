// The command writer: one command line at a time onto the non-blocking control
// socket, continued on write readiness, with EV_SENT once the line has left.
#include <cstdlib>
#include <cstring>
#include "core/run_outcome.h"
#include "core/status_sink.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "trace/trace_log.h"

// Copies a command into a buffer the writer owns and pushes it out in as many sends as the socket
// needs. cmd_init must have succeeded first, as cmd_send writes straight into that buffer. While
// COMMAND_OPEN is set, sent and length tell a later cmd_flush where to go on. A return of 1 covers
// both sent and still waiting; EV_SENT marks the end of the line.
int cmd_init(CfCommandWriter* w, PfWindow window, PfSocket socket, uint32_t message) {
    w->flags &= static_cast<uint16_t>(~COMMAND_OPEN);
    w->window = window;
    w->socket = socket;
    w->message = message;
    w->sent = 0;
    w->length = 0;
    w->tls = nullptr;
    // A buffer from an earlier cmd_init is kept, so the pointer must be null or valid on entry.
    if (w->buffer == nullptr) w->buffer = static_cast<char*>(calloc(CONTROL_BUFFER_SIZE, 1));
    return w->buffer != nullptr;
}

int cmd_send(CfCommandWriter* w, const char* text) {
    // Counting stops at 4091, enough to show a text is too long.
    size_t length = strnlen(text, COMMAND_MAX_LENGTH + 1);
    if (length > static_cast<size_t>(COMMAND_MAX_LENGTH)) return 0;

    // The password goes to the server only; screen and trace see the mask.
    const char* shown = text;
    char masked[16];
    if (strncmp(text, "PASS ", 5) == 0) {
        memcpy(masked, "PASS ", 5);
        strcpy(masked + 5, PASSWORD_MASK);
        shown = masked;
    }
    sink_shift_reply(w->status);
    sink_command(w->status, shown);

    w->flags |= COMMAND_OPEN;
    w->sent = 0;
    memcpy(w->buffer, text, length);
    w->buffer[length] = '\0';
    if (trace_on(TRACE_PROTOCOL)) trace_write(shown);
    w->buffer[length] = '\r';
    w->buffer[length + 1] = '\n';
    w->buffer[length + 2] = '\0';
    // The NUL is not sent: "NOOP" gives 6, its letters plus CR LF.
    w->length = static_cast<uint16_t>(length + 2);
    return cmd_flush(w);
}

int cmd_flush(CfCommandWriter* w) {
    while (w->flags & COMMAND_OPEN) {
        const char* from = w->buffer + w->sent;
        const int left = w->length - w->sent;
        int taken = w->tls != nullptr ? pf_tls_send(w->tls, from, left) : pf_send(w->socket, from, left);
        if (taken < 0) {
            int error = pf_last_error();
            // COMMAND_OPEN and sent stay as they are, so the next cmd_flush offers the same bytes
            // again.
            if (error == PF_EWOULDBLOCK) return 1;
            if (error == PF_TLS_FAILED) {
                run_failure(w->failure, "TLS on the control connection failed: %s", pf_tls_error_text(w->tls));
                return 0;
            }
            tracef(TRACE_GENERAL, "[%.4hx] Error(send): %d", static_cast<unsigned short>(w->socket), error);
            run_failure(w->failure, "sending a command to the server failed (error %d)", error);
            w->lost = 1;
            return 0;
        }
        // If 4 of 6 bytes are taken, the loop offers the last 2.
        w->sent = static_cast<uint16_t>(w->sent + taken);
        if (w->sent >= w->length) {
            w->flags &= static_cast<uint16_t>(~COMMAND_OPEN);
            pf_post_message(w->window, w->message, EV_SENT, 0);
            return 1;
        }
    }
    return 1;
}

void cmd_free(CfCommandWriter* w) {
    free(w->buffer);
    // Null lets cmd_init allocate again and makes a second cmd_free harmless.
    w->buffer = nullptr;
    w->flags = 0;
}
