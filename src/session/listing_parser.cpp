// The Unix listing formats. The Unix reader checks the mode field, then
// anchors on the date field, so column widths, blanks in names and a missing
// group column do not matter; the date may be English, numeric, ISO, or in
// the orders and month names ls writes under other locales. The fixed-column
// reader takes each field from its place.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.h"
#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

constexpr size_t FIXED_NAME_COLUMN = 59;

struct Token {
    size_t start;
    size_t end;  // one past the last character
};

// Tokens lie within their line, so no bounds are checked again.
std::string_view text_of(std::string_view line, Token t) { return {line.data() + t.start, t.end - t.start}; }

// The bytes from `from` on, and `count` bytes from `from`, inside text.
std::string_view tail(std::string_view text, size_t from) { return {text.data() + from, text.size() - from}; }
std::string_view part(std::string_view text, size_t from, size_t count) { return {text.data() + from, count}; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool digits_only(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// The value of a number of min to max digits, or -1.
int small_number(std::string_view text, size_t min, size_t max) {
    if (text.size() < min || text.size() > max) return -1;
    int value = 0;
    for (char c : text) {
        if (!is_digit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Chinese, Japanese and Korean dates write a sign after each number: 年月日
// and 년월일.
enum class Sign : uint8_t { NONE, YEAR, MONTH, DAY };

Sign sign_at(std::string_view s, size_t p) {
    if (p + 3 > s.size()) return Sign::NONE;
    const auto a = static_cast<unsigned char>(s[p]);
    if (a < 0xE5 || a > 0xEC) return Sign::NONE;
    const auto b = static_cast<unsigned char>(s[p + 1]);
    const auto c = static_cast<unsigned char>(s[p + 2]);
    if (a == 0xE5 && b == 0xB9 && c == 0xB4) return Sign::YEAR;
    if (a == 0xE6 && b == 0x9C && c == 0x88) return Sign::MONTH;
    if (a == 0xE6 && b == 0x97 && c == 0xA5) return Sign::DAY;
    if (a == 0xEB && b == 0x85 && c == 0x84) return Sign::YEAR;
    if (a == 0xEC && b == 0x9B && c == 0x94) return Sign::MONTH;
    if (a == 0xEC && b == 0x9D && c == 0xBC) return Sign::DAY;
    return Sign::NONE;
}

// The number before a trailing sign, when the text is exactly that.
std::string_view before_sign(std::string_view text, Sign sign) {
    if (text.size() < 4 || sign_at(text, text.size() - 3) != sign) return {};
    return part(text, 0, text.size() - 3);
}

// Tokens end at blanks; a number with a date sign ends after the sign, since
// such dates run their parts together ("2003年12月 3日", "12月25日").
bool next_token(std::string_view line, size_t* pos, Token* token) {
    size_t p = *pos;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) return false;
    token->start = p;
    if (is_digit(line[p])) {
        do ++p;
        while (p < line.size() && is_digit(line[p]));
        if (p < line.size() && static_cast<unsigned char>(line[p]) >= 0xE5 && sign_at(line, p) != Sign::NONE) {
            token->end = *pos = p + 3;
            return true;
        }
        // Czech ls writes a no-break space between the day and the month.
        if (p + 2 < line.size() && line[p] == '.' && line[p + 1] == '\xc2' && line[p + 2] == '\xa0') {
            token->end = p + 1;
            *pos = p + 3;
            return true;
        }
    }
    while (p < line.size() && line[p] != ' ') ++p;
    token->end = p;
    *pos = p;
    return true;
}

// ------------------------------------------------ mode field, totals

// The types ls shows, in either case: a server that writes 'D' or 'L' means
// a directory or a link.
bool file_type(char c) {
    switch (ascii_lower(c)) {
        case '-': case 'b': case 'c': case 'd': case 'l': case 'p': case 's': case 'n': case 'w': return true;
        default: return false;
    }
}

// The type, then read, write and execute (or their set-id, sticky and
// locking forms) in their places, and ls's mark of an ACL, a security
// context or extended attributes.
bool unix_mode(std::string_view t) {
    if (t.size() == 11) {
        if (t[10] != '+' && t[10] != '.' && t[10] != '@') return false;
    } else if (t.size() != 10) {
        return false;
    }
    if (!file_type(t[0])) return false;
    for (int i = 1; i < 10; i += 3) {
        if ((t[i] != 'r' && t[i] != '-') || (t[i + 1] != 'w' && t[i + 1] != '-')) return false;
    }
    const char user = t[3], group = t[6], other = t[9];
    return (user == 'x' || user == 's' || user == 'S' || user == '-') &&
           (group == 'x' || group == 's' || group == 'S' || group == 'l' || group == '-') &&
           (other == 'x' || other == 't' || other == 'T' || other == '-');
}

// NetWare's trustee rights, each letter in its place or '-': "[RWCEAFMS]",
// "[R----F--]".
bool netware_rights(std::string_view t) {
    static const char RIGHTS[] = "RWCEAFMS";
    if (t.size() != 10 || t[0] != '[' || t[9] != ']') return false;
    for (int i = 0; i < 8; ++i) {
        if (t[1 + i] != RIGHTS[i] && t[1 + i] != '-') return false;
    }
    return true;
}

// The word ls writes before a directory's block count, in every language its
// message catalogues have, in UTF-8 and, where a byte differs, Latin-1.
constexpr std::string_view TOTAL_WORDS[] = {
    "total", "totalt", "totaal", "totale", "totalo", "insgesamt", "\xc3\xb6sszesen", "\xf6sszesen", "celkem",
    "celkom", "razem", "yhteens\xc3\xa4", "yhteens\xe4", "kokku", "guztira", "sveukupno", "skupno", "toplam",
    "jumlah", "ioml\xc3\xa1n", "omugatte", "viso", "t\xe1\xbb\x95ng",
    "\xd0\xb8\xd1\x82\xd0\xbe\xd0\xb3\xd0\xbe",                  // итого
    "\xd1\x83\xd1\x81\xd1\x8f\xd0\xb3\xd0\xbe",                  // усяго
    "\xd0\xbe\xd0\xb1\xd1\x89\xd0\xbe",                          // общо
    "\xd1\x83\xd0\xba\xd1\x83\xd0\xbf\xd0\xbd\xd0\xbe",          // укупно
    "\xd0\xb7\xd0\xb0\xd0\xb3\xd0\xb0\xd0\xbb\xd0\xbe\xd0\xbc",  // загалом
    "\xcf\x83\xcf\x8d\xce\xbd\xce\xbf\xce\xbb\xce\xbf",          // σύνολο
    "\xe5\x90\x88\xe8\xa8\x88",                                  // 合計
    "\xe6\x80\xbb\xe8\xae\xa1",                                  // 总计
    "\xe6\x80\xbb\xe7\x94\xa8\xe9\x87\x8f",                      // 总用量
    "\xe7\xb8\xbd\xe7\x94\xa8\xe9\x87\x8f",                      // 總用量
    "\xed\x95\xa9\xea\xb3\x84",                                  // 합계
};

bool same_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// A block count as ls writes it, also with -h ("8.0K", "1,5M").
bool block_count(std::string_view t) {
    if (t.size() > 1 && (t.back() == 'K' || t.back() == 'M' || t.back() == 'G' || t.back() == 'T' ||
                         t.back() == 'P' || t.back() == 'E' || t.back() == 'k'))
        t.remove_suffix(1);
    const size_t point = t.find_first_of(".,");
    if (point == std::string_view::npos) return digits_only(t);
    return digits_only(part(t, 0, point)) && digits_only(tail(t, point + 1));
}

// "total 1234", "insgesamt 4", "合計 4": the listing's own line, no entry.
bool total_line(std::string_view line) {
    size_t pos = 0;
    Token word{}, count{}, extra{};
    if (!next_token(line, &pos, &word) || !next_token(line, &pos, &count) || next_token(line, &pos, &extra))
        return false;
    if (!block_count(text_of(line, count))) return false;
    for (std::string_view total : TOTAL_WORDS) {
        if (same_folded(text_of(line, word), total)) return true;
    }
    return false;
}

// ------------------------------------------------ months

constexpr uint32_t key3(char a, char b, char c) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
}

// 1-12 for "JAN" to "DEC" in any case, 0 otherwise; p has three characters.
int english_month(const char* p) {
    switch (key3(ascii_upper(p[0]), ascii_upper(p[1]), ascii_upper(p[2]))) {
        case key3('J', 'A', 'N'): return 1;
        case key3('F', 'E', 'B'): return 2;
        case key3('M', 'A', 'R'): return 3;
        case key3('A', 'P', 'R'): return 4;
        case key3('M', 'A', 'Y'): return 5;
        case key3('J', 'U', 'N'): return 6;
        case key3('J', 'U', 'L'): return 7;
        case key3('A', 'U', 'G'): return 8;
        case key3('S', 'E', 'P'): return 9;
        case key3('O', 'C', 'T'): return 10;
        case key3('N', 'O', 'V'): return 11;
        case key3('D', 'E', 'C'): return 12;
        default: return 0;
    }
}

struct MonthName {
    std::string_view text;  // lower case, without the abbreviation's dot
    int month;
};

// The month names ls shows under the locales of German (also Austrian),
// French (also Canadian, and the older three-letter forms), Spanish,
// Italian, Dutch, Hungarian, Portuguese, Swedish, Danish, Norwegian, Czech
// and Russian, where they are not English; German also in full. Accented
// names also in Latin-1, which some servers send.
constexpr MonthName MONTH_TABLE[] = {
    {"ene", 1}, {"gen", 1}, {"janv", 1}, {"j\xc3\xa4n", 1}, {"j\xe4n", 1}, {"januar", 1}, {"led", 1},
    {"\xd1\x8f\xd0\xbd\xd0\xb2", 1},  // янв
    {"fev", 2}, {"f\xc3\xa9vr", 2}, {"f\xe9vr", 2}, {"f\xc3\xa9v", 2}, {"f\xe9v", 2}, {"febr", 2}, {"februar", 2},
    {"\xc3\xbano", 2}, {"\xd1\x84\xd0\xb5\xd0\xb2", 2},  // úno, фев
    {"m\xc3\xa4r", 3}, {"m\xe4r", 3}, {"m\xc3\xa4rz", 3}, {"m\xe4rz", 3}, {"mrt", 3}, {"mars", 3},
    {"m\xc3\xa1rc", 3}, {"m\xe1rc", 3}, {"b\xc5\x99\x65", 3}, {"\xd0\xbc\xd0\xb0\xd1\x80", 3},  // bře, мар
    {"abr", 4}, {"avr", 4}, {"avril", 4}, {"\xc3\xa1pr", 4}, {"\xe1pr", 4}, {"april", 4}, {"dub", 4},
    {"\xd0\xb0\xd0\xbf\xd1\x80", 4},  // апр
    {"mai", 5}, {"mag", 5}, {"mei", 5}, {"maj", 5}, {"m\xc3\xa1j", 5}, {"m\xe1j", 5}, {"kv\xc4\x9b", 5},
    {"\xd0\xbc\xd0\xb0\xd1\x8f", 5}, {"\xd0\xbc\xd0\xb0\xd0\xb9", 5},  // мая, май
    {"juin", 6}, {"giu", 6}, {"j\xc3\xban", 6}, {"j\xfan", 6}, {"juni", 6}, {"\xc4\x8d\x65n", 6},
    {"\xd0\xb8\xd1\x8e\xd0\xbd", 6},  // čen, июн
    {"juil", 7}, {"jui", 7}, {"lug", 7}, {"j\xc3\xbal", 7}, {"j\xfal", 7}, {"juli", 7}, {"\xc4\x8d\x65\x63", 7},
    {"\xd0\xb8\xd1\x8e\xd0\xbb", 7},  // čec, июл
    {"ago", 8}, {"ao\xc3\xbbt", 8}, {"ao\xfbt", 8}, {"ao\xc3\xbb", 8}, {"ao\xfb", 8}, {"august", 8}, {"srp", 8},
    {"\xd0\xb0\xd0\xb2\xd0\xb3", 8},  // авг
    {"set", 9}, {"sept", 9}, {"szept", 9}, {"september", 9}, {"z\xc3\xa1\xc5\x99", 9},
    {"\xd1\x81\xd0\xb5\xd0\xbd", 9},  // zář, сен
    {"okt", 10}, {"ott", 10}, {"out", 10}, {"oktober", 10}, {"\xc5\x99\xc3\xadj", 10},
    {"\xd0\xbe\xd0\xba\xd1\x82", 10},  // říj, окт
    {"lis", 11}, {"\xd0\xbd\xd0\xbe\xd1\x8f", 11},  // ноя
    {"dez", 12}, {"dic", 12}, {"des", 12}, {"d\xc3\xa9\x63", 12}, {"d\xe9\x63", 12}, {"dezember", 12}, {"pro", 12},
    {"\xd0\xb4\xd0\xb5\xd0\xba", 12},  // дек
};
constexpr size_t MONTH_COUNT = std::size(MONTH_TABLE);

constexpr unsigned char first_byte(const MonthName& m) { return static_cast<unsigned char>(m.text[0]); }

// Grouped by first byte at compile time, so a word that names no month (an
// owner, a group) costs a handful of comparisons, not the whole table.
constexpr auto MONTH_NAMES = [] {
    std::array<MonthName, MONTH_COUNT> sorted{};
    for (size_t i = 0; i < MONTH_COUNT; ++i) sorted[i] = MONTH_TABLE[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const MonthName& a, const MonthName& b) { return first_byte(a) < first_byte(b); });
    return sorted;
}();
constexpr auto MONTH_GROUP = [] {
    std::array<uint16_t, 257> start{};
    size_t i = 0;
    for (size_t b = 0; b < 256; ++b) {
        start[b] = static_cast<uint16_t>(i);
        while (i < MONTH_COUNT && first_byte(MONTH_NAMES[i]) == b) ++i;
    }
    start[256] = static_cast<uint16_t>(i);
    return start;
}();

int named_month(std::string_view t) {
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.size() == 3) {
        if (int month = english_month(t.data()); month != 0) return month;
    }
    char folded[12];
    if (t.empty() || t.size() > sizeof folded) return 0;
    for (size_t i = 0; i < t.size(); ++i) folded[i] = ascii_lower(t[i]);
    const auto b = static_cast<unsigned char>(folded[0]);
    for (size_t i = MONTH_GROUP[b]; i < MONTH_GROUP[b + 1]; ++i) {
        const MonthName& m = MONTH_NAMES[i];
        if (m.text.size() == t.size() && memcmp(m.text.data(), folded, t.size()) == 0) return m.month;
    }
    return 0;
}

// ------------------------------------------------ dates

// Whether a field has the shape looked for, and then whether its values are
// a calendar's and a clock's.
enum class Fit : uint8_t { NONE, OK, BAD };

// 1-12 for a named month or a numbered one ("6月", "6월"), 0 for neither,
// -1 for a numbered month no calendar has.
int month_of(std::string_view t) {
    if (t.empty()) return 0;
    if (!is_digit(t[0])) return named_month(t);
    if (t.size() < 4 || static_cast<unsigned char>(t[t.size() - 3]) < 0xE5) return 0;
    int month = small_number(before_sign(t, Sign::MONTH), 1, 2);
    if (month < 0) return 0;
    return month >= 1 && month <= 12 ? month : -1;
}

// 1-31 for "3", "03", "3." or "3日", 0 for none of those, -1 for a day no
// month has.
int day_of(std::string_view t) {
    if (!t.empty() && t.back() == '.') {
        t.remove_suffix(1);
    } else if (std::string_view number = before_sign(t, Sign::DAY); !number.empty()) {
        t = number;
    }
    int day = small_number(t, 1, 2);
    if (day < 0) return 0;
    return day >= 1 && day <= 31 ? day : -1;
}

// "2003", "2003." or "2003年"; `plain` says it was the digits alone.
bool year_of(std::string_view t, int* year, bool* plain = nullptr) {
    if (plain != nullptr) *plain = t.size() == 4;
    if (t.size() == 5 && t[4] == '.') {
        t.remove_suffix(1);
    } else if (std::string_view number = before_sign(t, Sign::YEAR); !number.empty()) {
        t = number;
    }
    return t.size() == 4 && digits_at(t, 0, 4, year);
}

// "9:05", "09:05", or with the dot some locales use, "09.05".
Fit clock_of(std::string_view t, char time[6]) {
    if (t.size() != 4 && t.size() != 5) return Fit::NONE;
    const size_t mark = t.size() - 3;
    if (t[mark] != ':' && t[mark] != '.') return Fit::NONE;
    int hour = small_number(part(t, 0, mark), 1, 2), minute = small_number(tail(t, mark + 1), 2, 2);
    if (hour < 0 || minute < 0) return Fit::NONE;
    if (hour > 23 || minute > 59) return Fit::BAD;
    // The hour as written: "08:15" stays, "8:15" is right-aligned.
    time[0] = mark == 1 ? ' ' : t[0];
    time[1] = t[mark - 1];
    time[2] = ':';
    time[3] = t[mark + 1];
    time[4] = t[mark + 2];
    time[5] = '\0';
    return Fit::OK;
}

// "06:15:12", and with fractions when `fraction` ("06:15:12.000000000").
// Fractions are dropped.
Fit clock_seconds_of(std::string_view t, bool fraction, EntryFields* f) {
    if (t.size() < 8 || t[2] != ':' || t[5] != ':') return Fit::NONE;
    std::string_view rest = tail(t, 8);
    if (!rest.empty() && !(fraction && rest[0] == '.' && digits_only(tail(rest, 1)))) return Fit::NONE;
    int hour = 0, minute = 0, second = 0;
    if (!digits_at(t, 0, 2, &hour) || !digits_at(t, 3, 2, &minute) || !digits_at(t, 6, 2, &second)) return Fit::NONE;
    // A leap second is 60.
    if (hour > 23 || minute > 59 || second > 60) return Fit::BAD;
    set_time(f, hour, minute);
    f->second = second;
    return Fit::OK;
}

// The date field as found: its values, and where it ends.
struct DateField {
    EntryFields fields;  // the month, day, year and time found
    int year;            // -1 when the line gives none: today dates the entry
    size_t end;          // one past the field's last byte
    size_t name_limit;   // blanks before this are the field's padding, not the name's
};

// The tokens of a line, each found once although the search for the date
// looks ahead from every candidate and then moves on over the same tokens.
// A shape looks back one token (the size) and ahead at most four; the pass
// for English dates may read to the tenth token before the search starts
// again at the third.
struct Tokens {
    static constexpr size_t RING = 16;
    // Left unset: clearing the ring for every line costs more than reading
    // the tokens into it.
    explicit Tokens(std::string_view text) : line(text), pos(0), count(0) {}
    std::string_view line;
    size_t pos;
    size_t count;  // read so far
    Token ring[RING];

    bool has(size_t i) {
        while (count <= i) {
            if (!next_token(line, &pos, &ring[count % RING])) return false;
            ++count;
        }
        return true;
    }
    const Token& at(size_t i) const { return ring[i % RING]; }
};

// The tokens from a candidate date on, read as far as a shape needs them.
struct Ahead {
    Tokens* tokens;
    size_t first;

    bool has(int i) { return tokens->has(first + static_cast<size_t>(i)); }
    const Token& at(int i) const { return tokens->at(first + static_cast<size_t>(i)); }
    std::string_view text(int i) const { return text_of(tokens->line, at(i)); }
};

// The year or time of day that ends a month-and-day date, at token i; BSD's
// ls -T writes both ("10:20:30 2003").
Fit stamp_at(Ahead& a, int i, DateField* d) {
    if (!a.has(i)) return Fit::NONE;
    std::string_view t = a.text(i);
    clear_time(&d->fields);
    d->year = -1;
    d->end = a.at(i).end;
    Fit fit = clock_of(t, d->fields.time);
    if (fit != Fit::NONE) return fit;
    if (year_of(t, &d->year)) return Fit::OK;
    fit = clock_seconds_of(t, false, &d->fields);
    if (fit == Fit::NONE || !a.has(i + 1)) return Fit::NONE;
    bool plain = false;
    if (!year_of(a.text(i + 1), &d->year, &plain) || !plain) return Fit::NONE;
    d->end = a.at(i + 1).end;
    return fit;
}

// With a year the day must be in that year's month; without one, in the
// month of some year (29 February is left to the year today gives it).
Fit check_day(DateField* d, int month, int day) {
    if (month < 1 || day < 1) return Fit::BAD;
    if (d->year >= 0) return set_date(&d->fields, d->year, month, day) ? Fit::OK : Fit::BAD;
    if (day > days_in_month(2000, month)) return Fit::BAD;
    d->fields.month = month;
    d->fields.day = day;
    return Fit::OK;
}

// The time or year column is five wide after one blank, so a year ls
// writes in the time's place leaves a blank of padding before the name
// ("Mar  3 1996  name", German "3. Jan 2003  name").
Fit month_day_stamp(Ahead& a, int month, int day, int stamp, DateField* d) {
    Fit fit = stamp_at(a, stamp, d);
    if (fit == Fit::NONE) return Fit::NONE;
    d->name_limit = a.at(stamp - 1).end + 7;
    if (fit == Fit::BAD) return Fit::BAD;
    return check_day(d, month, day);
}

// "Jan 22 08:15", "Mar  3  1996", "márc.  5 10:20", "6月  3日 10:20",
// "6月  3 2003", "12월 25일  18:07", "12月25日 18:07", "Mar  3 10:20:30 2003".
Fit month_first(Ahead& a, int month, DateField* d) {
    if (!a.has(1)) return Fit::NONE;
    int day = day_of(a.text(1));
    if (day == 0) return Fit::NONE;
    return month_day_stamp(a, month, day, 2, d);
}

// "26. Juli 20:10", " 3 janv.  2003", "25 dic 18.07"; Finnish numbers the
// month: "25.12. 18:07", " 3. 1.  2003".
Fit day_first(Ahead& a, DateField* d) {
    std::string_view first = a.text(0);
    const bool dot = first.back() == '.';
    if (dot) first.remove_suffix(1);
    if (size_t inner = dot ? first.find('.') : std::string_view::npos; inner != std::string_view::npos) {
        int day = small_number(part(first, 0, inner), 1, 2), month = small_number(tail(first, inner + 1), 1, 2);
        if (day < 0 || month < 0) return Fit::NONE;
        return month_day_stamp(a, month >= 1 && month <= 12 ? month : -1, day >= 1 && day <= 31 ? day : -1, 1, d);
    }
    int day = small_number(first, 1, 2);
    if (day < 0 || !a.has(1)) return Fit::NONE;
    std::string_view second = a.text(1);
    int month = is_digit(second[0]) ? 0 : named_month(second);
    if (month == 0 && dot && second.back() == '.') {
        month = small_number(part(second, 0, second.size() - 1), 1, 2);
        if (month < 0) return Fit::NONE;
        if (month == 0 || month > 12) month = -1;
    }
    if (month == 0) return Fit::NONE;
    return month_day_stamp(a, month, day >= 1 && day <= 31 ? day : -1, 2, d);
}

bool stamp_follows(Ahead& a, int i) {
    DateField ignored{};
    return stamp_at(a, i, &ignored) != Fit::NONE;
}

// Hungarian "2003 jan    3", "2003. márc. 5."; Chinese and Korean
// "2003年 1月 3日", "2003年12月 3日", "2003년  1월  3일", "2003年6月3日".
Fit year_first(Ahead& a, DateField* d) {
    bool plain = false;
    if (!year_of(a.text(0), &d->year, &plain) || !a.has(2)) return Fit::NONE;
    int month = month_of(a.text(1)), day = day_of(a.text(2));
    if (month == 0 || day == 0) return Fit::NONE;
    // "2003 Mar  3 10:20": a size of 2003 before an English date.
    if (plain && stamp_follows(a, 3)) return Fit::NONE;
    clear_time(&d->fields);
    d->end = a.at(2).end;
    d->name_limit = d->end + 1;
    return check_day(d, month, day);
}

// "+0000", "-0530".
// The time is then known as an instant: "+0000" is UTC, any other an offset.
bool zone_of(std::string_view t, EntryFields* f) {
    int hours = 0, minutes = 0;
    if (t.size() != 5 || (t[0] != '+' && t[0] != '-') || !digits_at(t, 1, 2, &hours) || !digits_at(t, 3, 2, &minutes))
        return false;
    const int offset = hours * 60 + minutes;
    f->zone = offset == 0 ? NODE_ZONE_UTC : NODE_ZONE_OFFSET;
    f->zone_minutes = static_cast<int16_t>(t[0] == '-' ? -offset : offset);
    return true;
}

// ls --time-style: long-iso "2023-04-05 06:15", full-iso
// "2023-04-05 06:15:12.000000000 +0000", iso "2023-04-05 " for old entries
// and "04-05 06:15" for recent ones; busybox --full-time
// "2023-04-05 06:15:12 +0000".
Fit numeric(Ahead& a, DateField* d) {
    std::string_view t = a.text(0);
    clear_time(&d->fields);
    d->year = -1;
    int month = -1, day = -1;
    Fit fit = Fit::OK;
    if (t.size() == 5 && t[2] == '-') {
        if (!digits_at(t, 0, 2, &month) || !digits_at(t, 3, 2, &day) || !a.has(1)) return Fit::NONE;
        fit = clock_of(a.text(1), d->fields.time);
        if (fit == Fit::NONE) return Fit::NONE;
        d->end = a.at(1).end;
        d->name_limit = d->end + 1;
    } else {
        if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !digits_at(t, 0, 4, &d->year) ||
            !digits_at(t, 5, 2, &month) || !digits_at(t, 8, 2, &day))
            return Fit::NONE;
        d->end = a.at(0).end;
        // The date alone is padded to the width of the recent form.
        d->name_limit = a.at(0).start + 12;
        if (a.has(1)) {
            fit = clock_of(a.text(1), d->fields.time);
            if (fit == Fit::NONE) fit = clock_seconds_of(a.text(1), true, &d->fields);
            if (fit == Fit::NONE) {
                fit = Fit::OK;
            } else {
                d->end = a.at(a.has(2) && zone_of(a.text(2), &d->fields) ? 2 : 1).end;
                d->name_limit = d->end + 1;
            }
        }
    }
    if (fit == Fit::BAD) return Fit::BAD;
    return check_day(d, month >= 1 && month <= 12 ? month : -1, day >= 1 ? day : -1);
}

