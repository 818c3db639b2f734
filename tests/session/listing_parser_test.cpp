// The listing-line parser on lines alone: which lines are entries and why the
// others are not, the name, date, time, directory flag and size an entry
// gives, the year of entries shown with a time of day, and the fixed-column
// layout. Then its caller, which traces and counts what the parser found.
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
        {"total 1234", LineVerdict::NOT_AN_ENTRY},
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
// so that the reports show it as one and the walk never enters it.
TEST(ListingParser, LinksAreEntriesNamedWithoutTheirTarget) {
    struct Case {
        std::string line;
        uint8_t server_type;
        ParsedLine expected;
    };
    const std::string fixed = "lrwxrwxrwx   1 ftp       ftp               11 Mar  3  1996 ";
    const Case cases[] = {
        {"lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 link -> readme.txt", OS_UNIX, {LineVerdict::ENTRY, "link"}},
        {"Lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 LINK", OS_UNIX, {LineVerdict::ENTRY, "LINK"}},
        {" lrwxrwxrwx  1 ftp      ftp            11 Mar  3  1996 indented -> x", OS_UNIX, {LineVerdict::ENTRY, "indented"}},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 my link -> a -> b", OS_UNIX, {LineVerdict::ENTRY, "my link"}},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 dangling -> /no/such", OS_UNIX, {LineVerdict::ENTRY, "dangling"}},
        {fixed + "link -> docs", OS_WINDOWS_NT, {LineVerdict::ENTRY, "link"}},
        // The name is judged without the target, so a long target is fine.
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 short -> " + std::string(1100, 't'), OS_UNIX, {LineVerdict::ENTRY, "short"}},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 " + std::string(1025, 'l') + " -> x", OS_UNIX,
         {LineVerdict::NAME_TOO_LONG, std::string_view{}}},
        {"lrwxrwxrwx 1 ftp ftp 11 Mar  3  1996 .. -> /", OS_UNIX, {LineVerdict::DOT_NAME, ".."}},
        // Found by fuzzing: nothing before the arrow.
        {"l  7 Jan  1  2000  ->  y", OS_UNIX, {LineVerdict::NO_NAME, std::string_view{}}},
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
    };
    for (const Entry& e : cases) expect_entry(e, OS_WINDOWS_NT);

    const std::string head = "-rw-r--r--   1 ftp       ftp              512 ";
    const Refusal rejected[] = {
        // The same entry as received from a server with other widths.
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::BAD_DATE},
        {"drwxr-xr-x   2 ftp       ftp              512 Jun 25 10:30 ..", LineVerdict::DOT_NAME},
        {"drwxr-xr-x   2 ftp       ftp              512 Jun 25 10:30 .", LineVerdict::DOT_NAME},
        {head + "Jun -1 10:30 minus", LineVerdict::BAD_DATE},
        {head + "Jun +1 10:30 plus", LineVerdict::BAD_DATE},
        {head + "Xyz 25 10:30 nomonth", LineVerdict::BAD_DATE},
        // Ends where the name would begin: the Unix reader, asked next,
        // finds the date and no name after it.
        {head + "Jun 25 10:30 ", LineVerdict::NO_NAME},
        {"total 1234", LineVerdict::NOT_AN_ENTRY},
        {head + "Jun 25 10:30 " + std::string(1025, 'w'), LineVerdict::NAME_TOO_LONG},
        // The name is judged before the date, so a long one is counted even
        // where the date is no date.
        {head + "Xyz 25 10:30 " + std::string(1025, 'w'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : rejected) expect_refused(r, OS_WINDOWS_NT);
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
