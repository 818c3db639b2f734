// The listing-line parser on lines alone: which lines are entries and why the
// others are not, the name, date, time, directory flag and size an entry
// gives, the year of entries shown with a time of day, and the fixed-column
// layout. Then the Unix reader alone: the dates of ls under other locales and
// time styles, mode fields, devices and run-together columns, the fields it
// refuses, the total line. Then the caller, which traces and counts what the
// parser found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/codes.h"
#include "session/line_queue.h"
#include "session/listing_date.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"
#include "session/listing_parser.h"
#include "session/session.h"
#include "settings/settings.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

const ListingDate MARCH_10_2003 = listing_date_of(2003, 3, 10);

ParsedLine parse(std::string_view line, DirNode* entry, uint8_t server_type = OS_UNIX,
                 const ListingDate& today = MARCH_10_2003) {
    return parse_listing_line(line, server_type, today, entry);
}

using Entry = vtest::ExpectedEntry;

vtest::LineReader reader_for(uint8_t server_type) {
    return [server_type](std::string_view line, DirNode* entry) { return parse(line, entry, server_type); };
}

void expect_entry(const Entry& e, uint8_t server_type = OS_UNIX) { vtest::expect_entry(reader_for(server_type), e); }

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

void expect_refused(const Refusal& r, uint8_t server_type = OS_UNIX) {
    vtest::expect_refused(reader_for(server_type), r.line, r.verdict);
}

// Today 10 March 2003 throughout.
TEST(ListingParser, EntriesFromRealServers) {
    const Entry cases[] = {
        // The fixed-width examples every server of this kind agrees with.
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", "readme.txt", "03/03/1996", "  :  ", 0, 12345},
        {"drwxr-xr-x   2 ftp      ftp           512 Jun 25 10:30 docs", "docs", "06/25/2002", "10:30", 1, 0},
        // vsftpd: numeric ids, zero-padded day.
        {"-rw-r--r--    1 1000     1000         1234 Mar 03  1996 readme.txt", "readme.txt", "03/03/1996", "  :  ", 0, 1234},
        {"drwxr-xr-x    2 0        0            4096 Jun 25 10:30 docs", "docs", "06/25/2002", "10:30", 1, 0},
        // pyftpdlib.
        {"-rw-r--r--   1 user     group        1234 Mar 03 10:30 file", "file", "03/03/2003", "10:30", 0, 1234},
        // ProFTPD.
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 file", "file", "03/03/1996", "  :  ", 0, 1234},
        // Year left-aligned in its field.
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3 1996  left.txt", "left.txt", "03/03/1996", "  :  ", 0, 12345},
        // Single-digit hour, lower-case month, upper-case type.
        {"-rw-r--r--   1 ftp      ftp            77 Jun 25  9:30 early", "early", "06/25/2002", " 9:30", 0, 77},
        {"-rw-r--r--   1 ftp      ftp            77 feb 27 08:15 lower", "lower", "02/27/2003", "08:15", 0, 77},
        {"Drwxr-xr-x   2 ftp      ftp           512 Jun 25  1999 upper", "upper", "06/25/1999", "  :  ", 1, 0},
        // Narrow columns, single blanks, no group column.
        {"-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 x", "x", "01/12/1997", "  :  ", 0, 12},
        {"-rw-r--r-- 1 a b 1 Jan 1 2000 y", "y", "01/01/2000", "  :  ", 0, 1},
        {"-rw-r--r--   1 ftp          1234 Mar  3  1996 nogroup", "nogroup", "03/03/1996", "  :  ", 0, 1234},
        {"-rw-r--r-- 1 ftp 9 Jun 25 10:30 nogroup", "nogroup", "06/25/2002", "10:30", 0, 9},
        // Names kept byte for byte: blanks, leading and trailing blanks,
        // date-like text, UTF-8.
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 my file.txt", "my file.txt", "03/03/1996", "  :  ", 0, 1234},
        {"-rw-r--r--   1 ftp      ftp             5 Jun 25 10:30  lead", " lead", "06/25/2002", "10:30", 0, 5},
        {"-rw-r--r--   1 ftp      ftp             5 Jun 25 10:30 trail  ", "trail  ", "06/25/2002", "10:30", 0, 5},
        {"-rw-r--r--   1 ftp      ftp             5 Jun 25 10:30 . ", ". ", "06/25/2002", "10:30", 0, 5},
        {"-rw-r--r-- 1 ftp ftp 12 Jan 12  1997 backup 5 Feb 10  2000 old", "backup 5 Feb 10  2000 old", "01/12/1997", "  :  ", 0, 12},
        {"-rw-r--r-- 1 ftp ftp 12 Jan 12  1997 Jan 12  1997", "Jan 12  1997", "01/12/1997", "  :  ", 0, 12},
        {"-rw-r--r-- 1 ftp ftp 3 Jun 25 10:30 caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt", "06/25/2002", "10:30", 0, 3},
        // A group named like a month does not fool the date search.
        {"-rw-r--r-- 1 ftp may 12 Jan 12  1997 g", "g", "01/12/1997", "  :  ", 0, 12},
        // Sizes beyond eight digits and beyond 32 bits are exact.
        {"-rw-r--r--   1 ftp      ftp     123456789 Mar  3  1996 big", "big", "03/03/1996", "  :  ", 0, 123456789},
        {"-rw-r--r--   1 ftp      ftp    3000000000 Mar  3  1996 big", "big", "03/03/1996", "  :  ", 0, 3000000000ULL},
        {"-rw-r--r--    1 0        0        5000000000 Feb 22 02:04 big.iso", "big.iso", "02/22/2003", "02:04", 0, 5000000000ULL},
        {"-rw-r--r-- 1 ftp ftp 18446744073709551615 Mar  3  1996 max", "max", "03/03/1996", "  :  ", 0, UINT64_MAX},
        {"-rw-r--r-- 1 ftp ftp 99999999999999999999999 Mar  3  1996 over", "over", "03/03/1996", "  :  ", 0, UINT64_MAX},
        // A directory's size column is not its size.
        {"drwxr-xr-x   2 ftp      ftp     987654321 Jun 25 10:30 bigdir", "bigdir", "06/25/2002", "10:30", 1, 0},
        // Devices show "major, minor", not a size; other types keep theirs.
        {"crw-rw-rw-   1 root     root       1,   3 Mar  3  1996 null", "null", "03/03/1996", "  :  ", 0, 0},
        {"brw-rw----   1 root     disk       8,0 Mar  3  1996 sda", "sda", "03/03/1996", "  :  ", 0, 0},
        {"prw-r--r--   1 ftp      ftp             0 Mar  3  1996 fifo", "fifo", "03/03/1996", "  :  ", 0, 0},
        {"srwxr-xr-x   1 ftp      ftp            42 Mar  3  1996 sock", "sock", "03/03/1996", "  :  ", 0, 42},
        // A line indented by the server keeps its type.
        {" drwxr-xr-x   2 ftp      ftp           512 Jun 25 10:30 docs", "docs", "06/25/2002", "10:30", 1, 0},
    };
    for (const Entry& e : cases) expect_entry(e);
}