// A name follows a date after a blank; a date sign can end a token
// without one ("3日x").
bool ends_token(std::string_view line, const DateField* d) { return d->end >= line.size() || line[d->end] == ' '; }

// The date field at token `first`, in any of the shapes above.
Fit date_at(Tokens* tokens, size_t first, DateField* d) {
    Ahead a{tokens, first};
    std::string_view t = a.text(0);
    Fit fit = Fit::NONE;
    if (int month = month_of(t); month != 0) {
        fit = month_first(a, month, d);
    } else if (is_digit(t[0])) {
        // Sizes, link counts and numeric owners come here first: their
        // lengths rule out most shapes before any look ahead.
        const size_t n = t.size();
        if (n == 5 || n == 10) fit = numeric(a, d);
        if (fit == Fit::NONE && (n <= 3 || (n <= 6 && t.back() == '.'))) fit = day_first(a, d);
        if (fit == Fit::NONE && n >= 4 && n <= 7) fit = year_first(a, d);
    }
    return fit != Fit::NONE && ends_token(tokens->line, d) ? fit : Fit::NONE;
}

// Most lines carry an English date where a long listing's columns put it
// (after a size in the third to seventh column): that one is found without
// trying every shape on every column before it, and a month-like owner or
// group before it is not taken for a date. 0 when there is none.
size_t english_date(Tokens* tokens, DateField* d) {
    for (size_t column = 2; column <= 6 && tokens->has(column); ++column) {
        std::string_view t = text_of(tokens->line, tokens->at(column));
        if (t.size() != 3) continue;
        const int month = english_month(t.data());
        Ahead a{tokens, column};
        if (month != 0 && month_first(a, month, d) == Fit::OK && ends_token(tokens->line, d)) return column;
    }
    return 0;
}

