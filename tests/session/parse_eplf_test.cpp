// The EPLF listing reader on lines alone: facts read and passed over, the
// UTC date and time of m, names byte for byte, and the lines it refuses.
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

// A row without a name means all that follows the TAB.
using Entry = vtest::ExpectedEntry;

TEST(EplfListing, EntriesAndTheirFacts) {
    const Entry cases[] = {
        // The examples of the format's description (cr.yp.to/ftp/list/eplf.html).
        {"+i8388621.29609,m824255902,/,\tdev", "dev", "02/13/1996", "23:58", 1, 0},
        {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", "RFCEPLF", "08/13/1996", "17:19", 0, 10376},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", "djb.html", "03/01/1996", "22:15", 0, 280},
        // Facts in any order, the last one's comma left out, unknown facts
        // (permissions, a server's own) passed over, a file with no size.
        {"+s280,r,m825718503\tunordered", "unordered", "03/01/1996", "22:15", 0, 280},
        {"+m825718503,up644,xfuture=1,r,\tperm", "perm", "03/01/1996", "22:15", 0, 0},
        {"+r,,m825718503,,\tempty facts", "empty facts", "03/01/1996", "22:15", 0, 0},
        // Both enterable and retrievable: the walk enters it.
        {"+/,r,s99,m825718503,\tboth", "both", "03/01/1996", "22:15", 1, 0},
        // UTC at the calendar's edges: the epoch, leap days, 2038, 9999.
        {"+r,m0,\tepoch", "epoch", "01/01/1970", "00:00", 0, 0},
        {"+r,m951782400,\tleap2000", "leap2000", "02/29/2000", "00:00", 0, 0},
        {"+r,m951868799,\tleap2000end", "leap2000end", "02/29/2000", "23:59", 0, 0},
        {"+r,m1078012800,\tleap2004", "leap2004", "02/29/2004", "00:00", 0, 0},
        {"+r,m2147483648,\tpast32bits", "past32bits", "01/19/2038", "03:14", 0, 0},
        {"+r,m4102444800,\tcentury", "century", "01/01/2100", "00:00", 0, 0},
        {"+r,m253402300799,\tlast", "last", "12/31/9999", "23:59", 0, 0},
        {"+r,s18446744073709551615,m0,\tmax", "max", "01/01/1970", "00:00", 0, UINT64_MAX},
        // Names as sent: blanks anywhere, a second TAB, UTF-8, a comma.
        {"+r,m0,\t  lead and trail  ", "  lead and trail  ", "01/01/1970", "00:00", 0, 0},
        {"+r,m0,\ttab\tinside", "tab\tinside", "01/01/1970", "00:00", 0, 0},
        {"+r,m0,\tcaf\xc3\xa9,\xe2\x82\xac", "caf\xc3\xa9,\xe2\x82\xac", "01/01/1970", "00:00", 0, 0},
        {"+r,m0,\t" + std::string(NODE_NAME_MAX, 'n'), nullptr, "01/01/1970", "00:00", 0, 0},
    };
    for (const Entry& e : cases) {
        const std::string name = e.name != nullptr ? e.name : e.line.substr(e.line.find('\t') + 1);
        const auto entry =
            vtest::expect_entry(parse_eplf_line, {e.line, name.c_str(), e.date, e.time, e.is_dir, e.size});
        EXPECT_EQ(entry->flags, 0) << e.line;
        EXPECT_EQ(entry->next, nullptr) << e.line;
    }
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(EplfListing, LinesThatAreNoEntriesSayWhy) {
    const Refusal cases[] = {
        // Not EPLF at all.
        {"", LineVerdict::NOT_AN_ENTRY},
        {"+", LineVerdict::NOT_AN_ENTRY},
        {"i8388621.48594,m825718503,r,s280,\tno plus", LineVerdict::NOT_AN_ENTRY},
        {"+i8388621.48594,m825718503,r,s280, no tab", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        // Neither to enter nor to retrieve, or "/" and "r" only as the start
        // of other facts.
        {"+i8388621.48594,m825718503,s280,\tneither", LineVerdict::NOT_AN_ENTRY},
        {"+m825718503,rw,/x,\tlookalikes", LineVerdict::NOT_AN_ENTRY},
        // A size that does not parse, or one given twice.
        {"+r,s12k4,m0,\tbadsize", LineVerdict::NOT_AN_ENTRY},
        {"+r,s,m0,\temptysize", LineVerdict::NOT_AN_ENTRY},
        {"+r,s-1,m0,\tnegative", LineVerdict::NOT_AN_ENTRY},
        {"+r,s18446744073709551616,m0,\tover", LineVerdict::NOT_AN_ENTRY},
        {"+r,s1,s2,m0,\ttwosizes", LineVerdict::NOT_AN_ENTRY},
        {"+r,m0,m1,\ttwotimes", LineVerdict::NOT_AN_ENTRY},
        // No time, or one that does not parse or has no four-digit year.
        {"+r,s1,\tnotime", LineVerdict::BAD_DATE},
        {"+r,m,\temptytime", LineVerdict::BAD_DATE},
        {"+r,m-1,\tbeforeepoch", LineVerdict::BAD_DATE},
        {"+r,m82571850x,\tjunk", LineVerdict::BAD_DATE},
        {"+r,m253402300800,\tyear10000", LineVerdict::BAD_DATE},
        {"+r,m99999999999999999999999,\tover", LineVerdict::BAD_DATE},
        // Names that are none.
        {"+r,m0,\t", LineVerdict::NO_NAME},
        {"+/,m0,\t.", LineVerdict::DOT_NAME},
        {"+/,m0,\t..", LineVerdict::DOT_NAME},
        {"+r,m0,\t" + std::string(NODE_NAME_MAX + 1, 'n'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_eplf_line, r.line, r.verdict);
}

// The view's end is the line's end: bytes past it are no part of the name.
TEST(EplfListing, ReadsNoByteBeyondTheView) {
    const std::string line = "+r,m0,\tname.txt and more";
    auto entry = std::make_unique<DirNode>();
    ASSERT_EQ(parse_eplf_line(std::string_view(line).substr(0, 15), entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "name.txt");
    // A cut before the TAB leaves no name's start at all.
    EXPECT_EQ(parse_eplf_line(std::string_view(line).substr(0, 6), entry.get()).verdict, LineVerdict::NOT_AN_ENTRY);
}

}  // namespace
