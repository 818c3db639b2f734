// The DOS/IIS listing reader on lines alone: the entries real Windows servers
// send, the names it keeps byte for byte, and the lines it refuses, with why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"

namespace {

using Entry = vtest::ExpectedEntry;

void expect_entry(const Entry& e) {
    const auto entry = vtest::expect_entry(parse_dos_line, e);
    EXPECT_EQ(entry->flags, 0) << e.line;
    EXPECT_EQ(entry->parent, nullptr) << e.line;
}

TEST(DosListing, EntriesFromWindowsServers) {
    const Entry cases[] = {
        // IIS in its default MS-DOS style (the lines of Microsoft's FTP
        // directory browsing documentation): the size ends in column 37 and
        // the name starts in column 39, "<DIR>" padded to the same place.
        {"04-09-08  11:50AM       <DIR>          aspnet_client", "aspnet_client", "04/09/2008", "11:50", 1, 0},
        {"04-09-08  11:51AM                  689 iisstart.htm", "iisstart.htm", "04/09/2008", "11:51", 0, 689},
        {"04-09-08  11:51AM               184946 welcome.png", "welcome.png", "04/09/2008", "11:51", 0, 184946},
        // IIS with four-digit years (FtpDirBrowseShowLongDate): two columns on.
        {"04-09-2008  11:50AM       <DIR>          aspnet_client", "aspnet_client", "04/09/2008", "11:50", 1, 0},
        {"04-06-1999  08:51PM                  124 old.txt", "old.txt", "04/06/1999", "20:51", 0, 124},
        // The 12-hour clock at its edges: 12 AM is midnight, 12 PM noon.
        {"12-31-99  12:00AM           5000000000 midnight.iso", "midnight.iso", "12/31/1999", "00:00", 0, 5000000000ULL},
        {"01-01-00  12:15PM                    0 noon.txt", "noon.txt", "01/01/2000", "12:15", 0, 0},
        {"01-01-00  11:59pm                    1 lower", "lower", "01/01/2000", "23:59", 0, 1},
        // Two-digit years: 69 is the last of the 2000s, 70 the first of the 1900s.
        {"12-31-69  01:00AM                    1 a", "a", "12/31/2069", "01:00", 0, 1},
        {"02-29-68  01:00AM                    1 leap", "leap", "02/29/2068", "01:00", 0, 1},
        {"01-01-70  01:00AM                    1 b", "b", "01/01/1970", "01:00", 0, 1},
        // Servers with a 24-hour clock and ISO dates (FileZilla's listing
        // tests carry both kinds), and sizes with thousands separators.
        {"2002-09-02  18:48       <DIR>          dir two", "dir two", "09/02/2002", "18:48", 1, 0},
        {"2002-09-02  19:06                9,730 file two", "file two", "09/02/2002", "19:06", 0, 9730},
        {"2014-03-07  17:52           1,234,567 notes.txt", "notes.txt", "03/07/2014", "17:52", 0, 1234567},
        {"05-27-11  09:31            1.234.567 dotted", "dotted", "05/27/2011", "09:31", 0, 1234567},
        {"05-27-11  00:05       <DIR>          3", "3", "05/27/2011", "00:05", 1, 0},
        // Compact servers (wodFTPServer's Windows format): single blanks.
        {"04-05-02 02:18PM 462848 test1.dll", "test1.dll", "04/05/2002", "14:18", 0, 462848},
        {"06-29-01 05:38PM <DIR> test4", "test4", "06/29/2001", "17:38", 1, 0},
        {"06-29-01 5:38PM <dir> one digit hour", "one digit hour", "06/29/2001", "17:38", 1, 0},
        // Sizes of 64 bits exactly.
        {"01-01-00  01:00AM 18446744073709551615 max", "max", "01/01/2000", "01:00", 0, UINT64_MAX},
        {"01-01-00  01:00AM 18,446,744,073,709,551,615 max", "max", "01/01/2000", "01:00", 0, UINT64_MAX},
    };
    for (const Entry& e : cases) expect_entry(e);
}

// Past the one blank after a size, and past the padding IIS puts after
// "<DIR>", blanks are the name's own; so are blanks inside and at the end.
TEST(DosListing, NamesKeepTheirBytes) {
    const Entry cases[] = {
        {"04-09-08  11:51AM                    7  one leading", " one leading", "04/09/2008", "11:51", 0, 7},
        {"04-09-08  11:51AM       <DIR>            two leading", "  two leading", "04/09/2008", "11:51", 1, 0},
        {"04-09-08  11:51AM       <DIR>          trailing  ", "trailing  ", "04/09/2008", "11:51", 1, 0},
        {"04-09-08  11:51AM                    7 04-09-08  11:51AM   7 x", "04-09-08  11:51AM   7 x", "04/09/2008",
         "11:51", 0, 7},
        {"04-09-08  11:51AM                    3 caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt",
         "04/09/2008", "11:51", 0, 3},
        {"04-09-08  11:51AM                    3 <DIR>", "<DIR>", "04/09/2008", "11:51", 0, 3},
        {"04-09-08  11:51AM                    3 ...", "...", "04/09/2008", "11:51", 0, 3},
    };
    for (const Entry& e : cases) expect_entry(e);
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(DosListing, LinesThatAreNoEntriesSayWhy) {
    const std::string dir = "04-09-08  11:50AM       <DIR>          ";
    const std::string file = "04-09-08  11:50AM                   10 ";
    const Refusal cases[] = {
        // What else a Windows listing or a reply may hold.
        {"", LineVerdict::NOT_AN_ENTRY},
        {" Volume in drive C has no label.", LineVerdict::NOT_AN_ENTRY},
        {"               3 File(s)          1,234 bytes", LineVerdict::NOT_AN_ENTRY},
        {"226 Transfer complete.", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM", LineVerdict::NOT_AN_ENTRY},
        // cmd's own dir output puts a blank before PM and is another layout.
        {"03/07/2014  05:52 PM    <DIR>          name", LineVerdict::NOT_AN_ENTRY},
        // Fields of the wrong shape.
        {"4-09-08  11:50AM                   10 shortmonth", LineVerdict::NOT_AN_ENTRY},
        {"04-09-008  11:50AM                   10 threedigityear", LineVerdict::NOT_AN_ENTRY},
        {"04/09/08  11:50AM                   10 slashes", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11.50AM                   10 dottime", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:5AM                   10 shortminute", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50XM                   10 noampm", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50A                   10 halfampm", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  111:50AM                   10 longhour", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                 12k4 badsize", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                 -10 negative", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                1234,567 badgroup", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                1,23 shortgroup", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                1,234.567 mixed", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                1,234, trailingcomma", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM                ,234 leadingcomma", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM 18446744073709551616 over", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM       <DIRECTORY>    long", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM       <JUNCTION>     junction", LineVerdict::NOT_AN_ENTRY},
        // The right shape, values no calendar or clock has.
        {"13-09-08  11:50AM                   10 month13", LineVerdict::BAD_DATE},
        {"00-09-08  11:50AM                   10 month0", LineVerdict::BAD_DATE},
        {"04-31-08  11:50AM                   10 april31", LineVerdict::BAD_DATE},
        {"02-29-01  11:50AM                   10 notleap", LineVerdict::BAD_DATE},
        {"02-29-1900  11:50AM                   10 centurynotleap", LineVerdict::BAD_DATE},
        {"04-00-08  11:50AM                   10 day0", LineVerdict::BAD_DATE},
        {"04-09-08  13:50PM                   10 hour13pm", LineVerdict::BAD_DATE},
        {"04-09-08  30:50                   10 hour30", LineVerdict::BAD_DATE},
        {"04-09-08  24:00                   10 hour24", LineVerdict::BAD_DATE},
        {"04-09-08  11:60AM                   10 minute60", LineVerdict::BAD_DATE},
        {"2008-13-09  11:50                   10 isomonth13", LineVerdict::BAD_DATE},
        // Names that are none.
        {dir, LineVerdict::NO_NAME},
        {dir + "   ", LineVerdict::NO_NAME},
        {file, LineVerdict::NO_NAME},
        {"04-09-08  11:50AM                   10", LineVerdict::NO_NAME},
        {dir + ".", LineVerdict::DOT_NAME},
        {dir + "..", LineVerdict::DOT_NAME},
        {file + std::string(1025, 'n'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_dos_line, r.line, r.verdict);
}

// A name of exactly the most an entry holds is kept; the view's end is the
// line's end, so nothing past it is read as part of the name.
TEST(DosListing, NameUpToTheLimitAndNoByteBeyondTheView) {
    const std::string prefix = "04-09-08  11:50AM                   10 ";
    auto entry = std::make_unique<DirNode>();
    const std::string longest = prefix + std::string(NODE_NAME_MAX, 'n');
    ASSERT_EQ(parse_dos_line(longest, entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_EQ(std::strlen(entry->name), NODE_NAME_MAX);

    const std::string padded = prefix + "name.txt and more";
    ParsedLine parsed = parse_dos_line(std::string_view(padded).substr(0, prefix.size() + 8), entry.get());
    ASSERT_EQ(parsed.verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "name.txt");
}

}  // namespace
