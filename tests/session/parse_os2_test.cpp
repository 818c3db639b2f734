// The OS/2 listing reader on lines alone and through the dispatch: the
// entries real OS/2 servers send, the years they print, the names it keeps
// byte for byte, and the lines it refuses, with why.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"

namespace {

using Entry = vtest::ExpectedEntry;

const Entry SERVER_LINES[] = {
    // The lines this reader was asked to read, from OS/2 servers.
    {"     0           DIR   05-12-97   16:44  PSFONTS", "PSFONTS", "05/12/1997", "16:44", 1, 0},
    {"  36611      A    04-23-103  10:57  OS2KRNL", "OS2KRNL", "04/23/2003", "10:57", 0, 36611},
    {"1123      A          07-14-99   12:37  OS2LDR", "OS2LDR", "07/14/1999", "12:37", 0, 1123},
    // The OS/2 lines quoted in lftp's listing parser (ParseFtpLongList_OS2).
    {"                 0          DIR  06-27-96  11:57  PROTOCOL", "PROTOCOL", "06/27/1996", "11:57", 1, 0},
    {"               169               11-29-94  09:20  SYSLEVEL.MPT", "SYSLEVEL.MPT", "11/29/1994", "09:20", 0, 169},
    // FileZilla's listing parser tests: servers that print years since 1900,
    // a directory beside its archive bit, and names with blanks. A
    // directory's size is none, whatever the column says.
    {"    0 DIR       02-11-103  16:15  26-os2 dir", "26-os2 dir", "02/11/2003", "16:15", 1, 0},
    {" 1123 DIR  A    10-05-100  23:38  27-os2 dir", "27-os2 dir", "10/05/2000", "23:38", 1, 0},
    {" 1123      A    07-14-99   12:37  25-os2 file", "25-os2 file", "07/14/1999", "12:37", 0, 1123},
};

TEST(Os2Listing, EntriesFromOs2Servers) {
    for (const Entry& e : SERVER_LINES) {
        const auto entry = vtest::expect_entry(parse_os2_line, e);
        EXPECT_EQ(entry->flags, 0) << e.line;
    }
}

// Offered to every reader in turn, as a listing of a server of unknown type
// is, these lines are still this reader's: none tried before it takes them.
TEST(Os2Listing, TheDispatchLeavesItsLinesToIt) {
    const ListingDate today = listing_date_of(2024, 6, 15);
    const auto dispatch = [&](std::string_view line, DirNode* e) { return parse_listing_line(line, 0, today, e); };
    for (const Entry& e : SERVER_LINES) vtest::expect_entry(dispatch, e);
}

// Two-digit years below 70 are in the 2000s, as the DOS reader takes them;
// three digits count from 1900. Attribute letters in any order and number.
TEST(Os2Listing, YearsAttributesAndNames) {
    const Entry cases[] = {
        {"     0  A  12-31-69  23:59  a", "a", "12/31/2069", "23:59", 0, 0},
        {"     0  A  01-01-70  00:00  b", "b", "01/01/1970", "00:00", 0, 0},
        {"     0  A  02-29-100  00:00  leap2000", "leap2000", "02/29/2000", "00:00", 0, 0},
        {"     0  A  12-31-199  00:00  last", "last", "12/31/2099", "00:00", 0, 0},
        {"     7  R  H  S  A  01-01-99  01:00  all bits", "all bits", "01/01/1999", "01:00", 0, 7},
        {"     7  AR  01-01-99  01:00  joined", "joined", "01/01/1999", "01:00", 0, 7},
        {"     0  DIR  RH  01-01-99  01:00  hidden dir", "hidden dir", "01/01/1999", "01:00", 1, 0},
        {"18446744073709551615  01-01-99  01:00  max", "max", "01/01/1999", "01:00", 0, UINT64_MAX},
        // The name starts past the blanks after the time and keeps its own.
        {"     3  A  01-01-99  01:00  trailing  ", "trailing  ", "01/01/1999", "01:00", 0, 3},
        {"     3  A  01-01-99  01:00  01-01-99  01:00  x", "01-01-99  01:00  x", "01/01/1999", "01:00", 0, 3},
        {"     3  A  01-01-99  01:00  caf\xc3\xa9", "caf\xc3\xa9", "01/01/1999", "01:00", 0, 3},
        {"     3  A  01-01-99  01:00  ...", "...", "01/01/1999", "01:00", 0, 3},
    };
    for (const Entry& e : cases) vtest::expect_entry(parse_os2_line, e);
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(Os2Listing, LinesThatAreNoEntriesSayWhy) {
    const std::string file = "  36611      A    04-23-103  10:57  ";
    const Refusal cases[] = {
        // Other formats' lines, and what else a reply may hold.
        {"", LineVerdict::NOT_AN_ENTRY},
        {"226 Transfer complete.", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        {"06-25-02  10:30AM       <DIR>          docs", LineVerdict::NOT_AN_ENTRY},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", LineVerdict::NOT_AN_ENTRY},
        {"type=file;size=1024;modify=20230405061512;perm=r; notes.txt", LineVerdict::NOT_AN_ENTRY},
        {"NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  MVS.FILE", LineVerdict::NOT_AN_ENTRY},
        {"123456 3390   2003/05/21  1  200  FB      80  8053  PS  MVS.FILE", LineVerdict::NOT_AN_ENTRY},
        {"                 77824 02/23/00 15:09:55 *DIR       QOpenSys/", LineVerdict::NOT_AN_ENTRY},
        {"0100644   500  101   12345    123456789       unix-numerical file", LineVerdict::NOT_AN_ENTRY},
        // Fields of the wrong shape.
        {"  12k4      A    04-23-103  10:57  badsize", LineVerdict::NOT_AN_ENTRY},
        {"  -1      A    04-23-103  10:57  negative", LineVerdict::NOT_AN_ENTRY},
        {"18446744073709551616  01-01-99  01:00  over", LineVerdict::NOT_AN_ENTRY},
        {"     0 DIR DIR 05-12-97   16:44  twice", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  A  A  A  A  A  05-12-97  16:44  many", LineVerdict::NOT_AN_ENTRY},
        {"     0  AA  05-12-97  16:44  samebit", LineVerdict::NOT_AN_ENTRY},
        {"     0  X  05-12-97  16:44  unknownbit", LineVerdict::NOT_AN_ENTRY},
        {"     0  dir  05-12-97  16:44  lowercase", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05/12/97  16:44  slashes", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  5-12-97  16:44  shortmonth", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-1997  16:44  fourdigityear", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-9  16:44  onedigityear", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-97  16.44  dottime", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-97  4:44  shorthour", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-97  16:44:00  seconds", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-97  04:44PM  twelvehour", LineVerdict::NOT_AN_ENTRY},
        {"     0  A  05-12-97", LineVerdict::NOT_AN_ENTRY},
        // The right shape, values no calendar or clock has, or a three-digit
        // year no server that counts from 1900 prints.
        {"     0  A  13-12-97  16:44  month13", LineVerdict::BAD_DATE},
        {"     0  A  00-12-97  16:44  month0", LineVerdict::BAD_DATE},
        {"     0  A  04-31-97  16:44  april31", LineVerdict::BAD_DATE},
        {"     0  A  02-29-99  16:44  notleap", LineVerdict::BAD_DATE},
        {"     0  A  05-12-099  16:44  leadingzero", LineVerdict::BAD_DATE},
        {"     0  A  05-12-200  16:44  year2100", LineVerdict::BAD_DATE},
        {"     0  A  05-12-97  24:00  hour24", LineVerdict::BAD_DATE},
        {"     0  A  05-12-97  16:60  minute60", LineVerdict::BAD_DATE},
        // Names that are none.
        {file, LineVerdict::NO_NAME},
        {file + "   ", LineVerdict::NO_NAME},
        {"  36611      A    04-23-103  10:57", LineVerdict::NO_NAME},
        {file + ".", LineVerdict::DOT_NAME},
        {file + "..", LineVerdict::DOT_NAME},
        {file + std::string(NODE_NAME_MAX + 1, 'n'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_os2_line, r.line, r.verdict);
}

}  // namespace