TEST(ListingParser, LinesThatAreNoEntriesSayWhy) {
    const std::string prefix = "-rw-r--r--   1 ftp      ftp            10 Mar  3  1996 ";
    const Refusal cases[] = {
        {"", LineVerdict::NOT_AN_ENTRY},
        {"total 1234", LineVerdict::HEADER},
        {"211-Status of /pub:", LineVerdict::NOT_AN_ENTRY},
        {"213-Status follows:", LineVerdict::NOT_AN_ENTRY},
        {"drwxr-xr-x   2 ftp      ftp           512 Jun 25 10:30 .", LineVerdict::DOT_NAME},
        {"drwxr-xr-x   2 ftp      ftp           512 Jun 25 10:30 ..", LineVerdict::DOT_NAME},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996", LineVerdict::NO_NAME},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 ", LineVerdict::NO_NAME},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3 1996  ", LineVerdict::NO_NAME},
        // A date that is no date leaves no date to anchor on.
        {"-rw-r--r--   1 ftp      ftp          1234 Xyz  3  1996 nomonth", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar 32  1996 badday", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  0  1996 zeroday", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar -3  1996 minus", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp          1234 Mar  3  96 shortyear", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp          12k4 Mar  3  1996 badsize", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp           1,3 Mar  3  1996 commanotdevice", LineVerdict::NOT_AN_ENTRY},
        {"Mar  3  1996 bare date", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r-- Mar  3  1996 too few columns", LineVerdict::NOT_AN_ENTRY},
        {prefix + std::string(1025, 'm'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) expect_refused(r);
}

// A symbolic link is an entry of its own, named without its target, marked
// so that the reports show it as one and the walk never enters it; the
// target is kept beside the name for a walk that follows links.
TEST(ListingParser, LinksAreEntriesNamedWithoutTheirTarget) {
    struct Case {
        std::string line;
        uint8_t server_type;
        ParsedLine expected;
        const char* target;  // "" for none kept
    };
    const std::string fixed = "lrwxrwxrwx   1 ftp       ftp               11 Mar  3  1996 ";
    const Case cases[] = {
        {"lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 link -> readme.txt", OS_UNIX, {LineVerdict::ENTRY, "link"},
         "readme.txt"},
        {"Lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 LINK", OS_UNIX, {LineVerdict::ENTRY, "LINK"}, ""},
        {" lrwxrwxrwx  1 ftp      ftp            11 Mar  3  1996 indented -> x", OS_UNIX,
         {LineVerdict::ENTRY, "indented"}, "x"},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 my link -> a -> b", OS_UNIX, {LineVerdict::ENTRY, "my link"}, "a -> b"},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 dangling -> /no/such", OS_UNIX, {LineVerdict::ENTRY, "dangling"},
         "/no/such"},
        {fixed + "link -> docs", OS_WINDOWS_NT, {LineVerdict::ENTRY, "link"}, "docs"},
        // The name is judged without the target, so a long target is fine;
        // one that does not fit beside the name is not kept.
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 short -> " + std::string(1100, 't'), OS_UNIX,
         {LineVerdict::ENTRY, "short"}, ""},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 " + std::string(1025, 'l') + " -> x", OS_UNIX,
         {LineVerdict::NAME_TOO_LONG, std::string_view{}}, ""},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 .. -> /", OS_UNIX, {LineVerdict::DOT_NAME, ".."}, ""},
        // Found by fuzzing: nothing before the arrow.
        {"lrwxrwxrwx  7 Jan  1  2000  ->  y", OS_UNIX, {LineVerdict::NO_NAME, std::string_view{}}, ""},
    };
    for (const Case& c : cases) {
        auto entry = std::make_unique<DirNode>();
        const ParsedLine parsed = parse_listing_line(c.line, c.server_type, listing_date_at(1047297600), entry.get());
        EXPECT_EQ(parsed.verdict, c.expected.verdict) << c.line;
        if (parsed.verdict == LineVerdict::DOT_NAME) {
            EXPECT_EQ(parsed.name, c.expected.name) << c.line;
        }
        if (parsed.verdict != LineVerdict::ENTRY) continue;
        EXPECT_EQ(std::string(entry->name), c.expected.name) << c.line;
        EXPECT_STREQ(entry->target_at == 0 ? "" : entry->name + entry->target_at, c.target) << c.line;
        EXPECT_EQ(entry->flags, NODE_LINK) << c.line;
        EXPECT_EQ(entry->is_dir, 0) << c.line;
    }
    auto file = std::make_unique<DirNode>();
    ASSERT_EQ(parse_listing_line("-rw-r--r-- 1 ftp ftp 3 Mar  3  1996 a -> b", OS_UNIX, listing_date_at(1047297600),
                                 file.get())
                  .verdict,
              LineVerdict::ENTRY);
    EXPECT_EQ(std::string(file->name), "a -> b") << "only a link's name loses its arrow";
    EXPECT_EQ(file->flags, 0);
}

