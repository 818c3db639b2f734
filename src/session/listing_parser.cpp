// Turns one long-format listing line into the session's CurrentEntry, anchored
// on the date field so column widths, blanks in names and a missing group
// column do not matter; fixed-layout servers are read by column instead.
#include "session/listing_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "session/listing_date.h"
#include "session/session.h"
#include "trace/trace_log.h"

namespace {

// The longest listing line either path delivers.
constexpr size_t LINE_LIMIT = REPLY_LINE_MAX;
// A cut name would name another file, so a longer one is refused instead,
// and counted so the walk can say that its directory is incomplete.
constexpr size_t NAME_LIMIT = NODE_NAME_MAX;
// In the fixed layout the date field takes 12 columns and one blank follows.
constexpr size_t DATE_FIELD_TO_NAME = 13;
constexpr size_t FIXED_NAME_COLUMN = 59;

struct Token {
    size_t start;
    size_t end;  // one past the last character
};

enum class Stamp { NONE, YEAR, TIME };

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1-12, or 0 when the three characters name no month.
int month_number(const char* text) {
    static const char names[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    char a = upper(text[0]), b = upper(text[1]), c = upper(text[2]);
    for (int i = 0; i < 12; ++i) {
        if (names[3 * i] == a && names[3 * i + 1] == b && names[3 * i + 2] == c) return i + 1;
    }
    return 0;
}

bool next_token(const char* line, size_t length, size_t* pos, Token* token) {
    size_t p = *pos;
    while (p < length && line[p] == ' ') ++p;
    if (p >= length) return false;
    token->start = p;
    while (p < length && line[p] != ' ') ++p;
    token->end = p;
    *pos = p;
    return true;
}

bool digits_only(const char* line, Token t) {
    if (t.end == t.start) return false;
    for (size_t i = t.start; i < t.end; ++i) {
        if (!is_digit(line[i])) return false;
    }
    return true;
}

int month_token(const char* line, Token t) { return t.end - t.start == 3 ? month_number(line + t.start) : 0; }

// 1-31, or 0 when the token is no day of a month.
int day_token(const char* line, Token t) {
    size_t n = t.end - t.start;
    if (n < 1 || n > 2 || !digits_only(line, t)) return 0;
    int day = line[t.start] - '0';
    if (n == 2) day = day * 10 + (line[t.start + 1] - '0');
    return day <= 31 ? day : 0;
}

Stamp stamp_token(const char* line, Token t) {
    const char* p = line + t.start;
    size_t n = t.end - t.start;
    if (n == 4 && digits_only(line, t)) return Stamp::YEAR;
    if (n == 4 && is_digit(p[0]) && p[1] == ':' && is_digit(p[2]) && is_digit(p[3])) return Stamp::TIME;
    if (n == 5 && is_digit(p[0]) && is_digit(p[1]) && p[2] == ':' && is_digit(p[3]) && is_digit(p[4]))
        return Stamp::TIME;
    return Stamp::NONE;
}

// Devices show "major, minor" where files show a size; some servers write the
// pair without a blank, which is then one token.
bool size_token(const char* line, Token t, bool device) {
    if (digits_only(line, t)) return true;
    if (!device) return false;
    size_t comma = t.start;
    while (comma < t.end && is_digit(line[comma])) ++comma;
    if (comma == t.start || comma >= t.end || line[comma] != ',') return false;
    return digits_only(line, Token{comma + 1, t.end});
}

// Leading blanks skipped, digits up to the first non-digit; saturates.
uint64_t read_size(const char* p, const char* end) {
    while (p < end && *p == ' ') ++p;
    uint64_t size = 0;
    for (; p < end && is_digit(*p); ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (size > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        size = size * 10 + digit;
    }
    return size;
}

bool dot_name(const char* name, size_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

bool name_fits(CfSession* session, const char* name, size_t length) {
    if (length <= NAME_LIMIT) return true;
    ++session->LongNames;
    if (trace_on(TRACE_GENERAL)) {
        char text[256];
        snprintf(text, sizeof text, "Name too long: %.*s", static_cast<int>(length), name);
        trace_write(text);
    }
    return false;
}

void put_two_digits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Everything the entry needs once the line's fields are located.
struct Fields {
    char type;  // upper case
    uint64_t size;
    int month;
    int day;
    char year[5];
    char time[6];
    const char* name;
    size_t name_length;
};

int store_entry(CfSession* session, const Fields& f) {
    DirNode* entry = &session->CurrentEntry;
    memset(entry, 0, sizeof *entry);
    entry->is_dir = f.type == 'D' ? 1 : 0;
    entry->size = entry->is_dir ? 0 : f.size;
    put_two_digits(entry->date_text, f.month);
    entry->date_text[2] = '/';
    put_two_digits(entry->date_text + 3, f.day);
    entry->date_text[5] = '/';
    memcpy(entry->date_text + 6, f.year, 5);
    memcpy(entry->time_text, f.time, 6);
    memcpy(entry->name, f.name, f.name_length);
    entry->name[f.name_length] = '\0';
    if (trace_on(TRACE_GENERAL)) {
        char text[NODE_NAME_MAX + 32];
        snprintf(text, sizeof text, "[%.4hx] Item: %s", static_cast<unsigned short>(session->ControlSocket),
                 entry->name);
        trace_write(text);
    }
    return 1;
}

// Lines in the long Unix format with columns of any width.
int parse_free(CfSession* session, const char* line, size_t length) {
    size_t pos = 0;
    Token window[4] = {};  // size, month, day, stamp
    int seen = 0;
    Token token{};
    Fields f{};
    Stamp stamp = Stamp::NONE;
    bool found = false;
    while (next_token(line, length, &pos, &token)) {
        if (seen == 0) {
            f.type = upper(line[token.start]);
            if (f.type == 'L') return 0;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = token;
        // The month must follow the type and at least one more column, so the
        // size token never is the permission field.
        if (++seen < 5) continue;
        f.month = month_token(line, window[1]);
        if (f.month == 0) continue;
        f.day = day_token(line, window[2]);
        if (f.day == 0) continue;
        stamp = stamp_token(line, window[3]);
        if (stamp == Stamp::NONE) continue;
        if (!size_token(line, window[0], f.type == 'C' || f.type == 'B')) continue;
        found = true;
        break;
    }
    if (!found) return 0;

    // One blank ends the date field; a year written left-aligned in the
    // twelve-column field leaves a second one that is not part of the name.
    size_t name_start = window[3].end + 1;
    size_t field_end = window[1].start + DATE_FIELD_TO_NAME;
    while (name_start < field_end && name_start < length && line[name_start] == ' ') ++name_start;
    if (name_start >= length) return 0;
    f.name = line + name_start;
    f.name_length = length - name_start;
    if (dot_name(f.name, f.name_length) || !name_fits(session, f.name, f.name_length)) return 0;

    // A device's "major, minor" is no size.
    bool device = f.type == 'C' || f.type == 'B';
    f.size = device ? 0 : read_size(line + window[0].start, line + window[0].end);
    const char* stamp_text = line + window[3].start;
    size_t stamp_length = window[3].end - window[3].start;
    if (stamp == Stamp::YEAR) {
        memcpy(f.year, stamp_text, 4);
        f.year[4] = '\0';
        memcpy(f.time, "  :  ", 6);
    } else {
        listing_year(f.month, f.day, f.year);
        f.time[0] = ' ';
        memcpy(f.time + 5 - stamp_length, stamp_text, stamp_length);
        f.time[5] = '\0';
    }
    return store_entry(session, f);
}

// Lines already in the fixed column layout: type at 0, size in 33-44, month
// in 46-48, day in 50-51, year or time in 53-57, name from 59 on.
int parse_fixed(CfSession* session, const char* line, size_t length) {
    if (length <= FIXED_NAME_COLUMN) return 0;
    Fields f{};
    f.type = upper(line[0]);
    if (f.type == 'L') return 0;
    f.name = line + FIXED_NAME_COLUMN;
    f.name_length = length - FIXED_NAME_COLUMN;
    if (dot_name(f.name, f.name_length) || !name_fits(session, f.name, f.name_length)) return 0;

    f.month = month_number(line + 46);
    if (f.month == 0) return 0;
    size_t p = 50;
    while (p < 52 && line[p] == ' ') ++p;
    // A signed day would not fit the two digits of the date text.
    if (p < 52 && (line[p] == '-' || line[p] == '+')) return 0;
    for (; p < 52 && is_digit(line[p]); ++p) f.day = f.day * 10 + (line[p] - '0');

    if (line[55] == ':') {
        listing_year(f.month, f.day, f.year);
        for (int i = 0; i < 5; ++i) f.time[i] = upper(line[53 + i]);
        f.time[5] = '\0';
    } else {
        const char* year = line[53] == ' ' ? line + 54 : line + 53;
        for (int i = 0; i < 4; ++i) f.year[i] = upper(year[i]);
        f.year[4] = '\0';
        memcpy(f.time, "  :  ", 6);
    }
    f.size = read_size(line + 33, line + 45);
    return store_entry(session, f);
}

}  // namespace

int parse_listing_line(CfSession* session, const char* line) {
    size_t length = strnlen(line, LINE_LIMIT);
    if (session->OperatingSystem == OS_WINDOWS_NT) return parse_fixed(session, line, length);
    return parse_free(session, line, length);
}