// Devices show "major, minor" where files show a size; some servers write the
// pair without a blank, which is then one token.
bool device_numbers(std::string_view t) {
    if (digits_only(t)) return true;
    const size_t comma = t.find(',');
    return comma != std::string_view::npos && digits_only(part(t, 0, comma)) && digits_only(tail(t, comma + 1));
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

// Where a group name ran into a size that filled its column
// ("group1234567"): letters, then the size's digits. 0 when it is not that.
size_t glued_size_start(std::string_view t) {
    size_t p = 0;
    while (p < t.size() && ((t[p] >= 'a' && t[p] <= 'z') || (t[p] >= 'A' && t[p] <= 'Z'))) ++p;
    return p > 0 && digits_only(tail(t, p)) ? p : 0;
}

}  // namespace

ParsedLine parse_unix_line(std::string_view line, const ListingDate& today, DirNode* entry) {
    Tokens tokens(line);
    if (!tokens.has(0)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    std::string_view mode = text_of(line, tokens.at(0));
    // NetWare shows its trustee rights after a type alone.
    std::string_view rights = mode;
    if (!unix_mode(mode)) {
        bool netware = mode.size() == 1 && (mode[0] == '-' || mode[0] == 'd') && tokens.has(1) &&
                       netware_rights(text_of(line, tokens.at(1)));
        if (!netware) return no_entry(total_line(line) ? LineVerdict::HEADER : LineVerdict::NOT_AN_ENTRY);
        rights = text_of(line, tokens.at(1));
    }
    // Not cleared: a shape writes every field it reports, and clearing the
    // record for every line is a measurable part of reading one.
    DateField date;
    const bool links_counted = tokens.has(1) && digits_only(text_of(line, tokens.at(1)));
    size_t column = english_date(&tokens, &date);
    // Otherwise the first date is the entry's: a name may hold date-like
    // text, but the columns before the date hold none. A date with the right
    // shape and an impossible value ends the search, lest a later one pass
    // for it. The type and one more column come before the size.
    for (size_t next = 2; column == 0; ++next) {
        if (!tokens.has(next)) return no_entry(LineVerdict::NOT_AN_ENTRY);
        Fit fit = date_at(&tokens, next, &date);
        if (fit == Fit::BAD) return no_entry(LineVerdict::NOT_AN_ENTRY);
        if (fit == Fit::OK) column = next;
    }

    EntryFields& f = date.fields;
    f.type = ascii_upper(mode[0]);
    f.size = 0;
    f.target = {};
    f.unique = {};
    f.perm = rights;
    f.other = f.type != '-' && f.type != 'D' && f.type != 'L';
    if (date.year < 0) listing_year(today, f.month, f.day, f.year);
    // A device's "major, minor" is no size.
    const bool device = f.type == 'C' || f.type == 'B';
    std::string_view size_text = text_of(line, tokens.at(column - 1));
    if (device) {
        if (!device_numbers(size_text)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    } else if (digits_only(size_text)) {
        f.size = read_size(size_text);
    } else if (size_t digits = glued_size_start(size_text); digits > 0 && column == 4 && links_counted) {
        // Mode, links, owner, then the group and size run together: one
        // column fewer than a line with a group has.
        f.size = read_size(tail(size_text, digits));
    } else {
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    }

    size_t name_start = date.end + 1;
    while (name_start < date.name_limit && name_start < line.size() && line[name_start] == ' ') ++name_start;
    if (name_start >= line.size()) return no_entry(LineVerdict::NO_NAME);
    f.name = tail(line, name_start);
    if (f.type == 'L') {
        f.target = link_target(f.name);
        f.name = link_name(f.name);
    } else if (size_t arrow = f.name.find(" -> ");
               arrow != std::string_view::npos && f.name.find(" -> ", arrow + 1) != std::string_view::npos) {
        // "a -> b -> c" is a link whatever its type says, and which arrow
        // ends its name cannot be told.
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    }
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};

    return store_entry(f, entry);
}

// A line without a mode at its start is NOT_AN_ENTRY, for another reader to
// try; one with a mode and no month, day, time or year where those belong is
// BAD_DATE, and then one without a number in the size columns NOT_AN_ENTRY.
ParsedLine parse_fixed_line(std::string_view line, const ListingDate& today, DirNode* entry) {
    if (line.size() <= FIXED_NAME_COLUMN) return no_entry(LineVerdict::NOT_AN_ENTRY);
    if (!unix_mode(line.substr(0, line.find(' ')))) return no_entry(LineVerdict::NOT_AN_ENTRY);
    const char type = ascii_upper(line[0]);
    const std::string_view shown = tail(line, FIXED_NAME_COLUMN);
    const std::string_view name = type == 'L' ? link_name(shown) : shown;
    if (LineVerdict verdict = name_verdict(name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, name};

    const int month = english_month(line.data() + 46);
    if (month == 0) return no_entry(LineVerdict::BAD_DATE);
    std::string_view day = part(line, 50, 2);
    if (day[0] == ' ') day.remove_prefix(1);
    DateField date;
    date.year = -1;
    clear_facts(&date.fields);
    clear_time(&date.fields);
    if (line[55] == ':') {
        const size_t hour = line[53] == ' ' ? 54 : 53;
        if (clock_of(part(line, hour, 58 - hour), date.fields.time) != Fit::OK) return no_entry(LineVerdict::BAD_DATE);
    } else if (!year_of(part(line, line[53] == ' ' ? 54 : 53, 4), &date.year)) {
        return no_entry(LineVerdict::BAD_DATE);
    }
    if (check_day(&date, month, small_number(day, 1, 2)) != Fit::OK) return no_entry(LineVerdict::BAD_DATE);

    EntryFields& f = date.fields;
    f.type = type;
    f.name = name;
    f.perm = line.substr(0, line.find(' '));
    f.other = type != '-' && type != 'D' && type != 'L';
    f.target = type == 'L' ? link_target(shown) : std::string_view();
    f.unique = {};
    const bool device = type == 'C' || type == 'B';
    std::string_view size_field = part(line, 33, 12);
    const size_t digits = size_field.find_first_not_of(' ');
    if (!device && (digits == std::string_view::npos || !digits_only(tail(size_field, digits))))
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    f.size = device ? 0 : read_size(size_field);
    if (date.year < 0) listing_year(today, f.month, f.day, f.year);
    return store_entry(f, entry);
}
