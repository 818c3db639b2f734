// The MVS (z/OS) listing reader on lines alone and through the dispatch:
// datasets and partitioned datasets' members as real servers list them,
// their headings, the lines without a date that give no entry, and the lines
// it refuses, with why.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"

namespace {

using Entry = vtest::ExpectedEntry;

// A dataset line gives a day and no time, and no size in bytes: the tracks
// it uses are no size. PO and PO-E (partitioned) are directories.
const Entry DATASET_LINES[] = {
    // The lines this reader was asked to read.
    {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  48-MVS.FILE", "48-MVS.FILE", "05/21/2003", "  :  ", 0, 0},
    {"WPTA01 3390   2004/03/04  1    3  FB      80  3120  PO  MY.PDS", "MY.PDS", "03/04/2004", "  :  ", 1, 0},
    // FileZilla's listing parser tests: tracks that overflow into the
    // extents ("213000"), tracks shown as "????" and "++++", PO-E.
    {"TSO005 3390   2005/06/06 213000 U 0 27998 PO 63-MVS.DATASET", "63-MVS.DATASET", "06/06/2005", "  :  ", 1, 0},
    {"WYOSPT 3420   2003/05/21  1 ????  FB      80  8053  PS  79-MVS.FILE", "79-MVS.FILE", "05/21/2003", "  :  ", 0, 0},
    {"GISBWI 3390   2011/08/25  2 ++++  FB     904 18080  PS  80-MVS.FILE", "80-MVS.FILE", "08/25/2011", "  :  ", 0, 0},
    {"WYOSPT 3420   2003/05/21  1 3 U 6447    6447  PO-E 81-MVS.DIR", "81-MVS.DIR", "05/21/2003", "  :  ", 1, 0},
    // Apache Commons Net's MVS parser tests.
    {"SAVE02 3390   2004/06/23  1    1  FB     128  6144  PO-E  INCOMING.RPTBM025.D061704", "INCOMING.RPTBM025.D061704",
     "06/23/2004", "  :  ", 1, 0},
    // The z/OS listings quoted in FluentFTP's z/OS parser: LISTLEVEL 1
    // with the tracks run into the extents, and LISTLEVEL 2, which has no
    // unit column.
    {"TERNBH 3390   2022/02/18  1+++++  VBS  32767 27966  PS  $.BDATA.XBB", "$.BDATA.XBB", "02/18/2022", "  :  ", 0, 0},
    {"TERNBG 2022/02/17      1         3  FB      80 16000 PO-E  $.ASM", "$.ASM", "02/17/2022", "  :  ", 1, 0},
    // IBM's z/OS Communications Server IP User's Guide: the DIr
    // subcommand (LISTLEVEL 2), and an older server's DATASETMODE listing
    // with month-first two-digit years.
    {"CPDLB1 2008/11/11 1 2 FB 80 3120 PO ISPF.ISPPROF", "ISPF.ISPPROF", "11/11/2008", "  :  ", 1, 0},
    {"CPDLB3 2008/11/11 9 9 VBS 4000 2000 PS TEST.ABC", "TEST.ABC", "11/11/2008", "  :  ", 0, 0},
    {"APCSPL 3380D 07/16/97 1 1 FB 80 8800 PS ETC.RPC", "ETC.RPC", "07/16/1997", "  :  ", 0, 0},
};

// A member is dated when it was changed; its size counts lines, not bytes.
const Entry MEMBER_LINES[] = {
    // The line this reader was asked to read.
    {"AAAA      01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIKUNIS", "AAAA", "10/11/2002", "09:37", 0, 0},
    // Apache Commons Net's MVS parser tests.
    {"TBSHELF1  01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIL001", "TBSHELF1", "10/11/2002", "09:37", 0, 0},
    // FluentFTP's z/OS parser.
    {"$2CPF1    01.01 2001/10/18 2001/10/18 11:58    29    29     0 QFX3076", "$2CPF1", "10/18/2001", "11:58", 0, 0},
};

void expect_entries(const vtest::LineReader& read) {
    for (const Entry& e : DATASET_LINES) vtest::expect_entry(read, e);
    for (const Entry& e : MEMBER_LINES) vtest::expect_entry(read, e);
}

TEST(MvsListing, DatasetsAndMembersFromZosServers) { expect_entries(parse_mvs_line); }

// Offered to every reader in turn, as a listing of a server of unknown type
// is, these lines are still this reader's: none tried before it takes them.
TEST(MvsListing, TheDispatchLeavesItsLinesToIt) {
    const ListingDate today = listing_date_of(2024, 6, 15);
    expect_entries([&](std::string_view line, DirNode* e) { return parse_listing_line(line, 0, today, e); });
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(MvsListing, LinesThatAreNoEntriesSayWhy) {
    const std::string dataset = "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  ";
    const std::string member = " 01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIL001";
    const Refusal cases[] = {
        // The headings of a dataset list (LISTLEVEL 0 and 1, LISTLEVEL 2, an
        // older server's), of a member list (z/OS, Commons Net's tests) and
        // of a load library's members (FluentFTP).
        {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", LineVerdict::HEADER},
        {"Volume Referred      Ext      Used Recfm Lrecl BlkSz Dsorg Dsname", LineVerdict::HEADER},
        {"Volume Unit Date Ext Used Recfm Lrecl BlkSz Dsorg Dsname", LineVerdict::HEADER},
        {" Name     VV.MM   Created       Changed      Size  Init   Mod   Id", LineVerdict::HEADER},
        {"Name      VV.MM   Created       Changed      Size  Init   Mod   Id", LineVerdict::HEADER},
        {" Name      Size     TTR   Alias-of AC--------- Attributes--------- Amode Rmode", LineVerdict::HEADER},
        // Entries without a date, which the record cannot hold: migrated
        // (FileZilla's tests, with its tabs) and archived datasets (Commons
        // Net), qualifiers in DIRECTORYMODE (IBM's guide), datasets never
        // referred to, VSAM and tape datasets (FileZilla, Apache Sqoop's
        // mainframe parser), a member without statistics (Commons Net) and
        // load library members (FluentFTP, FileZilla).
        {"Migrated\t\t\t\tSOME.FILE", LineVerdict::NOT_AN_ENTRY},
        {"Migrated                                                      SOME.NAME", LineVerdict::NOT_AN_ENTRY},
        {"ARCIVE Not Direct Access Device KJ.IOP998.ERROR.PL.UNITTEST", LineVerdict::NOT_AN_ENTRY},
        {"Pseudo Directory ETC", LineVerdict::NOT_AN_ENTRY},
        {"NRP004 3390   **NONE**    1   15  NONE     0     0  PO  62-MVS-NONEDATE.DATASET", LineVerdict::NOT_AN_ENTRY},
        {"SHT331 3390   **NONE**    1   15  VB     114 27998  PS  DUMMY", LineVerdict::NOT_AN_ENTRY},
        {"TSO004 3390   VSAM 50-mvs-file", LineVerdict::NOT_AN_ENTRY},
        {"H19761 Tape                                             G0034V00", LineVerdict::NOT_AN_ENTRY},
        {"SAVE04                                                              ", LineVerdict::NOT_AN_ENTRY},
        {"EAGKCPT   000058   000009          00 FO             RN RU            31    ANY", LineVerdict::NOT_AN_ENTRY},
        {"EAGRTPRC  005F48   000011 EAGRTALT 00 FO             RN RU            31    ANY", LineVerdict::NOT_AN_ENTRY},
        // Jobs (SITE FILETYPE=JES) are no files to walk.
        {"IBMUSER2 JOB01906 IBMUSER  OUTPUT A        RC=0000 3 spool files", LineVerdict::NOT_AN_ENTRY},
        // Other formats' lines, and what else a reply may hold.
        {"", LineVerdict::NOT_AN_ENTRY},
        {"   \t ", LineVerdict::NOT_AN_ENTRY},
        {"250 List completed successfully.", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        {"drwxr-xr-x   2 OMVSKERN SYS1        8192 Oct 19  2015 downloads", LineVerdict::NOT_AN_ENTRY},
        {"06-25-02  10:30AM       <DIR>          docs", LineVerdict::NOT_AN_ENTRY},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", LineVerdict::NOT_AN_ENTRY},
        {"type=file;size=1024;modify=20230405061512;perm=r; notes.txt", LineVerdict::NOT_AN_ENTRY},
        {"NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)", LineVerdict::NOT_AN_ENTRY},
        {"     0           DIR   05-12-97   16:44  PSFONTS", LineVerdict::NOT_AN_ENTRY},
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", LineVerdict::NOT_AN_ENTRY},
        {"                 77824 02/23/00 15:09:55 *DIR       QOpenSys/", LineVerdict::NOT_AN_ENTRY},
        // Dataset fields of the wrong shape.
        {"WYOSPTX 3420   2003/05/21  1  200  FB      80  8053  PS  LONGVOLUME", LineVerdict::NOT_AN_ENTRY},
        {"wyospt 3420   2003/05/21  1  200  FB      80  8053  PS  LOWERVOLUME", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/2  1  200  FB      80  8053  PS  SHORTDAY", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003-05-21  1  200  FB      80  8053  PS  DASHES", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  2O0  FB      80  8053  PS  BADTRACKS", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1234  200  FB      80  8053  PS  MANYEXTENTS", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  80      80  8053  PS  NUMERICRECFM", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      8O  8053  PS  BADLRECL", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  P  SHORTDSORG", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PO-X  BADSUFFIX", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  TWO NAMES", LineVerdict::NOT_AN_ENTRY},
        // Member fields of the wrong shape.
        {"TOOLONGNAME" + member, LineVerdict::NOT_AN_ENTRY},
        {"TBSHELF1  1.03 2002/09/12 2002/10/11 09:37    11    11     0 KIL001", LineVerdict::NOT_AN_ENTRY},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 9:37    11    11     0 KIL001", LineVerdict::NOT_AN_ENTRY},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 09:37:00    11    11     0 KIL001", LineVerdict::NOT_AN_ENTRY},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 09:37    1l    11     0 KIL001", LineVerdict::NOT_AN_ENTRY},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 09:37    11    11     0 TOOLONGID", LineVerdict::NOT_AN_ENTRY},
        // The right shape, values no calendar or clock has.
        {"WYOSPT 3420   2003/13/21  1  200  FB      80  8053  PS  MONTH13", LineVerdict::BAD_DATE},
        {"WYOSPT 3420   2003/02/29  1  200  FB      80  8053  PS  NOTLEAP", LineVerdict::BAD_DATE},
        {"APCSPL 3380D 07/32/97 1 1 FB 80 8800 PS DAY32", LineVerdict::BAD_DATE},
        {"TBSHELF1  01.03 2002/09/12 2002/10/00 09:37    11    11     0 KIL001", LineVerdict::BAD_DATE},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 24:00    11    11     0 KIL001", LineVerdict::BAD_DATE},
        {"TBSHELF1  01.03 2002/09/12 2002/10/11 09:60    11    11     0 KIL001", LineVerdict::BAD_DATE},
        // Names that are none.
        {dataset + ".", LineVerdict::DOT_NAME},
        {dataset + "..", LineVerdict::DOT_NAME},
        {dataset + std::string(NODE_NAME_MAX + 1, 'N'), LineVerdict::NAME_TOO_LONG},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_mvs_line, r.line, r.verdict);
}

}  // namespace
