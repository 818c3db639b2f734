// Fuzz target for cutting data-connection chunks into listing lines: arbitrary
// bytes in arbitrary chunks, the lines either checked one by one against the
// input or drained through the listing-line parser as the walk driver does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fuzz_common.h"
#include "session/data_conn.h"
#include "session/line_queue.h"
#include "session/session.h"
#include "trace/trace_log.h"

// Input: [flags] [seed] [seed] [data bytes...].
//   flags bits 0-1: chunk scale; bit 2: compare every queued line with the
//   input; bit 3: trace on; bit 4: listing over the data connection (the take
//   buffer is then a line's size); bits 5-7: server type.

namespace {

constexpr int MAX_MESSAGES = 100000;

struct Rig {
    CfSession* s = nullptr;
    PfWindow window = 0;
    uint32_t app_message = 0;
    bool parse = false;
};

Rig rig;

void drain_entries(CfSession* s) {
    clear_flag(s, SF_LINES_POSTED);
    while (DirNode* entry = CF_next_entry(s)) {
        fuzz::check_entry(entry);
        clear_flag(s, SF_LINES_POSTED);
    }
}

intptr_t proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == rig.app_message) {
        if (wparam == APP_LINES && rig.parse) drain_entries(rig.s);
        return 1;
    }
    // DF_RESUME on the data socket message: there is no socket to read.
    return pf_default_window_proc(window, message, wparam, lparam);
}

void pump() {
    PfMsg msg;
    for (int i = 0; i < MAX_MESSAGES && pf_peek_message(&msg) == 1; ++i) pf_dispatch_message(&msg);
}

// One complete line of the input: where it starts and its length without the
// line feed.
struct Span {
    size_t start;
    size_t length;
};

// What must come out: every complete line in order up to the first one that
// does not fit with its line feed, and whether the input as a whole fits.
struct Expected {
    std::vector<Span> lines;
    bool fits = true;
    size_t rest = 0;  // unfinished bytes held after the last chunk
};

Expected expected_lines(const uint8_t* bytes, size_t size) {
    Expected e;
    size_t pos = 0;
    while (pos < size) {
        const void* lf = memchr(bytes + pos, '\n', size - pos);
        if (lf == nullptr) break;
        size_t length = static_cast<size_t>(static_cast<const uint8_t*>(lf) - (bytes + pos));
        size_t shown = length > 0 && bytes[pos + length - 1] == '\r' ? length - 1 : length;
        if (length + 1 >= LINE_PART_SIZE || shown > static_cast<size_t>(REPLY_LINE_MAX)) {
            e.fits = false;
            return e;
        }
        e.lines.push_back(Span{pos, length});
        pos += length + 1;
    }
    e.rest = size - pos;
    // Held unfinished, a line may be REPLY_LINE_MAX bytes and the CR of its CR LF.
    if (e.rest > static_cast<size_t>(REPLY_LINE_MAX) + 1 ||
        (e.rest == REPLY_LINE_MAX + 1u && bytes[size - 1] != '\r'))
        e.fits = false;
    return e;
}

// The queue keeps a line's bytes but the carriage return of a CR LF end, and
// a take ends the text at its first zero byte.
void check_taken(const uint8_t* bytes, const Span& span, const char* taken) {
    size_t length = span.length;
    if (length > 0 && bytes[span.start + length - 1] == '\r') --length;
    const void* zero = memchr(bytes + span.start, '\0', length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (bytes + span.start));
    FUZZ_CHECK(strlen(taken) == length);
    FUZZ_CHECK(memcmp(taken, bytes + span.start, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t flags = data[0];
    fuzz::Choices choices = fuzz::choices_from(data[1], data[2]);
    bool compare = (flags & 0x04) != 0;
    fuzz::quiet_process((flags & 0x08) ? 0xFF : 0);
    // A cap on a listing's lines ends the run like a failure; only the parsing
    // runs meet it, so the comparison always sees every line.
    MaxEntries = compare ? 0 : static_cast<int32_t>(fuzz::choose(&choices, 4) == 0 ? 5 : 0);
    const uint8_t* bytes = data + 3;
    size_t total = size - 3;

    pf_loop_reset();
    rig = Rig{};
    rig.parse = !compare;
    rig.window = pf_create_window("fuzz", proc);
    rig.app_message = pf_register_message("fuzz-data-application");

    CfSession* s = fuzz::session();
    rig.s = s;
    s->Window = rig.window;
    s->ApplicationMessage = rig.app_message;
    s->OperatingSystem = fuzz::server_type(static_cast<uint8_t>(flags >> 5));
    CF_set_state(s, SessionState::List);
    s->SessionFlags = SF_DATA_ACTIVE;
    if (flags & 0x10) set_flag(s, SF_LIST_OVER_DATA);
    s->LinePartLength = 0;
    s->ListLines = 0;
    df_reset(&s->DataLink);
    s->DataLink.window = rig.window;
    s->DataLink.socket_message = pf_register_message("fuzz-data-socket");

    Expected expected;
    if (compare) expected = expected_lines(bytes, total);
    size_t taken = 0;
    char line[LINE_PART_SIZE];

    bool ok = true;
    size_t fed = 0;
    int chunks = 0;
    while (fed < total) {
        size_t n = fuzz::chunk_size(&choices, flags & 3, total - fed, DATA_BUFFER_SIZE, &chunks);
        // Exactly the received bytes, so a read past them is caught.
        char* buffer = static_cast<char*>(malloc(n));
        if (buffer == nullptr) break;
        memcpy(buffer, bytes + fed, n);
        DataChunk chunk{buffer, static_cast<int32_t>(n)};
        ok = CF_data_lines(s, &chunk) != 0;
        free(buffer);
        fed += n;
        FUZZ_CHECK(s->LinePartLength < LINE_PART_SIZE);
        if (compare) {
            while (queue_get(s->Queue, line, sizeof line)) {
                FUZZ_CHECK(taken < expected.lines.size());
                check_taken(bytes, expected.lines[taken], line);
                ++taken;
            }
        }
        pump();
        if (!ok) break;
    }

    if (compare) {
        FUZZ_CHECK(ok == expected.fits);
        if (ok) {
            FUZZ_CHECK(taken == expected.lines.size());
            FUZZ_CHECK(s->LinePartLength == expected.rest);
        } else {
            // Everything before the line that does not fit still arrived.
            FUZZ_CHECK(taken == expected.lines.size());
        }
    } else if (ok) {
        set_flag(s, SF_LIST_DONE);
        drain_entries(s);
        pump();
    }

    queue_clear(s->Queue);
    pf_loop_reset();
    return 0;
}