// A line without the server type's layout is offered to the other readers:
// servers mix formats, and a type worked out wrongly must not lose entries.
TEST(ListingParser, LinesOfOtherFormatsAreReadToo) {
    struct Case {
        const char* line;
        uint8_t server_type;
        const char* name;
        uint16_t is_dir;
        uint64_t size;
    };
    const Case cases[] = {
        {"06-25-02  10:30AM       <DIR>          docs", OS_UNIX, "docs", 1, 0},
        {"03-03-96  08:15PM              1,234 readme.txt", OS_WINDOWS_NT, "readme.txt", 0, 1234},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", OS_UNKNOWN, "djb.html", 0, 280},
    };
    for (const Case& c : cases) {
        auto entry = std::make_unique<DirNode>();
        ASSERT_EQ(parse_listing_line(c.line, c.server_type, listing_date_at(1047297600), entry.get()).verdict,
                  LineVerdict::ENTRY)
            << c.line;
        EXPECT_EQ(std::string(entry->name), c.name) << c.line;
        EXPECT_EQ(entry->is_dir, c.is_dir) << c.line;
        EXPECT_EQ(entry->size, c.size) << c.line;
    }
    auto entry = std::make_unique<DirNode>();
    EXPECT_EQ(parse_listing_line("211-Status of /pub:", OS_UNIX, listing_date_at(1047297600), entry.get()).verdict,
              LineVerdict::NOT_AN_ENTRY);
}

