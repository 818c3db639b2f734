// The reply reader: bytes from the control socket cut into lines, single- and
// multi-line replies recognised by their codes, every line but the last of a
// reply handed over synchronously, the end of a reply posted with its code.
#include <cstdlib>
#include <cstring>
#include "core/run_outcome.h"
#include "core/status_sink.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "trace/trace_log.h"

namespace {

// The last byte of the buffer always stays zero, so held text is terminated.
constexpr uint32_t HELD_MAX = CONTROL_BUFFER_SIZE - 1;
// A long multi-line reply (a listing over the control connection) is moved
// down once it fills the buffer this far, so that its later lines find room.
constexpr uint32_t COMPACT_AT = 4000;

unsigned short socket_id(const CfReplyReader* r) { return static_cast<unsigned short>(r->socket); }

// Between lines only line ends, blanks made of control bytes and stray zero
// bytes are skipped; bytes of 0x80 and above begin a line like any letter.
bool is_between_lines(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Moves the text from `line` on to the start of the buffer and zeroes what
// that frees at the end.
void drop_before_line(CfReplyReader* r) {
    if (r->line == 0) return;
    uint32_t keep = r->fill - r->line;
    memmove(r->buffer, r->buffer + r->line, keep);
    memset(r->buffer + keep, 0, r->line);
    r->dropped += r->line;
    r->fill = static_cast<uint16_t>(keep);
    r->line = 0;
}

uint32_t leading_code(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool starts_with_code(const char* text, uint32_t code) {
    if (code < 100 || code > 999) return false;
    return text[0] == static_cast<char>('0' + code / 100) && text[1] == static_cast<char>('0' + code / 10 % 10) &&
           text[2] == static_cast<char>('0' + code % 10);
}

}  // namespace

int reply_init(CfReplyReader* r, PfWindow window, PfSocket socket, uint32_t message) {
    r->flags &= static_cast<uint16_t>(~REPLY_OPEN);
    r->window = window;
    r->socket = socket;
    r->message = message;
    r->line = 0;
    r->fill = 0;
    r->code = 0;
    r->dropped = 0;
    r->limit = 0;
    r->tls = nullptr;
    // Zero throughout, as reply_start counts on.
    if (r->buffer == nullptr)
        r->buffer = static_cast<char*>(calloc(CONTROL_BUFFER_SIZE, 1));
    else
        memset(r->buffer, 0, CONTROL_BUFFER_SIZE);
    return r->buffer != nullptr;
}

int reply_start(CfReplyReader* r) {
    r->flags = static_cast<uint16_t>((r->flags | REPLY_OPEN) & ~REPLY_LINE_OVERLONG);
    // Nothing past `fill` was ever written since the buffer was last zeroed
    // (receives append, moving down zeroes what it frees), so only the held
    // text needs clearing: a whole buffer per reply is most of a reply's cost.
    memset(r->buffer, 0, r->fill);
    r->fill = 0;
    r->code = 0;
    r->dropped = 0;
    r->line = 0;
    return reply_read(r);
}

int reply_next(CfReplyReader* r) {
    r->flags = static_cast<uint16_t>((r->flags | REPLY_OPEN) & ~REPLY_LINE_OVERLONG);
    r->code = 0;
    drop_before_line(r);
    r->dropped = 0;
    if (reply_scan(r)) return 1;
    return reply_read(r);
}

int reply_read(CfReplyReader* r) {
    uint32_t taken = 0;
    while ((r->flags & REPLY_OPEN) && taken < REPLY_READ_TURN) {
        if (r->fill >= HELD_MAX) {
            // The scan has taken every complete line, so what is held from
            // `line` on is one unfinished line. Without room for it, a receive
            // of zero bytes would look like the server closing.
            if (r->line == 0) {
                tracef(TRACE_GENERAL, "[%.4hx] Reply line too long", socket_id(r));
                r->flags |= REPLY_LINE_OVERLONG;
                run_failure(r->failure, "a reply line from the server is longer than %d bytes", REPLY_LINE_MAX);
                return 0;
            }
            drop_before_line(r);
        }
        char* into = r->buffer + r->fill;
        const int room = static_cast<int>(HELD_MAX - r->fill);
        int received = r->tls != nullptr ? pf_tls_recv(r->tls, into, room) : pf_recv(r->socket, into, room);
        if (received < 0 && r->tls != nullptr && pf_last_error() == PF_TLS_TRUNCATED) {
            // Many servers close the control connection without close_notify:
            // a close all the same, whose consequences the session judges.
            received = 0;
        }
        if (received < 0) {
            int error = pf_last_error();
            if (error == PF_EWOULDBLOCK) return 1;
            if (error == PF_TLS_FAILED) {
                tracef(TRACE_GENERAL, "[%.4hx] TLS error(recv): %s", socket_id(r), pf_tls_error_text(r->tls));
                run_failure(r->failure, "TLS on the control connection failed: %s", pf_tls_error_text(r->tls));
                return 0;
            }
            tracef(TRACE_GENERAL, "[%.4hx] Error(recv): %d", socket_id(r), error);
            run_failure(r->failure, "receiving from the server failed (error %d)", error);
            r->lost = 1;
            return 0;
        }
        if (received == 0) {
            tracef(TRACE_SOCKET, "[%.4hx] Closing for recv 0", socket_id(r));
            pf_post_message(r->window, r->message, EV_CONTROL_CLOSED, 0);
            return 1;
        }
        r->fill = static_cast<uint16_t>(r->fill + received);
        taken += static_cast<uint32_t>(received);
        if (reply_scan(r)) return 1;
        // Lines that never end a reply, or bytes that never make a line,
        // would otherwise keep the run reading for as long as the server
        // cares to send.
        if (r->limit != 0 && static_cast<uint64_t>(r->dropped) + r->fill > r->limit) {
            tracef(TRACE_GENERAL, "[%.4hx] Reply too long", socket_id(r));
            run_failure(r->failure, "a reply from the server is longer than %u bytes", static_cast<unsigned>(r->limit));
            return 0;
        }
    }
    // Bytes TLS has decrypted already raise no readiness event of their own.
    if ((r->flags & REPLY_OPEN) && r->tls != nullptr && r->socket_message != 0 && pf_tls_pending(r->tls) > 0)
        pf_post_message(r->window, r->socket_message, static_cast<uintptr_t>(r->socket), pf_select_lparam(FD_READ, 0));
    return 1;
}

int reply_scan(CfReplyReader* r) {
    char* buffer = r->buffer;
    for (;;) {
        while (r->line < r->fill && is_between_lines(buffer[r->line])) ++r->line;
        // A reply always begins at the start of the buffer, where its reader
        // looks for the text, even when blank lines came before it.
        if (r->code == 0 && r->line > 0) drop_before_line(r);
        if (r->line >= r->fill) return 0;

        char* start = buffer + r->line;
        const char* feed = static_cast<const char*>(memchr(start, '\n', r->fill - r->line));
        if (feed == nullptr) return 0;
        uint32_t length = static_cast<uint32_t>(feed - start) + 1;
        uint32_t next = r->line + length;
        while (next < r->fill && is_between_lines(buffer[next])) ++next;

        if (trace_on(TRACE_PROTOCOL)) {
            // The line alone and without its CR LF: the trace gives every
            // record its own line end, and the lines after it get their own
            // records.
            const char* body_end = feed;
            while (body_end > start && body_end[-1] == '\r') --body_end;
            trace_write_line(start, static_cast<size_t>(body_end - start));
        }

        bool ends = false;
        if (length > 3) {
            if (r->code == 0) {
                r->code = leading_code(start);
                ends = start[3] != '-';
            } else {
                ends = start[3] != '-' && starts_with_code(start, r->code);
            }
        }

        if (!ends) {
            tracef(TRACE_BUFFER, "First: %.4hx, Second: %.4hx, tot: %.4hx",
                   static_cast<unsigned short>(reinterpret_cast<uintptr_t>(start)),
                   static_cast<unsigned short>(reinterpret_cast<uintptr_t>(buffer + next)),
                   static_cast<unsigned short>(r->fill));
            pf_send_message(r->window, r->message, EV_REPLY_LINE, reinterpret_cast<intptr_t>(start));
            r->line = next;
            if (r->fill >= COMPACT_AT) drop_before_line(r);
            continue;
        }

        sink_reply(r->status, static_cast<int>(r->code));
        r->line = next;
        r->flags &= static_cast<uint16_t>(~REPLY_OPEN);
        pf_post_message(r->window, r->message, EV_REPLY, static_cast<intptr_t>(r->code & 0xFFFFu));
        return 1;
    }
}

void reply_free(CfReplyReader* r) {
    free(r->buffer);
    r->buffer = nullptr;
    r->flags = 0;
}

int reply_summary(const CfReplyReader* r) {
    if (r->buffer == nullptr) return 0;
    int length = 0;
    while (length < REPLY_SUMMARY_MAX && length < r->fill) {
        char c = r->buffer[length];
        if (c == '\r' || c == '\n' || c == '\0') break;
        ++length;
    }
    return length;
}
