// The Unix listing formats. The Unix reader anchors on the date field, so
// column widths, blanks in names and a missing group column do not matter;
// the fixed-column reader takes each field from its place.
#include "session/listing_formats.h"

#include <cstring>

#include "core/text.h"
#include "session/listing_entry.h"

namespace {

// In the fixed layout the date field takes 12 columns and one blank follows.
constexpr size_t DATE_FIELD_TO_NAME = 13;
constexpr size_t FIXED_NAME_COLUMN = 59;

struct Token {
    size_t start;
    size_t end;  // one past the last character
};

enum class Stamp { NONE, YEAR, TIME };

// 1-12, or 0 when the three characters name no month.
int month_number(const char* text) {
    static const char names[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    char a = ascii_upper(text[0]), b = ascii_upper(text[1]), c = ascii_upper(text[2]);
    for (int i = 0; i < 12; ++i) {
        if (names[3 * i] == a && names[3 * i + 1] == b && names[3 * i + 2] == c) return i + 1;
    }
    return 0;
}

bool next_token(std::string_view line, size_t* pos, Token* token) {
    size_t p = *pos;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) return false;
    token->start = p;
    while (p < line.size() && line[p] != ' ') ++p;
    token->end = p;
    *pos = p;
    return true;
}

bool digits_only(std::string_view line, Token t) {
    if (t.end == t.start) return false;
    for (size_t i = t.start; i < t.end; ++i) {
        if (!is_digit(line[i])) return false;
    }
    return true;
}

int month_token(std::string_view line, Token t) {
    return t.end - t.start == 3 ? month_number(line.data() + t.start) : 0;
}

// 1-31, or 0 when the token is no day of a month.
int day_token(std::string_view line, Token t) {
    size_t n = t.end - t.start;
    if (n < 1 || n > 2 || !digits_only(line, t)) return 0;
    int day = line[t.start] - '0';
    if (n == 2) day = day * 10 + (line[t.start + 1] - '0');
    return day <= 31 ? day : 0;
}

Stamp stamp_token(std::string_view line, Token t) {
    const char* p = line.data() + t.start;
    size_t n = t.end - t.start;
    if (n == 4 && digits_only(line, t)) return Stamp::YEAR;
    if (n == 4 && is_digit(p[0]) && p[1] == ':' && is_digit(p[2]) && is_digit(p[3])) return Stamp::TIME;
    if (n == 5 && is_digit(p[0]) && is_digit(p[1]) && p[2] == ':' && is_digit(p[3]) && is_digit(p[4]))
        return Stamp::TIME;
    return Stamp::NONE;
}

// Devices show "major, minor" where files show a size; some servers write the
// pair without a blank, which is then one token.
bool size_token(std::string_view line, Token t, bool device) {
    if (digits_only(line, t)) return true;
    if (!device) return false;
    size_t comma = t.start;
    while (comma < t.end && is_digit(line[comma])) ++comma;
    if (comma == t.start || comma >= t.end || line[comma] != ',') return false;
    return digits_only(line, Token{comma + 1, t.end});
}

// Leading blanks skipped, digits up to the first non-digit; saturates.
uint64_t read_size(std::string_view field) {
    size_t p = 0;
    while (p < field.size() && field[p] == ' ') ++p;
    uint64_t size = 0;
    for (; p < field.size() && is_digit(field[p]); ++p) {
        uint64_t digit = static_cast<uint64_t>(field[p] - '0');
        if (size > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        size = size * 10 + digit;
    }
    return size;
}

}  // namespace

ParsedLine parse_unix_line(std::string_view line, const ListingDate& today, DirNode* entry) {
    size_t pos = 0;
    Token window[4] = {};  // size, month, day, stamp
    int seen = 0;
    Token token{};
    EntryFields f{};
    Stamp stamp = Stamp::NONE;
    bool found = false;
    while (next_token(line, &pos, &token)) {
        if (seen == 0) {
            f.type = ascii_upper(line[token.start]);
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
    if (!found) return no_entry(LineVerdict::NOT_AN_ENTRY);

    // One blank ends the date field; a year written left-aligned in the
    // twelve-column field leaves a second one that is not part of the name.
    size_t name_start = window[3].end + 1;
    size_t field_end = window[1].start + DATE_FIELD_TO_NAME;
    while (name_start < field_end && name_start < line.size() && line[name_start] == ' ') ++name_start;
    if (name_start >= line.size()) return no_entry(LineVerdict::NO_NAME);
    f.name = line.substr(name_start);
    if (f.type == 'L') f.name = link_name(f.name);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};

    // A device's "major, minor" is no size.
    bool device = f.type == 'C' || f.type == 'B';
    f.size = device ? 0 : read_size(line.substr(window[0].start, window[0].end - window[0].start));
    std::string_view stamp_text = line.substr(window[3].start, window[3].end - window[3].start);
    if (stamp == Stamp::YEAR) {
        memcpy(f.year, stamp_text.data(), 4);
        f.year[4] = '\0';
        memcpy(f.time, "  :  ", 6);
    } else {
        listing_year(today, f.month, f.day, f.year);
        f.time[0] = ' ';
        memcpy(f.time + 5 - stamp_text.size(), stamp_text.data(), stamp_text.size());
        f.time[5] = '\0';
    }
    return store_entry(f, entry);
}

ParsedLine parse_fixed_line(std::string_view line, const ListingDate& today, DirNode* entry) {
    if (line.size() <= FIXED_NAME_COLUMN) return no_entry(LineVerdict::NOT_AN_ENTRY);
    EntryFields f{};
    f.type = ascii_upper(line[0]);
    f.name = line.substr(FIXED_NAME_COLUMN);
    if (f.type == 'L') f.name = link_name(f.name);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};

    f.month = month_number(line.data() + 46);
    if (f.month == 0) return no_entry(LineVerdict::BAD_DATE);
    size_t p = 50;
    while (p < 52 && line[p] == ' ') ++p;
    // A signed day would not fit the two digits of the date text.
    if (p < 52 && (line[p] == '-' || line[p] == '+')) return no_entry(LineVerdict::BAD_DATE);
    for (; p < 52 && is_digit(line[p]); ++p) f.day = f.day * 10 + (line[p] - '0');

    if (line[55] == ':') {
        listing_year(today, f.month, f.day, f.year);
        for (int i = 0; i < 5; ++i) f.time[i] = ascii_upper(line[53 + i]);
        f.time[5] = '\0';
    } else {
        size_t year = line[53] == ' ' ? 54 : 53;
        for (int i = 0; i < 4; ++i) f.year[i] = ascii_upper(line[year + i]);
        f.year[4] = '\0';
        memcpy(f.time, "  :  ", 6);
    }
    f.size = read_size(line.substr(33, 12));
    return store_entry(f, entry);
}

