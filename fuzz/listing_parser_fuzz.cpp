// Fuzz target for the listing-line parser: arbitrary bytes as one line, for a
// server type and a local date picked by the first input byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include "fuzz_common.h"
#include "session/listing_date.h"
#include "session/listing_parser.h"

// Input: [choice] [line bytes...]; the line is cut at its first zero byte, as
// the listing hands lines over.
//   choice bits 0-2: server type; bits 3-5: local date.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t pick = data[0];
    fuzz::quiet_process(0);
    const ListingDate today = listing_date_at(CLOCKS[(pick >> 3) & 7]);

    // Exactly the line's bytes and nothing behind them, so a read past the
    // end of the view is caught.
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = strnlen(text, size - 1);
    char* line = static_cast<char*>(malloc(length));
    if (line == nullptr && length > 0) return 0;
    if (length > 0) memcpy(line, text, length);

    static DirNode entry;
    static DirNode untouched;
    memset(&entry, 0, sizeof entry);
    const std::string_view view(line, length);
    const ParsedLine parsed = parse_listing_line(view, fuzz::server_type(pick), today, &entry);
    if (parsed.verdict == LineVerdict::ENTRY) {
        fuzz::check_entry(&entry);
        // The name is the line's bytes as sent, never rebuilt or re-cased (the
        // formats put it in different places: each reader's own place is
        // checked by the formats' target); a link's name is followed by its
        // " -> target" or nothing.
        FUZZ_CHECK(parsed.name == std::string_view(entry.name));
        FUZZ_CHECK(parsed.name.data() >= line && parsed.name.data() + parsed.name.size() <= line + length);
        const std::string_view rest(parsed.name.data() + parsed.name.size(),
                                    static_cast<size_t>(line + length - (parsed.name.data() + parsed.name.size())));
        if ((entry.flags & NODE_LINK) != 0) FUZZ_CHECK(rest.empty() || rest.substr(0, 4) == " -> ");
    } else {
        FUZZ_CHECK(memcmp(&entry, &untouched, sizeof entry) == 0);
        if (parsed.verdict == LineVerdict::NAME_TOO_LONG) FUZZ_CHECK(parsed.name.size() > NODE_NAME_MAX);
    }
    if (!parsed.name.empty() && parsed.verdict != LineVerdict::ENTRY)
        FUZZ_CHECK(parsed.name.data() >= line && parsed.name.data() + parsed.name.size() <= line + length);
    free(line);
    return 0;
}
