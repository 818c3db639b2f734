// Fuzz target for the listing-line parser: arbitrary bytes as one line, for a
// server type and a local date picked by the first input byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "fuzz_common.h"
#include "session/listing_parser.h"
#include "session/session.h"
#include "trace/trace_log.h"

// Input: [choice] [line bytes...]; the line is cut at its first zero byte.
//   choice bits 0-2: server type; bits 3-5: local date; bit 7: trace on.

namespace {

// Dates at which a year taken from the clock most easily goes wrong: around
// New Year, a leap day, the epoch, before it, and a time localtime rejects.
const time_t CLOCKS[8] = {
    1047297600,            // 2003-03-10 12:00 UTC
    946987200,             // 2000-01-04 12:00 UTC
    1078056000,            // 2004-02-29 12:00 UTC
    946684799,             // 1999-12-31 23:59:59 UTC
    0,
    -1,
    253402300799,          // 9999-12-31 23:59:59 UTC
    INT64_C(0x7fffffffffffffff),
};

time_t picked_clock = CLOCKS[0];
time_t fixed_clock() { return picked_clock; }

CfSession* session() {
    static CfSession* s = [] {
        auto* fresh = static_cast<CfSession*>(calloc(1, sizeof(CfSession)));
        listing_clock = fixed_clock;
        return fresh;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t pick = data[0];
    fuzz::quiet_process((pick & 0x80) ? TRACE_GENERAL : 0);
    picked_clock = CLOCKS[(pick >> 3) & 7];

    CfSession* s = session();
    s->OperatingSystem = fuzz::server_type(pick);
    memset(&s->CurrentEntry, 0, sizeof s->CurrentEntry);

    // Exactly the line and its terminator, so a read past the end is caught.
    size_t length = size - 1;
    char* line = static_cast<char*>(malloc(length + 1));
    if (line == nullptr) return 0;
    memcpy(line, data + 1, length);
    line[length] = '\0';

    if (parse_listing_line(s, line)) {
        const DirNode* e = &s->CurrentEntry;
        fuzz::check_entry(e);
        // The name is the end of the line as sent, never rebuilt or re-cased.
        size_t seen = strnlen(line, REPLY_LINE_MAX);
        size_t name_length = strlen(e->name);
        FUZZ_CHECK(name_length <= seen && memcmp(line + seen - name_length, e->name, name_length) == 0);
    }
    free(line);
    return 0;
}
