// Fuzz target for the line readers beside the Unix one (DOS/IIS, EPLF, MLSD,
// VMS, MVS, OS/2, AS/400): arbitrary bytes as one line, given to each reader
// in turn, and every answer held to what the walk and the reports rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include "fuzz_common.h"
#include "session/listing_formats.h"
#include "session/listing_parser.h"

// Input: the line's bytes, cut at the first zero byte as the listing hands
// lines over.

namespace {

bool digits(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// These readers write a whole time or none, a four-digit year, and no flag
// but the link's.
void check_format_entry(const DirNode* e) {
    FUZZ_CHECK(digits(e->date_text, 2) && digits(e->date_text + 3, 2) && digits(e->date_text + 6, 4));
    int day = (e->date_text[3] - '0') * 10 + (e->date_text[4] - '0');
    FUZZ_CHECK(day >= 1 && day <= 31);
    bool no_time = std::strcmp(e->time_text, "  :  ") == 0;
    bool time = digits(e->time_text, 2) && e->time_text[2] == ':' && digits(e->time_text + 3, 2);
    FUZZ_CHECK(no_time || time);
    if (time) {
        int hour = (e->time_text[0] - '0') * 10 + (e->time_text[1] - '0');
        int minute = (e->time_text[3] - '0') * 10 + (e->time_text[4] - '0');
        FUZZ_CHECK(hour <= 23 && minute <= 59);
    }
    FUZZ_CHECK(e->flags == 0 || e->flags == NODE_LINK);
}

using Reader = ParsedLine (*)(std::string_view, DirNode*);
struct ReaderRow {
    Reader read;
    bool name_last;  // the name is the line's last bytes (VMS puts it first)
};
const ReaderRow READERS[] = {{parse_dos_line, true},  {parse_eplf_line, true}, {parse_mlsd_line, true},
                             {parse_vms_line, false}, {parse_mvs_line, false}, {parse_os2_line, true},
                             {parse_as400_line, false}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the line's bytes and nothing behind them, so a read past the
    // end of the view is caught.
    const char* text = reinterpret_cast<const char*>(data);
    size_t length = strnlen(text, size);
    char* line = static_cast<char*>(malloc(length));
    if (line == nullptr && length > 0) return 0;
    if (length > 0) memcpy(line, text, length);
    const std::string_view view(line, length);

    static DirNode entry;
    static DirNode untouched;
    for (const ReaderRow& reader : READERS) {
        memset(&entry, 0, sizeof entry);
        const ParsedLine parsed = reader.read(view, &entry);
        if (parsed.verdict == LineVerdict::ENTRY) {
            fuzz::check_entry(&entry);
            check_format_entry(&entry);
            // The name is bytes of the line as sent, never rebuilt or re-cased.
            size_t name_length = strlen(entry.name);
            FUZZ_CHECK(parsed.name == std::string_view(entry.name));
            FUZZ_CHECK(parsed.name.data() >= line && parsed.name.data() + name_length <= line + length);
            if (reader.name_last)
                FUZZ_CHECK(name_length <= length && memcmp(line + length - name_length, entry.name, name_length) == 0);
        } else {
            FUZZ_CHECK(memcmp(&entry, &untouched, sizeof entry) == 0);
            if (parsed.verdict == LineVerdict::NAME_TOO_LONG) FUZZ_CHECK(parsed.name.size() > NODE_NAME_MAX);
        }
        if (!parsed.name.empty() && reader.name_last)
            FUZZ_CHECK(parsed.name.data() >= line && parsed.name.data() + parsed.name.size() == line + length);
    }
    free(line);
    return 0;
}
