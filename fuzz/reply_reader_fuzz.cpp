// Fuzz target for the reply reader: arbitrary server bytes written in arbitrary
// chunks to one end of a socket pair and read as replies on the other, every
// handed-over line queued as a STAT listing line and drained through the parser.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>
#include "app/status_panel.h"
#include "fuzz_common.h"
#include "session/control_channel.h"
#include "session/line_queue.h"
#include "session/session.h"
#include "trace/trace_log.h"

// The same bytes are then sent again in one piece: how the bytes were cut must
// not change a single line or code the session is given.
// Input: [flags] [seed] [seed] [server bytes...].
//   flags bits 0-1: chunk scale; bit 2: close the connection at the end;
//   bit 3: trace on; bit 4: after a reply, sometimes start afresh instead of
//   going on with what was held, and a cap on a reply's size (both depend on
//   the cut, so no second run);
//   bits 5-7: server type.

namespace {

constexpr int MAX_MESSAGES = 100000;

struct Rig {
    CfSession* s = nullptr;
    PfWindow window = 0;
    uint32_t session_message = 0;
    uint32_t app_message = 0;
    fuzz::Choices choices{};
    bool restart_sometimes = false;
    bool failed = false;     // an operation returned 0: the run would end here
    bool closed = false;     // EV_CONTROL_CLOSED arrived
    bool inner_lines = false;  // the reply being collected has handed over lines
    // What the session was given, in order: lines, reply codes with the text
    // of a single-line reply, the close, the end of the run.
    std::string log;
};

Rig rig;

// What the reader promises between calls: held text terminated, nothing but
// zeros past the fill, the next line inside the held text.
void check_reader(const CfReplyReader* r) {
    FUZZ_CHECK(r->fill <= CONTROL_BUFFER_SIZE - 1);
    FUZZ_CHECK(r->line <= r->fill);
    static const char zeros[CONTROL_BUFFER_SIZE] = {};
    FUZZ_CHECK(memcmp(r->buffer + r->fill, zeros, CONTROL_BUFFER_SIZE - r->fill) == 0);
}

void check_handed_line(const CfReplyReader* r, const char* text) {
    const char* base = r->buffer;
    FUZZ_CHECK(text >= base && text < base + r->fill);
    FUZZ_CHECK(static_cast<unsigned char>(text[0]) >= 0x20);
    FUZZ_CHECK(memchr(text, '\n', static_cast<size_t>(base + r->fill - text)) != nullptr);
}

void drain_entries(CfSession* s) {
    clear_flag(s, SF_LINES_POSTED);
    while (DirNode* entry = CF_next_entry(s)) {
        fuzz::check_entry(entry);
        clear_flag(s, SF_LINES_POSTED);
    }
}

void on_reply(CfSession* s) {
    CfReplyReader* r = &s->Reader;
    check_reader(r);
    FUZZ_CHECK(r->code <= 999);
    int summary = reply_summary(r);
    FUZZ_CHECK(summary >= 0 && summary <= REPLY_SUMMARY_MAX && summary <= r->fill);
    rig.log += "R" + std::to_string(r->code);
    // A multi-line reply may have been moved down in the buffer while read,
    // by how much depends on the cut; a single-line one is at the start.
    if (!rig.inner_lines) rig.log.append(CF_reply_text(s), static_cast<size_t>(summary));
    rig.log += '\n';
    rig.inner_lines = false;
    CF_describe(s, CF_reply_text(s));
    FUZZ_CHECK(fuzz::terminated(s->Description, sizeof s->Description));
    // As the session does after a preliminary reply, or after sending anew.
    bool restart = rig.restart_sometimes && fuzz::choose(&rig.choices, 4) == 0;
    int ok = restart ? reply_start(r) : reply_next(r);
    if (!ok) rig.failed = true;
}

intptr_t proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    CfSession* s = rig.s;
    if (message == rig.session_message) {
        switch (wparam) {
            case EV_REPLY_LINE: {
                // A failed handler ends the run and its window goes: the
                // lines still in the same read reach nobody.
                if (rig.failed) return 1;
                const char* text = reinterpret_cast<const char*>(lparam);
                check_handed_line(&s->Reader, text);
                rig.log += 'L';
                // The line may hold zero bytes before its line feed.
                const char* end = s->Reader.buffer + s->Reader.fill;
                const char* lf = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
                rig.log.append(text, static_cast<size_t>(lf - text) + 1);
                rig.inner_lines = true;
                if (!CF_queue_line(s, text)) rig.failed = true;
                return 1;
            }
            case EV_REPLY: on_reply(s); return 1;
            case EV_CONTROL_CLOSED:
                rig.closed = true;
                rig.log += "C\n";
                return 1;
            default: return 1;
        }
    }
    if (message == rig.app_message) {
        if (wparam == APP_LINES) drain_entries(s);
        return 1;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

void pump() {
    PfMsg msg;
    for (int i = 0; i < MAX_MESSAGES && !rig.failed && pf_peek_message(&msg) == 1; ++i) pf_dispatch_message(&msg);
}

// The harness's end never blocks. Every reply is followed up, so the reader
// keeps taking what is sent; a socket that fills up means it stopped.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One socket pair for as long as it stays open: creating and closing one per
// input costs more than the rest of a short input. Bytes an input left unread
// are thrown away before the next one.
int pair_fds[2] = {-1, -1};

void drop_socket_pair() {
    close(pair_fds[0]);
    close(pair_fds[1]);
    pair_fds[0] = pair_fds[1] = -1;
}

int* socket_pair() {
    if (pair_fds[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair_fds) != 0) {
        return nullptr;
    }
    char sink[4096];
    while (read(pair_fds[0], sink, sizeof sink) > 0) {
    }
    return pair_fds;
}

// One run over the bytes: in chunks chosen by the seed, or all in one write.
std::string run(const uint8_t* data, size_t size, bool in_one_piece) {
    uint8_t flags = data[0];
    rig = Rig{};
    rig.choices = fuzz::choices_from(data[1], data[2]);
    rig.restart_sometimes = (flags & 0x10) != 0;
    fuzz::quiet_process((flags & 0x08) ? 0xFF : 0);
    MaxEntries = 0;
    const uint8_t* bytes = data + 3;
    size_t left = size - 3;

    pf_loop_reset();
    rig.window = pf_create_window("fuzz", proc);
    rig.session_message = pf_register_message("fuzz-reply-session");
    rig.app_message = pf_register_message("fuzz-reply-application");
    status_create(rig.window);

    int* pair = socket_pair();
    if (pair == nullptr) abort();

    CfSession* s = fuzz::session();
    rig.s = s;
    s->Window = rig.window;
    s->SessionMessage = rig.session_message;
    s->ApplicationMessage = rig.app_message;
    CF_set_state(s, SessionState::Stat);
    s->SessionFlags = 0;
    s->ListLines = 0;
    s->OperatingSystem = fuzz::server_type(static_cast<uint8_t>(flags >> 5));
    if (!reply_init(&s->Reader, rig.window, pair[0], rig.session_message)) abort();
    s->Reader.status = status_panel_sink();
    // As CF_init wires it, so a failed read words its reason as the program's does.
    s->Reader.failure = s->Failure;
    // Where a cap on one reply's size strikes depends on the cut as well, so
    // only the runs without a second one try it.
    if (rig.restart_sometimes) {
        static const uint32_t LIMITS[4] = {0, 300, 5000, REPLY_BYTES_MAX};
        s->Reader.limit = LIMITS[fuzz::choose(&rig.choices, 4)];
    }

    if (!reply_start(&s->Reader)) rig.failed = true;
    pump();
    int chunks = 0;
    while (left > 0 && !rig.failed && !rig.closed) {
        size_t n = in_one_piece ? left : fuzz::chunk_size(&rig.choices, flags & 3, left, 4096, &chunks);
        if (!write_all(pair[1], bytes, n)) abort();
        bytes += n;
        left -= n;
        // An FD_READ for the bytes just written.
        if (!reply_read(&s->Reader)) rig.failed = true;
        check_reader(&s->Reader);
        pump();
    }
    if ((flags & 0x04) && !rig.failed && !rig.closed) {
        shutdown(pair[1], SHUT_WR);
        if (!reply_read(&s->Reader)) rig.failed = true;
        check_reader(&s->Reader);
        pump();
    }
    if (!rig.failed) {
        set_flag(s, SF_LIST_DONE);
        drain_entries(s);
    } else {
        rig.log += "F\n";
    }

    queue_clear(s->Queue);
    if (rig.closed || (flags & 0x04)) drop_socket_pair();
    pf_loop_reset();
    return rig.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    std::string chunked = run(data, size, false);
    if (data[0] & 0x10) return 0;
    std::string whole = run(data, size, true);
    if (chunked != whole) {
        fprintf(stderr, "cut into chunks:\n%s\nin one piece:\n%s\n", chunked.c_str(), whole.c_str());
        FUZZ_CHECK(chunked == whole);
    }
    return 0;
}
