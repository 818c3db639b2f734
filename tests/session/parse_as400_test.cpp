// The OS/400 listing reader on lines alone and through the dispatch: the
// entries IBM i servers send in their own format, the job date formats and
// the system's year window, which object types are directories, names
// without their '/' and path, and the lines it refuses, with why.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"

namespace {

using Entry = vtest::ExpectedEntry;

const Entry SERVER_LINES[] = {
    // The lines this reader was asked to read. QDOC's date is the epoch as a
    // server west of Greenwich shows it, so "69" is 1969.
    {"QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", "QOpenSys", "02/23/2000", "15:09", 1, 0},
    {"QDOC          24576 12/31/69 20:00:00 *FLR       QDOC/", "QDOC", "12/31/1969", "20:00", 1, 0},
    {"QPGMR   135168 22.06.04 14:01:22 *FILE      AS400/CONFIG", "CONFIG", "06/22/2004", "14:01", 0, 135168},
    // IBM's description of the format (i5/OS Information Center, "LIST
    // subcommand information in iSeries format").
    {"BAILEYSE     5263360 06/11/97 12:27:39 *FILE     BPTFSAVF", "BPTFSAVF", "06/11/1997", "12:27", 0, 5263360},
    // FileZilla's listing parser tests: a name with a blank, a day-first
    // date, a date with dots.
    {"QSYS            77824 02/23/00 15:09:55 *DIR 44-ibm-as400 dir/", "44-ibm-as400 dir", "02/23/2000", "15:09", 1, 0},
    {"QSYS            77824 23/02/00 15:09:55 *FILE 45-ibm-as400-date file", "45-ibm-as400-date file", "02/23/2000",
     "15:09", 0, 77824},
    {"QPGMR           36864 18.09.06 14:21:26 *FILE      55-AS400.FILE", "55-AS400.FILE", "09/18/2006", "14:21", 0,
     36864},
};

TEST(As400Listing, EntriesFromIbmIServers) {
    for (const Entry& e : SERVER_LINES) {
        const auto entry = vtest::expect_entry(parse_as400_line, e);
        EXPECT_EQ(entry->flags, 0) << e.line;
    }
}

// Offered to every reader in turn, as a listing of a server of unknown type
// is, these lines are still this reader's: none tried before it takes them.
TEST(As400Listing, TheDispatchLeavesItsLinesToIt) {
    const ListingDate today = listing_date_of(2024, 6, 15);
    const auto dispatch = [&](std::string_view line, DirNode* e) { return parse_listing_line(line, 0, today, e); };
    for (const Entry& e : SERVER_LINES) vtest::expect_entry(dispatch, e);
}

// IBM's description: the owner is blank in anonymous sessions and the size
// for objects without one; the date and time take the server job's format
// and separators; two-digit years are in the system's window, 1940-2039.
TEST(As400Listing, FieldsTheServerLeavesOutOrFormatsItsWay) {
    const Entry cases[] = {
        {"                 77824 02/23/00 15:09:55 *DIR       QOpenSys/", "QOpenSys", "02/23/2000", "15:09", 1, 0},
        {"QSYS                   02/23/00 15:09:55 *LIB       QGPL.LIB/", "QGPL.LIB", "02/23/2000", "15:09", 1, 0},
        {"                       02/23/00 15:09:55 *STMF      bare", "bare", "02/23/2000", "15:09", 0, 0},
        {"QSYS  1 12/31/39 23:59:59 *STMF  y2039", "y2039", "12/31/2039", "23:59", 0, 1},
        {"QSYS  1 01/01/40 00:00:00 *STMF  y1940", "y1940", "01/01/1940", "00:00", 0, 1},
        {"QSYS  1 02-23-00 15:09:55 *STMF  dashes", "dashes", "02/23/2000", "15:09", 0, 1},
        {"QSYS  1 22.06.04 14.01.22 *STMF  dottedtime", "dottedtime", "06/22/2004", "14:01", 0, 1},
        {"QSYS  1 12.01.04 14:01:22 *STMF  dayfirst", "dayfirst", "01/12/2004", "14:01", 0, 1},
        {"Q_USER#$ 1 02/23/00 15:09:55 *STMF  profile", "profile", "02/23/2000", "15:09", 0, 1},
        {"QSYS 18446744073709551615 02/23/00 15:09:55 *STMF  max", "max", "02/23/2000", "15:09", 0, UINT64_MAX},
    };
    for (const Entry& e : cases) vtest::expect_entry(parse_as400_line, e);
}

// Directories are the types that hold objects by name, and what the server
// marks with '/'. A *FILE is a file (its members come without dates); the
// entry is the last part of a path, without its '/' or the padding past it.
TEST(As400Listing, TypesAndNames) {
    const std::string when = "QSYS  4096 02/23/00 15:09:55 ";
    const Entry cases[] = {
        {when + "*DIR       d", "d", "02/23/2000", "15:09", 1, 0},
        {when + "*DDIR      dd", "dd", "02/23/2000", "15:09", 1, 0},
        {when + "*LIB       QGPL", "QGPL", "02/23/2000", "15:09", 1, 0},
        {when + "*FLR       QDOC", "QDOC", "02/23/2000", "15:09", 1, 0},
        {when + "*FILE      QCLSRC", "QCLSRC", "02/23/2000", "15:09", 0, 4096},
        {when + "*FILE      QCLSRC.FILE/", "QCLSRC.FILE", "02/23/2000", "15:09", 1, 0},
        {when + "*STMF      notes.txt", "notes.txt", "02/23/2000", "15:09", 0, 4096},
        {when + "*DIR       padded/   ", "padded", "02/23/2000", "15:09", 1, 0},
        {when + "*DIR       QSYS.LIB/QGPL.LIB/", "QGPL.LIB", "02/23/2000", "15:09", 1, 0},
        {when + "*STMF      with  two blanks ", "with  two blanks ", "02/23/2000", "15:09", 0, 4096},
        {when + "*STMF      caf\xc3\xa9", "caf\xc3\xa9", "02/23/2000", "15:09", 0, 4096},
    };
    for (const Entry& e : cases) vtest::expect_entry(parse_as400_line, e);
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(As400Listing, LinesThatAreNoEntriesSayWhy) {
    const std::string dir = "QSYS            77824 02/23/00 15:09:55 *DIR       ";
    const Refusal cases[] = {
        // A member comes without size or date: the record needs a date.
        {"QSYS                    *MEM       QGPL/QCLSRC.FILE/ABC.MBR", LineVerdict::NOT_AN_ENTRY},
        {"                        *MEM       QGPL/QCLSRC.FILE/ABC.MBR", LineVerdict::NOT_AN_ENTRY},
        // Other formats' lines, and what else a reply may hold.
        {"", LineVerdict::NOT_AN_ENTRY},
        {"250 List completed.", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 *star", LineVerdict::NOT_AN_ENTRY},
        {"06-25-02  10:30AM       <DIR>          docs", LineVerdict::NOT_AN_ENTRY},
        {"06-25-02  10:30AM                  123 *star", LineVerdict::NOT_AN_ENTRY},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", LineVerdict::NOT_AN_ENTRY},
        {"type=file;size=1024;modify=20230405061512;perm=r; notes.txt", LineVerdict::NOT_AN_ENTRY},
        {"NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)", LineVerdict::NOT_AN_ENTRY},
        {"NRP004 3390   **NONE**    1   15  NONE     0     0  PO  MVS.DATASET", LineVerdict::NOT_AN_ENTRY},
        {"     0           DIR   05-12-97   16:44  PSFONTS", LineVerdict::NOT_AN_ENTRY},
        // Fields of the wrong shape.
        {"QSYS  77824 02/23/2000 15:09:55 *DIR  longyear/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 2/23/00 15:09:55 *DIR  shortmonth/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23-00 15:09:55 *DIR  mixed/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02:23:00 15:09:55 *DIR  colons/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09 *DIR  noseconds/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09.55 *DIR  mixedtime/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 *DIR  notime/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77,824 02/23/00 15:09:55 *DIR  separators/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  18446744073709551616 02/23/00 15:09:55 *STMF  over", LineVerdict::NOT_AN_ENTRY},
        {"qsys  77824 02/23/00 15:09:55 *DIR  lowerowner/", LineVerdict::NOT_AN_ENTRY},
        {"1QSYS  77824 02/23/00 15:09:55 *DIR  digitowner/", LineVerdict::NOT_AN_ENTRY},
        {"QSYSTEMUSER  77824 02/23/00 15:09:55 *DIR  longowner/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS QPGMR 77824 02/23/00 15:09:55 *DIR  twoowners/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09:55 *dir  lowertype/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09:55 *  baretype/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09:55 *DIRECTORYX  longtype/", LineVerdict::NOT_AN_ENTRY},
        {"QSYS  77824 02/23/00 15:09:55 DIR  notype/", LineVerdict::NOT_AN_ENTRY},
        // The right shape, values no calendar or clock has.
        {"QSYS  77824 13/13/00 15:09:55 *DIR  month13/", LineVerdict::BAD_DATE},
        {"QSYS  77824 00/23/00 15:09:55 *DIR  month0/", LineVerdict::BAD_DATE},
        {"QSYS  77824 02/30/00 15:09:55 *DIR  feb30/", LineVerdict::BAD_DATE},
        {"QSYS  77824 31.02.04 15:09:55 *DIR  dottedfeb31/", LineVerdict::BAD_DATE},
        {"QSYS  77824 02/23/00 24:00:00 *DIR  hour24/", LineVerdict::BAD_DATE},
        {"QSYS  77824 02/23/00 15:60:00 *DIR  minute60/", LineVerdict::BAD_DATE},
        {"QSYS  77824 02/23/00 15:09:60 *DIR  second60/", LineVerdict::BAD_DATE},
        // Names that are none.
        {"QSYS            77824 02/23/00 15:09:55 *DIR", LineVerdict::NO_NAME},
        {dir, LineVerdict::NO_NAME},
        {dir + "/", LineVerdict::NO_NAME},
        {dir + "./", LineVerdict::DOT_NAME},
        {dir + "..", LineVerdict::DOT_NAME},
        {dir + "QSYS.LIB/../", LineVerdict::DOT_NAME},
        {dir + std::string(NODE_NAME_MAX + 1, 'n') + "/", LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_as400_line, r.line, r.verdict);
}

}  // namespace
