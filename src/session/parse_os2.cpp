// The reader of OS/2 listing lines: "     0           DIR   05-12-97   16:44
// PSFONTS" and "  36611      A    04-23-103  10:57  OS2KRNL": a size, the
// attribute columns, a date, a time and the name. Every field is checked, so
// a line of another format that only starts with a number is no entry.
#include <cstring>

#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// The attribute columns hold at most DIR and one letter for each of the
// archive, read-only, hidden and system bits.
constexpr int MOST_ATTRIBUTES = 5;

// A letter of A, R, H and S each at most once: what the server shows of a
// file's archive, read-only, hidden and system bits.
bool is_attribute(std::string_view token) {
    if (token.empty() || token.size() > 4) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        if (std::strchr("ARHS", token[i]) == nullptr || token.find(token[i], i + 1) != std::string_view::npos)
            return false;
    }
    return true;
}

int two_digits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

bool digits_only(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return !text.empty();
}

enum class Shape { NONE, BAD, GOOD };

// MM-DD-YY, or MM-DD-YYY from servers that print the years since 1900 as
// they come ("04-23-103" is 2003). A two-digit year below 70 is in the
// 2000s, as the DOS reader and other clients read them; a three-digit one
// outside 100-199 is no year such a server prints.
Shape read_date(std::string_view date, EntryFields* f) {
    if ((date.size() != 8 && date.size() != 9) || date[2] != '-' || date[5] != '-') return Shape::NONE;
    if (!digits_only(date.substr(0, 2)) || !digits_only(date.substr(3, 2)) || !digits_only(date.substr(6)))
        return Shape::NONE;
    const int month = two_digits(date, 0);
    const int day = two_digits(date, 3);
    int year = two_digits(date, 6);
    if (date.size() == 9) {
        year = year * 10 + (date[8] - '0');
        if (year < 100 || year > 199) return Shape::BAD;
        year += 1900;
    } else {
        year += year < 70 ? 2000 : 1900;
    }
    return set_date(f, year, month, day) ? Shape::GOOD : Shape::BAD;
}

// HH:MM on the 24-hour clock.
Shape read_time(std::string_view time, EntryFields* f) {
    if (time.size() != 5 || time[2] != ':' || !digits_only(time.substr(0, 2)) || !digits_only(time.substr(3)))
        return Shape::NONE;
    if (two_digits(time, 0) > 23 || two_digits(time, 3) > 59) return Shape::BAD;
    std::memcpy(f->time, time.data(), 5);
    f->time[5] = '\0';
    return Shape::GOOD;
}

}  // namespace

// The layout is judged before the values: a line of the right shape with a
// month 13 or an hour 30 is BAD_DATE, one of any other shape NOT_AN_ENTRY.
ParsedLine parse_os2_line(std::string_view line, DirNode* entry) {
    size_t pos = 0;
    EntryFields f{};
    clear_facts(&f);
    f.type = '-';
    if (!read_decimal(next_field(line, &pos), &f.size)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    std::string_view token = next_field(line, &pos);
    for (int attributes = 0; token == "DIR" || is_attribute(token); ++attributes) {
        if (attributes == MOST_ATTRIBUTES || (token == "DIR" && f.type == 'D')) return no_entry(LineVerdict::NOT_AN_ENTRY);
        if (token == "DIR") f.type = 'D';
        token = next_field(line, &pos);
    }
    Shape date_shape = read_date(token, &f);
    Shape time_shape = read_time(next_field(line, &pos), &f);
    if (date_shape == Shape::NONE || time_shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);

    // The name starts past the blanks after the time and keeps any blanks of
    // its own, inside it or at its end.
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos == line.size()) return no_entry(LineVerdict::NO_NAME);
    f.name = line.substr(pos);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    if (date_shape == Shape::BAD || time_shape == Shape::BAD) return no_entry(LineVerdict::BAD_DATE);
    return store_entry(f, entry);
}