TEST(ListingParser, NameLongerThanTheEntryHoldsIsRefusedWhole) {
    const std::string prefix = "-rw-r--r--   1 ftp      ftp            10 Mar  3  1996 ";
    auto entry = std::make_unique<DirNode>();

    std::string longest(1024, 'n');
    ASSERT_EQ(parse(prefix + longest, entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_EQ(std::string(entry->name), longest);

    // The caller traces the refused name, so it gets all of it.
    std::string line = prefix + std::string(1024, 'm') + "Z";
    ParsedLine parsed = parse(line, entry.get());
    EXPECT_EQ(parsed.verdict, LineVerdict::NAME_TOO_LONG);
    EXPECT_EQ(parsed.name, std::string(1024, 'm') + "Z");
    EXPECT_EQ(std::string(entry->name), longest);
}

// The line is the view and nothing past it: a line handed over where it lies
// in a larger buffer, with the next line behind it and no terminator.
TEST(ListingParser, ReadsNoByteBeyondTheView) {
    const std::string buffer = "-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 first\r\nsecond line";
    const std::string_view line(buffer.data(), buffer.find('\r'));
    auto entry = std::make_unique<DirNode>();
    ParsedLine parsed = parse(line, entry.get());
    ASSERT_EQ(parsed.verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "first");
    EXPECT_EQ(parsed.name.data() + parsed.name.size(), line.data() + line.size());

    const std::string fixed = "-rw-r--r--   1 ftp       ftp            12345 Mar  3  1996 readme.txt and more";
    ASSERT_EQ(parse(std::string_view(fixed).substr(0, 69), entry.get(), OS_WINDOWS_NT).verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "readme.txt");
}

TEST(ListingParser, EntryOverwritesEveryFieldOfThePreviousOne) {
    auto entry = std::make_unique<DirNode>();
    ASSERT_EQ(parse("drwxr-xr-x   2 ftp      ftp           512 Jun 25 10:30 a-long-directory-name", entry.get()).verdict,
              LineVerdict::ENTRY);
    entry->flags = NODE_VISITED;
    entry->parent = entry.get();
    ASSERT_EQ(parse("-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 x", entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "x");
    EXPECT_EQ(entry->flags, 0);
    EXPECT_EQ(entry->parent, nullptr);
    EXPECT_EQ(entry->is_dir, 0);
}

// An entry shown with a time of day is dated in the latest year that puts it
// no later than tomorrow: a server ahead of us by hours is no year ahead.
TEST(ListingParser, YearOfATimeOfDayEntry) {
    struct Case {
        int year, month, day;  // today
        const char* stamp;
        const char* date;
    };
    const Case cases[] = {
        {2003, 3, 10, "Feb 27 08:15", "02/27/2003"},
        {2003, 3, 10, "Mar 10 08:15", "03/10/2003"},
        {2003, 3, 10, "Mar 11 08:15", "03/11/2003"},
        {2003, 3, 10, "Mar 12 08:15", "03/12/2002"},
        {2003, 3, 10, "Jun 25 10:30", "06/25/2002"},
        {2000, 1, 5, "Dec 31 23:59", "12/31/1999"},
        {2002, 12, 31, "Jan  1 00:10", "01/01/2003"},
        {2002, 12, 31, "Dec 31 23:59", "12/31/2002"},
        {2002, 12, 31, "Jan  2 00:10", "01/02/2002"},
        {2003, 1, 1, "Dec 31 23:59", "12/31/2002"},
        {2003, 1, 1, "Jan  2 00:10", "01/02/2003"},
        {2003, 1, 1, "Jan  3 00:10", "01/03/2002"},
        {2003, 4, 30, "May  1 10:00", "05/01/2003"},
        {2003, 4, 30, "May  2 10:00", "05/02/2002"},
        {2004, 2, 28, "Feb 29 10:00", "02/29/2004"},
        {2004, 2, 28, "Mar  1 10:00", "03/01/2003"},
        {2003, 2, 28, "Mar  1 10:00", "03/01/2003"},
        {2004, 2, 29, "Mar  1 10:00", "03/01/2004"},
    };
    auto entry = std::make_unique<DirNode>();
    for (const Case& c : cases) {
        std::string line = std::string("-rw-r--r--   1 ftp      ftp            10 ") + c.stamp + " f";
        ASSERT_EQ(parse(line, entry.get(), OS_UNIX, listing_date_of(c.year, c.month, c.day)).verdict,
                  LineVerdict::ENTRY)
            << line;
        EXPECT_STREQ(entry->date_text, c.date) << "today " << c.year << "-" << c.month << "-" << c.day << ": "
                                               << c.stamp;
    }
}

// Noon local time, so no time zone moves the date.
time_t local_noon(int year, int month, int day) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST(ListingDate, TakenFromTheClockInLocalTime) {
    struct Case {
        time_t now;
        ListingDate as_if;
    };
    const Case cases[] = {
        {local_noon(2003, 3, 10), listing_date_of(2003, 3, 10)},
        {local_noon(2002, 12, 31), listing_date_of(2002, 12, 31)},
        {local_noon(2004, 2, 28), listing_date_of(2004, 2, 28)},
        // A time the C library cannot convert: tomorrow is its first day.
        {INT64_MAX, listing_date_of(1899, 12, 31)},
    };
    for (const Case& c : cases) {
        ListingDate date = listing_date_at(c.now);
        EXPECT_EQ(date.month, c.as_if.month) << c.now;
        EXPECT_EQ(date.day, c.as_if.day) << c.now;
        EXPECT_STREQ(date.year, c.as_if.year) << c.now;
    }
}

TEST(YearDecrement, BorrowsAcrossZeros) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {{"2003", "2002"}, {"2000", "1999"}, {"2010", "2009"}, {"1900", "1899"}, {"0000", "9999"}};
    for (const Case& c : cases) {
        char year[5];
        memcpy(year, c.before, 5);
        year_decrement(year);
        EXPECT_STREQ(year, c.after) << c.before;
    }
}

// Servers of that type send the fixed column layout already: nothing moves.
TEST(ListingParser, FixedLayoutServerIsReadByColumn) {
    EXPECT_EQ(listing_format(OS_WINDOWS_NT), ListingFormat::FIXED_COLUMNS);
    const Entry cases[] = {
        {"-rw-r--r--   1 ftp       ftp            12345 Mar  3  1996 readme.txt", "readme.txt", "03/03/1996", "  :  ", 0, 12345},
        {"drwxr-xr-x   2 ftp       ftp              512 Jun 25 10:30 docs", "docs", "06/25/2002", "10:30", 1, 0},
        {"-rw-r--r--   1 ftp       ftp       5000000000 Mar  3 1996  left", "left", "03/03/1996", "  :  ", 0, 5000000000ULL},
        {"-rw-r--r--   1 ftp       ftp              512 Jun 25 10:30 my file \xc3\xa9", "my file \xc3\xa9", "06/25/2002", "10:30", 0, 512},
        // The same entry as received from a server with other widths: not
        // the fixed layout, but the Unix reader, asked next, reads it.
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", "readme.txt", "03/03/1996", "  :  ", 0, 12345},
    };
    for (const Entry& e : cases) expect_entry(e, OS_WINDOWS_NT);

    const std::string head = "-rw-r--r--   1 ftp       ftp              512 ";
    const Refusal rejected[] = {
        {"drwxr-xr-x   2 ftp       ftp              512 Jun 25 10:30 ..", LineVerdict::DOT_NAME},
        {"drwxr-xr-x   2 ftp       ftp              512 Jun 25 10:30 .", LineVerdict::DOT_NAME},
        {head + "Jun -1 10:30 minus", LineVerdict::BAD_DATE},
        {head + "Jun +1 10:30 plus", LineVerdict::BAD_DATE},
        {head + "Xyz 25 10:30 nomonth", LineVerdict::BAD_DATE},
        // Ends where the name would begin: the Unix reader, asked next,
        // finds the date and no name after it.
        {head + "Jun 25 10:30 ", LineVerdict::NO_NAME},
        {"total 1234", LineVerdict::HEADER},
        {head + "Jun 25 10:30 " + std::string(1025, 'w'), LineVerdict::NAME_TOO_LONG},
        // The name is judged before the date, so a long one is counted even
        // where the date is no date.
        {head + "Xyz 25 10:30 " + std::string(1025, 'w'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : rejected) expect_refused(r, OS_WINDOWS_NT);
}

// ------------------------------------------------ the Unix reader alone

// The day the ls samples below were made: their times of day are dated as
// they were then.
const ListingDate DECEMBER_25_2026 = listing_date_of(2026, 12, 25);

vtest::LineReader unix_reader(const ListingDate& today = DECEMBER_25_2026) {
    return [today](std::string_view line, DirNode* entry) { return parse_unix_line(line, today, entry); };
}

void expect_unix_entry(const Entry& e) { vtest::expect_entry(unix_reader(), e); }

void expect_unix_refused(const Refusal& r) { vtest::expect_refused(unix_reader(), r.line, r.verdict); }

// `ls -l` of files dated the 3rd of each month of 2003, by GNU coreutils 9.1
// (Debian 12) under glibc 2.36 locales built with localedef, UTF-8 and
// Latin-1: each locale's date field byte for byte, between the size and the
// name, padding included. Finnish numbers its months, Chinese, Japanese and
// Korean sign theirs, Czech puts a no-break space after the day.
TEST(UnixReader, EveryMonthAsLsWritesItUnderOtherLocales) {
    struct Row {
        const char* locale;
        const char* fields[12];
    };
    const Row rows[] = {
        {"de_DE.UTF-8", {" 3. Jan 2003  ", " 3. Feb 2003  ", " 3. Mär 2003  ", " 3. Apr 2003  ", " 3. Mai 2003  ", " 3. Jun 2003  ", " 3. Jul 2003  ", " 3. Aug 2003  ", " 3. Sep 2003  ", " 3. Okt 2003  ", " 3. Nov 2003  ", " 3. Dez 2003  "}},
        {"fr_FR.UTF-8", {" 3 janv.  2003 ", " 3 févr.  2003 ", " 3 mars   2003 ", " 3 avril  2003 ", " 3 mai    2003 ", " 3 juin   2003 ", " 3 juil.  2003 ", " 3 août   2003 ", " 3 sept.  2003 ", " 3 oct.   2003 ", " 3 nov.   2003 ", " 3 déc.   2003 "}},
        {"fr_CA.UTF-8", {" 3 jan  2003 ", " 3 fév  2003 ", " 3 mar  2003 ", " 3 avr  2003 ", " 3 mai  2003 ", " 3 jun  2003 ", " 3 jui  2003 ", " 3 aoû  2003 ", " 3 sep  2003 ", " 3 oct  2003 ", " 3 nov  2003 ", " 3 déc  2003 "}},
        {"es_ES.UTF-8", {"ene  3  2003 ", "feb  3  2003 ", "mar  3  2003 ", "abr  3  2003 ", "may  3  2003 ", "jun  3  2003 ", "jul  3  2003 ", "ago  3  2003 ", "sep  3  2003 ", "oct  3  2003 ", "nov  3  2003 ", "dic  3  2003 "}},
        {"it_IT.UTF-8", {" 3 gen  2003 ", " 3 feb  2003 ", " 3 mar  2003 ", " 3 apr  2003 ", " 3 mag  2003 ", " 3 giu  2003 ", " 3 lug  2003 ", " 3 ago  2003 ", " 3 set  2003 ", " 3 ott  2003 ", " 3 nov  2003 ", " 3 dic  2003 "}},
        {"nl_NL.UTF-8", {" 3 jan  2003 ", " 3 feb  2003 ", " 3 mrt  2003 ", " 3 apr  2003 ", " 3 mei  2003 ", " 3 jun  2003 ", " 3 jul  2003 ", " 3 aug  2003 ", " 3 sep  2003 ", " 3 okt  2003 ", " 3 nov  2003 ", " 3 dec  2003 "}},
        {"hu_HU.UTF-8", {"2003 jan    3 ", "2003 febr   3 ", "2003 márc   3 ", "2003 ápr    3 ", "2003 máj    3 ", "2003 jún    3 ", "2003 júl    3 ", "2003 aug    3 ", "2003 szept  3 ", "2003 okt    3 ", "2003 nov    3 ", "2003 dec    3 "}},
        {"ja_JP.UTF-8", {" 1月  3  2003 ", " 2月  3  2003 ", " 3月  3  2003 ", " 4月  3  2003 ", " 5月  3  2003 ", " 6月  3  2003 ", " 7月  3  2003 ", " 8月  3  2003 ", " 9月  3  2003 ", "10月  3  2003 ", "11月  3  2003 ", "12月  3  2003 "}},
        {"zh_CN.UTF-8", {"2003年 1月 3日 ", "2003年 2月 3日 ", "2003年 3月 3日 ", "2003年 4月 3日 ", "2003年 5月 3日 ", "2003年 6月 3日 ", "2003年 7月 3日 ", "2003年 8月 3日 ", "2003年 9月 3日 ", "2003年10月 3日 ", "2003年11月 3日 ", "2003年12月 3日 "}},
        {"ko_KR.UTF-8", {"2003년  1월  3일 ", "2003년  2월  3일 ", "2003년  3월  3일 ", "2003년  4월  3일 ", "2003년  5월  3일 ", "2003년  6월  3일 ", "2003년  7월  3일 ", "2003년  8월  3일 ", "2003년  9월  3일 ", "2003년 10월  3일 ", "2003년 11월  3일 ", "2003년 12월  3일 "}},
        {"pt_BR.UTF-8", {"jan  3  2003 ", "fev  3  2003 ", "mar  3  2003 ", "abr  3  2003 ", "mai  3  2003 ", "jun  3  2003 ", "jul  3  2003 ", "ago  3  2003 ", "set  3  2003 ", "out  3  2003 ", "nov  3  2003 ", "dez  3  2003 "}},
        {"sv_SE.UTF-8", {" 3 jan  2003 ", " 3 feb  2003 ", " 3 mar  2003 ", " 3 apr  2003 ", " 3 maj  2003 ", " 3 jun  2003 ", " 3 jul  2003 ", " 3 aug  2003 ", " 3 sep  2003 ", " 3 okt  2003 ", " 3 nov  2003 ", " 3 dec  2003 "}},
        {"nb_NO.UTF-8", {"jan.   3  2003 ", "feb.   3  2003 ", "mars   3  2003 ", "april  3  2003 ", "mai    3  2003 ", "juni   3  2003 ", "juli   3  2003 ", "aug.   3  2003 ", "sep.   3  2003 ", "okt.   3  2003 ", "nov.   3  2003 ", "des.   3  2003 "}},
        {"cs_CZ.UTF-8", {" 3.\xc2\xa0led  2003 ", " 3.\xc2\xa0úno  2003 ", " 3.\xc2\xa0" "bře  2003 ", " 3.\xc2\xa0" "dub  2003 ", " 3.\xc2\xa0kvě  2003 ", " 3.\xc2\xa0čen  2003 ", " 3.\xc2\xa0čec  2003 ", " 3.\xc2\xa0srp  2003 ", " 3.\xc2\xa0zář  2003 ", " 3.\xc2\xa0říj  2003 ", " 3.\xc2\xa0lis  2003 ", " 3.\xc2\xa0pro  2003 "}},
        {"ru_RU.UTF-8", {"янв  3  2003 ", "фев  3  2003 ", "мар  3  2003 ", "апр  3  2003 ", "мая  3  2003 ", "июн  3  2003 ", "июл  3  2003 ", "авг  3  2003 ", "сен  3  2003 ", "окт  3  2003 ", "ноя  3  2003 ", "дек  3  2003 "}},
        {"fi_FI.UTF-8", {" 3. 1.  2003 ", " 3. 2.  2003 ", " 3. 3.  2003 ", " 3. 4.  2003 ", " 3. 5.  2003 ", " 3. 6.  2003 ", " 3. 7.  2003 ", " 3. 8.  2003 ", " 3. 9.  2003 ", " 3.10.  2003 ", " 3.11.  2003 ", " 3.12.  2003 "}},
        {"de_DE.ISO-8859-1", {" 3. Jan 2003  ", " 3. Feb 2003  ", " 3. M\xe4r 2003  ", " 3. Apr 2003  ", " 3. Mai 2003  ", " 3. Jun 2003  ", " 3. Jul 2003  ", " 3. Aug 2003  ", " 3. Sep 2003  ", " 3. Okt 2003  ", " 3. Nov 2003  ", " 3. Dez 2003  "}},
        {"fr_FR.ISO-8859-1", {" 3 janv.  2003 ", " 3 f\xe9vr.  2003 ", " 3 mars   2003 ", " 3 avril  2003 ", " 3 mai    2003 ", " 3 juin   2003 ", " 3 juil.  2003 ", " 3 ao\xfbt   2003 ", " 3 sept.  2003 ", " 3 oct.   2003 ", " 3 nov.   2003 ", " 3 d\xe9" "c.   2003 "}},
        {"hu_HU.ISO-8859-1", {"2003 jan    3 ", "2003 febr   3 ", "2003 m\xe1rc   3 ", "2003 \xe1pr    3 ", "2003 m\xe1j    3 ", "2003 j\xfan    3 ", "2003 j\xfal    3 ", "2003 aug    3 ", "2003 szept  3 ", "2003 okt    3 ", "2003 nov    3 ", "2003 dec    3 "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        for (int month = 1; month <= 12; ++month) {
            char name[8], date[11];
            std::snprintf(name, sizeof name, "old%02d", month);
            std::snprintf(date, sizeof date, "%02d/03/2003", month);
            expect_unix_entry({std::string("-rw-r--r-- 1 root root    0 ") + row.fields[month - 1] + name, name, date,
                               "  :  ", 0, 0});
        }
    }
}

// The same ls, for a directory changed on the day of the samples and a file
// twenty days before: times of day, with a colon or a dot, dated by today.
// Then the shapes of other ls versions, which these locales no longer write.
TEST(UnixReader, TimesOfDayAsLsWritesThemUnderOtherLocales) {
    struct Row {
        const char* locale;
        const char* today;  // the directory's date field, 18:07 today
        const char* early;  // the file's, 09:05 on 5 December
    };
    const Row rows[] = {
        {"de_DE.UTF-8", "25. Dez 18:07 ", " 5. Dez 09:05 "},
        {"fr_FR.UTF-8", "25 déc.  18:07 ", " 5 déc.  09:05 "},
        {"fr_CA.UTF-8", "25 déc 18:07 ", " 5 déc 09:05 "},
        {"es_ES.UTF-8", "dic 25 18:07 ", "dic  5 09:05 "},
        {"it_IT.UTF-8", "25 dic 18.07 ", " 5 dic 09.05 "},
        {"nl_NL.UTF-8", "25 dec 18:07 ", " 5 dec 09:05 "},
        {"hu_HU.UTF-8", "dec   25 18.07 ", "dec    5 09.05 "},
        {"ja_JP.UTF-8", "12月 25 18:07 ", "12月  5 09:05 "},
        {"zh_CN.UTF-8", "12月25日 18:07 ", "12月 5日 09:05 "},
        {"ko_KR.UTF-8", "12월 25일  18:07 ", "12월  5일  09:05 "},
        {"pt_BR.UTF-8", "dez 25 18:07 ", "dez  5 09:05 "},
        {"sv_SE.UTF-8", "25 dec 18.07 ", " 5 dec 09.05 "},
        {"nb_NO.UTF-8", "des.  25 18:07 ", "des.   5 09:05 "},
        {"cs_CZ.UTF-8", "25.\xc2\xa0pro 18.07 ", " 5.\xc2\xa0pro 09.05 "},
        {"ru_RU.UTF-8", "дек 25 18:07 ", "дек  5 09:05 "},
        {"fi_FI.UTF-8", "25.12. 18:07 ", " 5.12. 09:05 "},
        {"pl_PL.UTF-8", "12-25 18:07 ", "12-05 09:05 "},
        {"fr_FR.ISO-8859-1", "25 d\xe9" "c.  18:07 ", " 5 d\xe9" "c.  09:05 "},
        {"--time-style=long-iso", "2026-12-25 18:07 ", "2026-12-05 09:05 "},
        {"--time-style=full-iso", "2026-12-25 18:07:27.185527654 +0000 ", "2026-12-05 09:05:00.000000000 +0000 "},
        {"--time-style=iso", "12-25 18:07 ", "12-05 09:05 "},
        // As older Japanese and Hungarian catalogues are reported to write
        // them, and Chinese with its fields run together.
        {"ja, older", "12月 25日 18:07 ", "12月  5日 09:05 "},
        {"hu, older", "dec.  25 18:07 ", "dec.   5 09:05 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        expect_unix_entry({std::string("drwxr-xr-x 2 root root 4096 ") + row.today + "dir", "dir", "12/25/2026", "18:07", 1, 0});
        expect_unix_entry(
            {std::string("-rw-r--r-- 1 root root    0 ") + row.early + "recent1", "recent1", "12/05/2026", "09:05", 0, 0});
    }
    const std::string file = "-rw-r--r-- 1 root root   12 ";
    const Entry older[] = {
        {file + " 6月  3日  2003年 ja", "ja", "06/03/2003", "  :  ", 0, 12},
        {file + "2003年6月3日 zh", "zh", "06/03/2003", "  :  ", 0, 12},
        {file + "2023. márc.  5. hu", "hu", "03/05/2023", "  :  ", 0, 12},
        {file + "26. Juli 20:10 de", "de", "07/26/2026", "20:10", 0, 12},
        {file + " 3. März 2003  de", "de", "03/03/2003", "  :  ", 0, 12},
        {file + " 3. J\xe4n 2003  at", "at", "01/03/2003", "  :  ", 0, 12},
    };
    for (const Entry& e : older) expect_unix_entry(e);
}

// Dates with a year are taken as written, however today stands; ISO and
// numeric forms from ls --time-style (GNU coreutils 9.1), busybox 1.36 ls
// --full-time ("%Y-%m-%d %H:%M:%S %z", its own column widths) and BSD ls -T
// ("%b %e %H:%M:%S %Y").
TEST(UnixReader, NumericAndIsoDates) {
    const std::string file = "-rw-r--r-- 1 root root    0 ";
    const Entry cases[] = {
        {file + "2003-01-03 10:20 old01", "old01", "01/03/2003", "10:20", 0, 0},
        {file + "2003-01-03 10:20:00.000000000 +0000 old01", "old01", "01/03/2003", "10:20", 0, 0},
        {file + "2003-01-03  old01", "old01", "01/03/2003", "  :  ", 0, 0},
        // The padding of a date without a time is one blank; a name keeps
        // the blanks beyond it.
        {file + "2003-01-03    lead", "  lead", "01/03/2003", "  :  ", 0, 0},
        {file + "2003-01-03 10:20  lead", " lead", "01/03/2003", "10:20", 0, 0},
        {"-rw-r--r--    1 root     root          1234 2023-04-05 06:15:12 +0000 notes.txt", "notes.txt", "04/05/2023",
         "06:15", 0, 1234},
        {"-rw-r--r--  1 root  wheel  1234 Mar  3 10:20:30 2003 notes.txt", "notes.txt", "03/03/2003", "10:20", 0, 1234},
        // The edges of the calendar and the clock.
        {file + "2004-02-29 23:59 leap", "leap", "02/29/2004", "23:59", 0, 0},
        {file + "Feb 29  2004 leap", "leap", "02/29/2004", "  :  ", 0, 0},
        {file + "Dec 31 00:00 eve", "eve", "12/31/2025", "00:00", 0, 0},
        {file + "2003-01-03 10:20:60 +0100 leapsecond", "leapsecond", "01/03/2003", "10:20", 0, 0},
    };
    for (const Entry& e : cases) expect_unix_entry(e);
}

// A mode field is the type and nine places, each with the letters ls puts
// there: set-id and sticky bits ("-rwSr-Sr-T" from chmod 7644, /tmp's
// "drwxrwxrwt"), Solaris's mandatory locking 'l', GNU ls's '+' for an ACL and
// '.' for a security context, macOS's '@' for extended attributes. NetWare
// FTP servers write the type alone and the trustee rights in brackets.
TEST(UnixReader, ModeFields) {
    const std::string rest = " 1 root root 7 Dec 15 16:29 f";
    const Entry entries[] = {
        {"-rwsr-xr-x  1 root root 67736 Dec 15 16:29 passwd", "passwd", "12/15/2026", "16:29", 0, 67736},
        {"drwxrwxrwt 42 root root 12288 Dec 25 18:16 tmp", "tmp", "12/25/2026", "18:16", 1, 0},
        {"-rwSr-Sr-T" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"-rw-r-lr--" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"-rw-r--r--+" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"drwxr-xr-x." + rest, "f", "12/15/2026", "16:29", 1, 0},
        {"-rw-r--r--@" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"----------" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"prw-r--r--" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"srwxrwxrwx" + rest, "f", "12/15/2026", "16:29", 0, 7},
        {"d [RWCEAFMS] SUPERVISOR      512 Jan 01 12:00 SYSTEM", "SYSTEM", "01/01/2026", "12:00", 1, 0},
        {"- [R----F--] jdoe           1234 Mar  3  2003 report.txt", "report.txt", "03/03/2003", "  :  ", 0, 1234},
    };
    for (const Entry& e : entries) expect_unix_entry(e);

    const Refusal refused[] = {
        {"?rw-r--r--" + rest, LineVerdict::NOT_AN_ENTRY},   // no type ls knows
        {"xrw-r--r--" + rest, LineVerdict::NOT_AN_ENTRY},
        {"-wr-r--r--" + rest, LineVerdict::NOT_AN_ENTRY},   // write in read's place
        {"-rwlr--r--" + rest, LineVerdict::NOT_AN_ENTRY},   // locking is the group's
        {"-rw-r--r-t-" + rest, LineVerdict::NOT_AN_ENTRY},  // sticky is the others'
        {"-rw-r--r--x" + rest, LineVerdict::NOT_AN_ENTRY},  // no such mark
        {"-rw-r--r-" + rest, LineVerdict::NOT_AN_ENTRY},    // a place short
        {"-rw-r--r--r" + rest, LineVerdict::NOT_AN_ENTRY},  // a place over
        {"-rw-r--r--1 root root 7 Dec 15 16:29 f", LineVerdict::NOT_AN_ENTRY},
        {"d [RWCEAFMX] SUPERVISOR 512 Jan 01 12:00 SYSTEM", LineVerdict::NOT_AN_ENTRY},
        {"l [RWCEAFMS] SUPERVISOR 512 Jan 01 12:00 SYSTEM", LineVerdict::NOT_AN_ENTRY},
        {"d [RWCEAFM] SUPERVISOR 512 Jan 01 12:00 SYSTEM", LineVerdict::NOT_AN_ENTRY},
    };
    for (const Refusal& r : refused) expect_unix_refused(r);
}

// Devices as ls -l shows /dev here (GNU coreutils 9.1) and as busybox writes
// them ("%4u, %3u"); a size that filled its column and ran into the group
// name, read only where the line is a column short for it.
TEST(UnixReader, DevicesAndSizesRunIntoTheGroup) {
    const Entry entries[] = {
        {"crw-rw-rw- 1 root root 1, 3 Dec 25 13:59 null", "null", "12/25/2026", "13:59", 0, 0},
        {"brw------- 1 root root   7,   0 Dec 25 13:59 loop0", "loop0", "12/25/2026", "13:59", 0, 0},
        {"crw-rw-rw-    1 root     root        1,   3 Dec 25 13:59 null", "null", "12/25/2026", "13:59", 0, 0},
        {"-rw-r--r--   1 owner  group1234567 Jan 22 08:15 name", "name", "01/22/2026", "08:15", 0, 1234567},
    };
    for (const Entry& e : entries) expect_unix_entry(e);

    const Refusal refused[] = {
        // A group column of its own already: the token is no size.
        {"-rw-r--r--   1 owner  group  grp1234567 Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 owner  1234567group Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 owner  ftp_users1234 Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        // No link count: the run-together token might be anything.
        {"-rw-r--r--   owner  group1234567 Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 owner  group 12k4 Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 owner  group 1.5K Jan 22 08:15 name", LineVerdict::NOT_AN_ENTRY},
        {"crw-rw-rw- 1 root root 1,x Dec 25 13:59 null", LineVerdict::NOT_AN_ENTRY},
        {"crw-rw-rw- 1 root root , Dec 25 13:59 null", LineVerdict::NOT_AN_ENTRY},
    };
    for (const Refusal& r : refused) expect_unix_refused(r);
}

// A field of a date's shape that no calendar or clock has gives no entry, and
// the search ends there: a date-like name after it must not pass for the
// entry's date. So do lines whose name cannot be told from a link's.
TEST(UnixReader, FieldsThatDoNotParseGiveNoEntry) {
    const std::string file = "-rw-r--r-- 1 ftp ftp 12 ";
    const char* const lines[] = {
        "Jun 25 30:10 hour", "Jun 25 24:00 hour", "Jun 25 10:60 minute", "Jun 25 1:5 clock",
        "Jan 32 1997 backup 5 Feb 10  2000 old", "Feb 29  2003 notleap", "Apr 31  2003 april", "Jan 12  997 year",
        "Jan 12 10000 year", "2003-13-01 10:20 month", "2003-00-10 10:20 month", "2003-02-30 day",
        "2003-01-03 25:00 hour", "2003-01-03 10:20:61.0 +0000 second", "12-32 10:20 day", "13月  3 10:20 month",
        " 6月 32日 10:20 day", "32. Jan 2003  day", "25.13. 18:07 month", "2003 jan   32 day",
        "2003年13月 3日 month", "Mar  3  1996 a -> b -> c",
    };
    for (const char* rest : lines) expect_unix_refused({file + rest, LineVerdict::NOT_AN_ENTRY});
    // One arrow may be part of a file's name; a link's first arrow ends its.
    expect_unix_entry({file + "Mar  3  1996 a -> b", "a -> b", "03/03/1996", "  :  ", 0, 12});
    auto link = vtest::expect_entry(unix_reader(),
                                    {"lrwxrwxrwx 1 ftp ftp 12 Mar  3  1996 a -> b -> c", "a", "03/03/1996", "  :  ", 0, 12});
    EXPECT_STREQ(link->name + link->target_at, "b -> c");
}

// ls's first line under -l, in every language of GNU coreutils 9.1's
// catalogues (here the Latin-1 Hungarian too) and with -h: the listing's
// own, no entry lost.
TEST(UnixReader, TotalsAreTheListingsOwnLine) {
    const Refusal cases[] = {
        {"total 1234", LineVerdict::HEADER},
        {"Total 12", LineVerdict::HEADER},
        {"total 8.0K", LineVerdict::HEADER},
        {"insgesamt 4", LineVerdict::HEADER},
        {"összesen 4", LineVerdict::HEADER},
        {"\xf6sszesen 4", LineVerdict::HEADER},
        {"yhteensä 4", LineVerdict::HEADER},
        {"合計 4", LineVerdict::HEADER},
        {"总计 4", LineVerdict::HEADER},
        {"總用量 4", LineVerdict::HEADER},
        {"합계 4", LineVerdict::HEADER},
        {"итого 4", LineVerdict::HEADER},
        {"total", LineVerdict::NOT_AN_ENTRY},
        {"total 12 more", LineVerdict::NOT_AN_ENTRY},
        {"totals 12", LineVerdict::NOT_AN_ENTRY},
        {"total 12x", LineVerdict::NOT_AN_ENTRY},
        {"total K", LineVerdict::NOT_AN_ENTRY},
    };
    for (const Refusal& r : cases) expect_unix_refused(r);
}

// The fixed-column reader takes each field from its place and checks it
// there: a time, year or day that does not parse is BAD_DATE, a line without
// a mode at its start or a number in the size columns is left to the others.
TEST(FixedReader, FieldsThatDoNotParseGiveNoEntry) {
    const std::string good = "-rw-r--r--   1 ftp       ftp            12345 Jun 25 10:30 x";
    auto with = [&good](size_t at, const std::string& text) { return std::string(good).replace(at, text.size(), text); };
    const Refusal cases[] = {
        {with(53, "30:30"), LineVerdict::BAD_DATE},
        {with(53, "10:6x"), LineVerdict::BAD_DATE},
        {with(53, " 19x6"), LineVerdict::BAD_DATE},
        {with(50, "  "), LineVerdict::BAD_DATE},
        {with(50, "00"), LineVerdict::BAD_DATE},
        {with(46, "Feb 30  2003"), LineVerdict::BAD_DATE},
        {with(0, "?"), LineVerdict::NOT_AN_ENTRY},
        {with(40, "12k45"), LineVerdict::NOT_AN_ENTRY},
    };
    const vtest::LineReader fixed = [](std::string_view line, DirNode* entry) {
        return parse_fixed_line(line, MARCH_10_2003, entry);
    };
    for (const Refusal& r : cases) vtest::expect_refused(fixed, r.line, r.verdict);
    vtest::expect_entry(fixed, {with(46, "Feb 29  2004"), "x", "02/29/2004", "  :  ", 0, 12345});
    vtest::expect_entry(fixed, {with(53, " 9:05"), "x", "06/25/2002", " 9:05", 0, 12345});
}

// ------------------------------------------------ the caller

// What CF_next_entry reads: the queue, the path, the server type.
struct NextEntryTest : ::testing::Test {
    std::unique_ptr<CfSession> session = std::make_unique<CfSession>();
    LineQueue queue{};
    char path[SESSION_PATH_SIZE] = "/dir";
    vtest::TempDir dir;
    std::string trace = dir.file("parser.dbg");

    void SetUp() override {
        session->Queue = queue_init(&queue);
        session->ListPath = path;
        session->OperatingSystem = OS_UNIX;
        MaxEntries = 0;
        trace_configure(0, trace.c_str(), 1 << 24);
    }
    void TearDown() override {
        queue_clear(&queue);
        trace_configure(0, "", 0);
    }
    void put(const std::string& line) { ASSERT_TRUE(queue_put(&queue, line.data(), static_cast<uint16_t>(line.size()))); }
};

TEST_F(NextEntryTest, NameLongerThanTheEntryHoldsIsCountedAndTracedCut) {
    trace_configure(TRACE_GENERAL, trace.c_str(), 1 << 24);
    const std::string prefix = "-rw-r--r--   1 ftp      ftp            10 Mar  3  1996 ";
    put(prefix + std::string(1024, 'm') + "Z");
    put(prefix + "after");

    DirNode* entry = CF_next_entry(session.get());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "after");
    EXPECT_EQ(session->LongNames, 1u) << "a name left out is counted, so its directory is recorded";
    std::string log = vtest::read_file(trace);
    size_t at = log.find("    Name too long: mmmm");
    ASSERT_NE(at, std::string::npos);
    std::string traced = log.substr(at, log.find("\r\n", at) - at);
    EXPECT_EQ(traced.find('Z'), std::string::npos);  // cut for the trace
    EXPECT_EQ(traced.size(), 4u + 255u);
    EXPECT_LT(at, log.find("Item: after")) << "traced in the order of the lines";
}

TEST_F(NextEntryTest, EachEntryIsTracedWithTheControlSocket) {
    session->ControlSocket = 0x1a;

    trace_configure(TRACE_PROTOCOL, trace.c_str(), 1 << 24);
    put("-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 quiet");
    ASSERT_NE(CF_next_entry(session.get()), nullptr);
    EXPECT_FALSE(vtest::file_exists(trace));

    trace_configure(TRACE_GENERAL, trace.c_str(), 1 << 24);
    put("total 12");
    put("-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 loud");
    ASSERT_NE(CF_next_entry(session.get()), nullptr);
    EXPECT_EQ(CF_next_entry(session.get()), nullptr);
    std::string log = vtest::read_file(trace);
    EXPECT_NE(log.find("    [001a] Item: loud\r\n"), std::string::npos);
    EXPECT_EQ(log.find("quiet"), std::string::npos);
    EXPECT_EQ(log.find("total"), std::string::npos);
}

// The session takes today's date itself: a listing read on a session nobody
// set a date in still dates its time-of-day entries around this year.
TEST_F(NextEntryTest, TimeOfDayEntryIsDatedByTheClock) {
    put("-rw-r--r-- 1 ftp ftp 12 Jan  1 00:00 new-year");
    DirNode* entry = CF_next_entry(session.get());
    ASSERT_NE(entry, nullptr);
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    int year = std::atoi(entry->date_text + 6);
    EXPECT_EQ(std::strlen(entry->date_text), 10u) << entry->date_text;
    EXPECT_TRUE(year == local.tm_year + 1900 || year == local.tm_year + 1901) << entry->date_text;
}

}  // namespace
