// The reader of MLSD lines: "fact=value;...; name". The facts are checked as
// strictly as the format defines them, so a line that is not one (a status
// line, a long listing sent in its place) gives no entry.
#include <cstring>

#include "core/text.h"
#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// Fact names and the standard type values compare without regard to case
// (ascii_same).

int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// YYYYMMDDHHMMSS[.fraction], UTC. It is shown as sent: converting it to the
// local zone would make the same server's report differ from place to place.
bool read_modify(std::string_view text, EntryFields* f) {
    if (text.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i) {
        if (!is_digit(text[i])) return false;
    }
    if (text.size() > 14) {
        if (text[14] != '.' || text.size() == 15) return false;
        for (size_t i = 15; i < text.size(); ++i) {
            if (!is_digit(text[i])) return false;
        }
    }
    const char* p = text.data();
    int year = two_digits(p) * 100 + two_digits(p + 2);
    int month = two_digits(p + 4), day = two_digits(p + 6);
    int hour = two_digits(p + 8), minute = two_digits(p + 10), second = two_digits(p + 12);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    // 60 seconds: a leap second is a time the format allows.
    if (hour > 23 || minute > 59 || second > 60) return false;
    f->month = month;
    f->day = day;
    memcpy(f->year, p, 4);
    f->year[4] = '\0';
    memcpy(f->time, p + 8, 2);
    f->time[2] = ':';
    memcpy(f->time + 3, p + 10, 2);
    f->time[5] = '\0';
    f->second = second;
    f->zone = NODE_ZONE_UTC;
    return true;
}

enum class Kind { PLAIN, OTHER, DIR, SELF_OR_PARENT, LINK, UNKNOWN };

// Other OS.* types (devices, fifos, sockets) are files to the walk, as the
// long format's are; a type of no known kind might be a directory, so it is
// no entry rather than a file.
Kind type_kind(std::string_view value) {
    if (ascii_same(value, "file")) return Kind::PLAIN;
    if (ascii_same(value, "dir")) return Kind::DIR;
    if (ascii_same(value, "cdir") || ascii_same(value, "pdir")) return Kind::SELF_OR_PARENT;
    if (ascii_starts_with(value, "OS.unix=slink") || ascii_starts_with(value, "OS.unix=symlink")) return Kind::LINK;
    if (ascii_starts_with(value, "OS.") && value.size() > 3) return Kind::OTHER;
    return Kind::UNKNOWN;
}

// The facts the entry needs, in the order of their bits in Facts::seen.
enum Fact : unsigned { TYPE, SIZE, MODIFY, UNIQUE, PERM, FACTS };
const std::string_view FACT_NAMES[FACTS] = {"type", "size", "modify", "unique", "perm"};

struct Facts {
    std::string_view value[FACTS];
    unsigned seen;  // bit 1 << Fact for each one found
    bool has(Fact fact) const { return (seen >> fact & 1) != 0; }
};

// Each fact is "name=value;" with no blank inside; the facts end at the first
// blank or the line's end. A fact given twice could say two things, so the
// line is refused.
bool read_facts(std::string_view facts, Facts* out) {
    size_t p = 0;
    while (p < facts.size()) {
        size_t end = facts.find(';', p);
        if (end == std::string_view::npos) return false;
        std::string_view fact = facts.substr(p, end - p);
        size_t eq = fact.find('=');
        if (eq == std::string_view::npos || eq == 0) return false;
        for (unsigned i = 0; i < FACTS; ++i) {
            if (!ascii_same(fact.substr(0, eq), FACT_NAMES[i])) continue;
            if (out->seen >> i & 1) return false;
            out->seen |= 1u << i;
            out->value[i] = fact.substr(eq + 1);
        }
        p = end + 1;
    }
    return true;
}

}  // namespace

// cdir and pdir name the listed directory and its parent, whatever name they
// carry ("/pub", "."), so they are DOT_NAME like the long format's "." and
// "..". A link is an entry of its own, never walked: its facts describe the
// link, not what it points to.
// A line without modify has no date to show and is BAD_DATE, like one whose
// modify does not parse.
ParsedLine parse_mlsd_line(std::string_view line, DirNode* entry) {
    size_t blank = line.find(' ');
    std::string_view facts = line.substr(0, blank);
    Facts found{};
    if (!read_facts(facts, &found) || !found.has(TYPE)) {
        // ProFTPD writes a link's target as it is, blanks and all
        // ("type=OS.unix=slink:my file;... name"): then the facts end at
        // the first "; ", and only the type's value may hold a blank.
        const size_t end = line.find("; ");
        if (end == std::string_view::npos) return no_entry(LineVerdict::NOT_AN_ENTRY);
        facts = line.substr(0, end + 1);
        blank = end + 1;
        found = Facts{};
        if (!read_facts(facts, &found) || !found.has(TYPE) || type_kind(found.value[TYPE]) != Kind::LINK)
            return no_entry(LineVerdict::NOT_AN_ENTRY);
        for (unsigned i = 0; i < FACTS; ++i) {
            if (i != TYPE && found.has(static_cast<Fact>(i)) && found.value[i].find(' ') != std::string_view::npos)
                return no_entry(LineVerdict::NOT_AN_ENTRY);
        }
    }
    Kind kind = type_kind(found.value[TYPE]);
    if (kind == Kind::UNKNOWN) return no_entry(LineVerdict::NOT_AN_ENTRY);

    // Exactly one blank: any further ones begin the name.
    if (blank == std::string_view::npos || blank + 1 >= line.size()) return no_entry(LineVerdict::NO_NAME);
    EntryFields f{};
    clear_facts(&f);
    f.name = line.substr(blank + 1);
    if (kind == Kind::SELF_OR_PARENT) return ParsedLine{LineVerdict::DOT_NAME, f.name};
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};

    f.type = kind == Kind::DIR ? 'D' : kind == Kind::LINK ? 'L' : '-';
    f.other = kind == Kind::OTHER;
    if (found.has(PERM)) f.perm = found.value[PERM];
    // "OS.unix=slink:/target" (RFC 3659 section 7.7.5) names the target.
    if (kind == Kind::LINK) {
        const std::string_view type = found.value[TYPE];
        const size_t colon = type.find(':');
        if (colon != std::string_view::npos) f.target = type.substr(colon + 1);
    }
    if (found.has(SIZE) && !read_decimal(found.value[SIZE], &f.size)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    if (!found.has(MODIFY) || !read_modify(found.value[MODIFY], &f)) return no_entry(LineVerdict::BAD_DATE);
    // The same unique for two directories is one directory reached twice
    // (a server whose MLSD follows links): it is walked once.
    if (kind == Kind::DIR && found.has(UNIQUE)) f.unique = found.value[UNIQUE];
    return store_entry(f, entry);
}
