// The VMS listing reader on lines alone: the entries real VMS servers send,
// sizes as blocks of 512 bytes, the names as listed, the listing's heading
// and totals, a name alone on its line, and the lines it refuses, with why.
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

// The name handed back is bytes of the line itself, never a copy.
void expect_entry(const Entry& e) {
    const auto entry = vtest::expect_entry(parse_vms_line, e);
    EXPECT_EQ(entry->flags, 0) << e.line;
    EXPECT_EQ(entry->parent, nullptr) << e.line;
    const ParsedLine parsed = parse_vms_line(e.line, entry.get());
    EXPECT_TRUE(parsed.name.data() >= e.line.data() &&
                parsed.name.data() + parsed.name.size() <= e.line.data() + e.line.size())
        << e.line;
}

// The size is the blocks in use (the first number of "used/allocated")
// times 512 bytes: the listing counts no finer.
TEST(VmsListing, EntriesFromVmsServers) {
    const Entry cases[] = {
        // HP TCP/IP Services for OpenVMS (TCPIP$FTP_SERVER): a session's
        // LIST of U$DEV:[C_STUTH], kept in the spring-ftp-template-spike
        // repository (status_command_OpenVMS.txt).
        {"LOGIN_BATCH.COM;1         1/16       9-APR-2002 11:35:20  [DEV,C_STUTH]          (RWED,RWED,RE,)",
         "LOGIN_BATCH.COM;1", "04/09/2002", "11:35", 0, 512},
        {"LOGIN_INTERACTIVE.COM;70 11/16      29-JUL-2011 08:58:02  [DEV,C_STUTH]          (RWED,RWED,RE,)",
         "LOGIN_INTERACTIVE.COM;70", "07/29/2011", "08:58", 0, 11 * 512},
        {"MAIL.MAI;1               48/48      25-FEB-2016 13:36:34  [DEV,C_STUTH]          (RW,RW,,)", "MAIL.MAI;1",
         "02/25/2016", "13:36", 0, 48 * 512},
        {"TCPIP$FTP_SERVER.LOG;2    0/16       3-JUN-2016 08:43:32  [DEV,C_STUTH]          (RWED,RWED,RE,)",
         "TCPIP$FTP_SERVER.LOG;2", "06/03/2016", "08:43", 0, 0},
        // MultiNet, UCX, CMU/VMS-IP and TCPware lines as Mozilla's listing
        // parser (ParseFTPList.cpp) quotes them from those servers.
        {"LOGIN.COM;2                 1   4-NOV-1994 04:09 [ANONYMOUS] (RWE,RWE,,)", "LOGIN.COM;2", "11/04/1994",
         "04:09", 0, 512},
        {"PUB.DIR;1                   1  27-JAN-1994 14:46 [ANONYMOUS] (RWE,RWE,RE,RWE)", "PUB", "01/27/1994", "14:46",
         1, 0},
        {"ROUSSOS.DIR;1               1  27-JAN-1994 14:48 [CS,ROUSSOS] (RWE,RWE,RE,R)", "ROUSSOS", "01/27/1994",
         "14:48", 1, 0},
        {"S67-50903.JPG;1           328  22-SEP-1998 16:19 [ANONYMOUS] (RWED,RWED,,)", "S67-50903.JPG;1", "09/22/1998",
         "16:19", 0, 328 * 512},
        {"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS] (RWED,RWED,,)", "CII-MANUAL.TEX;1",
         "01/29/1996", "03:33", 0, 213 * 512},
        {"[VMSSERV.FILES]ALARM.DIR;1 1/3 5-MAR-1993 18:09", "ALARM", "03/05/1993", "18:09", 1, 0},
        {"FOO.BAR;1 4 5-MAR-1993 18:09:01.12", "FOO.BAR;1", "03/05/1993", "18:09", 0, 4 * 512},
        // Chromium's VMS listing tests: no owner or protection, a file
        // without a type, an owner with a '$'.
        {"README.TXT;4  2  18-APR-2000 10:40:39.90", "README.TXT;4", "04/18/2000", "10:40", 0, 1024},
        {".WELCOME;1    2  13-FEB-2002 23:32:40.47", ".WELCOME;1", "02/13/2002", "23:32", 0, 1024},
        {"FILE.;1    2  13-FEB-2002 23:32:40.47", "FILE.;1", "02/13/2002", "23:32", 0, 1024},
        {"EXAMPLE.TXT;1  1   4-NOV-2009 06:02 [JOHNDOE] (RWED,RWED,,)", "EXAMPLE.TXT;1", "11/04/2009", "06:02", 0, 512},
        {"TEST.DIR;1 1 4-MAR-1999 22:14:34 [UCX$NOBO,ANONYMOUS] (RWE,RWE,RWE,RWE)", "TEST", "03/04/1999", "22:14", 1,
         0},
        {"ANNOUNCE.TXT;2 1/9223372036854775807 12-MAR-2005 08:44:57 [SYSTEM] (RWED,RWED,RE,RE)", "ANNOUNCE.TXT;2",
         "03/12/2005", "08:44", 0, 512},
        // DIRECTORY/SIZE/DATE/PROTECTION in the HP OpenVMS System Manager's
        // Manual ("Getting File Information"): a protection, no owner.
        {"AVERAGE.EXE;6       6        10-APR-2000 15:43 (RWED,RWED,RWED,RE)", "AVERAGE.EXE;6", "04/10/2000", "15:43",
         0, 6 * 512},
        // A server that shows no time (the layout of FileZilla's listing
        // tests, "2/8    7-JAN-2000    [IV2_XXX]").
        {"NOTIME.TXT;1    2/8    7-JAN-2000    [IV2_XXX]   (RWED,RWED,RE,)", "NOTIME.TXT;1", "01/07/2000", "  :  ", 0,
         1024},
        // The same layouts at the edges: blocks, leap days, the last
        // version, the most blocks whose bytes 64 bits hold.
        {"NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)", "NOTES.TXT;3", "01/12/2003", "10:11",
         0, 12 * 512},
        {"SUBDIR.DIR;1  1/3  5-MAR-1999 08:09  [GROUP,OWNER]  (RWE,RWE,RE,E)", "SUBDIR", "03/05/1999", "08:09", 1, 0},
        {"LEAP.DAT;1 1 29-feb-2000 0:00", "LEAP.DAT;1", "02/29/2000", "00:00", 0, 512},
        {"LAST.DAT;32767 1 31-Dec-9999 23:59:59.99", "LAST.DAT;32767", "12/31/9999", "23:59", 0, 512},
        {"HUGE.DAT;1 36028797018963967 1-JAN-2020 00:00", "HUGE.DAT;1", "01/01/2020", "00:00", 0,
         36028797018963967ULL * 512},
    };
    for (const Entry& e : cases) expect_entry(e);
}

// A directory is the file NAME.DIR;1 and is named NAME; any other file keeps
// its version, since versions of one file are files of their own.
TEST(VmsListing, NamesAsListed) {
    // File names as VMS shows them (ODS-2, and ODS-5 with its '^' escapes,
    // as the OpenVMS user's manual describes file names), each with
    // the same details after it.
    const std::string details = " 1 1-JAN-2000 12:00 [SYSTEM] (RWED,RWED,RE,)";
    const struct {
        std::string file_name;
        const char* name;
        int is_dir;
    } cases[] = {
        {"DOCS.DIR;1", "DOCS", 1},
        {"docs.dir;1", "docs", 1},
        {"DOCS.DIR;2", "DOCS.DIR;2", 0},
        {"DOCS.DIRX;1", "DOCS.DIRX;1", 0},
        {"DIR.TXT;1", "DIR.TXT;1", 0},
        {"A.B.DIR;1", "A.B", 1},
        // ODS-5 names: lower case, and characters shown after a '^'.
        {"Mixed_Case$1.txt;1", "Mixed_Case$1.txt;1", 0},
        {"my^_report^.v2.txt;1", "my^_report^.v2.txt;1", 0},
        {"a^.b.DIR;1", "a^.b", 1},
        // A CMU server's leading directory is no part of the name.
        {"[PUB]README.TXT;1", "README.TXT;1", 0},
        {"[]README.TXT;1", "README.TXT;1", 0},
    };
    for (const auto& c : cases) {
        const std::string line = c.file_name + details;
        expect_entry({line, c.name, "01/01/2000", "12:00", c.is_dir, c.is_dir != 0 ? 0u : 512u});
    }
}

// The heading and the totals are the listing's own lines, not lost entries.
TEST(VmsListing, HeadingAndTotals) {
    const char* const lines[] = {
        // The HP TCP/IP Services session and the System Manager's Manual.
        "Directory U$DEV:[C_STUTH]",
        "Directory DISK$DOCUMENT:[MALCOLM]",
        "Total of 8 files, 90/176 blocks",
        "Total of 4 files, 15 blocks.",
        "Total of 4 files.",
        // Chromium's tests, and a heading deeper in a directory tree.
        "Directory ANONYMOUS_ROOT:[000000]",
        "Total of 1 file, 2 blocks.",
        "Directory DISK$USER:[ANONYMOUS]",
        "Directory DISK$USER:[ANONYMOUS.PUB.SUB]   ",
        "Total of 12 files, 345/360 blocks.",
        // DIRECTORY over more than one directory ends with the sum of all.
        "Grand total of 2 directories, 12 files, 345/360 blocks.",
        "Grand total of 1 directory, 1 file, 1 block.",
        // Servers that send the directory path alone (Mozilla's parser
        // quotes "ACA:[ANONYMOUS]"), or a device without a directory.
        "ACA:[ANONYMOUS]",
        "Directory SYS$ANONFTP:",
    };
    for (const char* line : lines) vtest::expect_refused(parse_vms_line, line, LineVerdict::HEADER);
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
};

TEST(VmsListing, LinesThatAreNoEntriesSayWhy) {
    const std::string tail = " 1 1-JAN-2000 12:00";
    const Refusal cases[] = {
        // An error where the fields belong (MultiNet, as Mozilla's parser
        // quotes it), and a block count too wide for its column (Chromium's
        // tests): no size to show, so no entry rather than a wrong one.
        {"README.FTP;1        %RMS-E-PRV, insufficient privilege or file protection violation",
         LineVerdict::NOT_AN_ENTRY},
        {"SECRET.TXT;1  insufficient privilege or file protection violation", LineVerdict::NOT_AN_ENTRY},
        {"VMS721.ISO;2 ******  6-MAY-2008 09:29 [ANONY,ANONYMOUS] (RE,RWED,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        // Other formats' lines.
        {"", LineVerdict::NOT_AN_ENTRY},
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY},
        {"drwxr-xr-x   2 ftp      ftp          512 Jan  1  2000 X.DIR;1", LineVerdict::NOT_AN_ENTRY},
        {"total 12", LineVerdict::NOT_AN_ENTRY},
        {"04-09-08  11:50AM       <DIR>          aspnet_client", LineVerdict::NOT_AN_ENTRY},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", LineVerdict::NOT_AN_ENTRY},
        {"type=file;size=1024;modify=20230405061512; NOTES.TXT;1", LineVerdict::NOT_AN_ENTRY},
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  MY.FILE", LineVerdict::NOT_AN_ENTRY},
        {"     0           DIR   05-12-97   16:44  PSFONTS", LineVerdict::NOT_AN_ENTRY},
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", LineVerdict::NOT_AN_ENTRY},
        {"226 Transfer complete.", LineVerdict::NOT_AN_ENTRY},
        // Headings and totals of another shape.
        {"Directory", LineVerdict::NOT_AN_ENTRY},
        {"Directory of DISK$USER:[ANONYMOUS]", LineVerdict::NOT_AN_ENTRY},
        {"Directory DISK$USER:[ANONYMOUS] extra", LineVerdict::NOT_AN_ENTRY},
        {"Directory :[ANONYMOUS]", LineVerdict::NOT_AN_ENTRY},
        {"SYS$ANONFTP:", LineVerdict::NOT_AN_ENTRY},
        {"ACA:[ANONYMOUS] 1 file", LineVerdict::NOT_AN_ENTRY},
        {"Total of files, 2 blocks.", LineVerdict::NOT_AN_ENTRY},
        {"Total of 1/2 files.", LineVerdict::NOT_AN_ENTRY},
        {"Total of 1 file, 2 blocks. And more", LineVerdict::NOT_AN_ENTRY},
        {"Grand total of 3 files, 2 blocks.", LineVerdict::NOT_AN_ENTRY},
        {" Total of 1 file, 2 blocks.", LineVerdict::NOT_AN_ENTRY},
        // File names that are none: no version, a version out of range, no
        // type dot, no name, characters VMS does not show unescaped, a
        // leading blank, a CMU directory left open.
        {"README.TXT" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README.TXT;" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README.TXT;0" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README.TXT;32768" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README.TXT;000001" + tail, LineVerdict::NOT_AN_ENTRY},
        {"README.TXT;1a" + tail, LineVerdict::NOT_AN_ENTRY},
        {"READ;ME.TXT;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"READ/ME.TXT;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"caf\xc3\xa9.TXT;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"ESCAPED^.TXT^;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {" README.TXT;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"[PUBREADME.TXT;1" + tail, LineVerdict::NOT_AN_ENTRY},
        {"[PUB]" + tail, LineVerdict::NOT_AN_ENTRY},
        // Blocks that do not parse, or that 64 bits of bytes cannot hold.
        {"A.TXT;1 12k 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2KB 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 -2 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 1/ 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 /3 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 1/2/3 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 36028797018963968 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 18446744073709551616 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 1/18446744073709551616 1-JAN-2000 12:00", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 1", LineVerdict::NOT_AN_ENTRY},
        // Dates and times of the wrong shape (Chromium's bad cases among them).
        {"A.TXT;1 2 APR-2000 10:40:39", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 -18-APR-2000 10:40:39", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR 10:40:39", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 018-APR-2000 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-200 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-00 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APRIL-2000 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-A1R-2000 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18/APR/2000 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-04-2000 10:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:40.25", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:40:25.25.25", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:4", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 100:40", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:40:3", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:40:39.9", LineVerdict::NOT_AN_ENTRY},
        {"A.TXT;1 2 18-APR-2000 10:40AM", LineVerdict::NOT_AN_ENTRY},
        // Owner and protection out of their shape or order, or more after
        // them (Chromium's bad security fields among them).
        {"X.TXT;2 1 12-MAR-2005 08:44:57 (SYSTEM) (RWED,RWED,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [SYSTEM] [RWED,RWED,RE,RE]", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,RWED,RE,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,RWEDRWED,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,DEWR,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,RWED,Q,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,RRWWEEDD,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 (RWED,RWED,RE,RE) [X]", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [] (RWED,RWED,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [A[B] (RWED,RWED,RE,RE)", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 08:44:57 [X] (RWED,RWED,RE,RE) more", LineVerdict::NOT_AN_ENTRY},
        {"X.TXT;2 1 12-MAR-2005 [X] 08:44:57", LineVerdict::NOT_AN_ENTRY},
        // Fields in another order (FileZilla's alternate-order lines).
        {"ORDER.TXT;1   [SUMMARY]    1/3     2-AUG-2006 13:05  (RWE,RWE,RE,)", LineVerdict::NOT_AN_ENTRY},
        {"ORDER.TXT;1       17-JUN-1994 17:25:37     6308/13     (RWED,RWED,R,)", LineVerdict::NOT_AN_ENTRY},
        // The right layout, values no calendar or clock has.
        {"A.TXT;1 2 31-APR-2000 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 29-FEB-1900 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 29-FEB-2001 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 0-APR-2000 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 32-JAN-2000 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 15-JUI-2002 10:40", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 18-APR-2000 24:00", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 18-APR-2000 30:00:00.00", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 18-APR-2000 10:60", LineVerdict::BAD_DATE},
        {"A.TXT;1 2 18-APR-2000 10:40:60", LineVerdict::BAD_DATE},
        // Names that are none, or too long to keep whole.
        {".DIR;1 1 1-JAN-2000 12:00", LineVerdict::NO_NAME},
        {"..DIR;1 1 1-JAN-2000 12:00", LineVerdict::DOT_NAME},
        {"...DIR;1 1 1-JAN-2000 12:00", LineVerdict::DOT_NAME},
        {std::string(NODE_NAME_MAX + 1, 'D') + ".DIR;1" + tail, LineVerdict::NAME_TOO_LONG},
        {std::string(NODE_NAME_MAX - 5, 'F') + ".TXT;1" + tail, LineVerdict::NAME_TOO_LONG},
        // The name's verdict comes before the date's, as in the other readers.
        {"..DIR;1 1 31-APR-2000 12:00", LineVerdict::DOT_NAME},
    };
    for (const Refusal& r : cases) vtest::expect_refused(parse_vms_line, r.line, r.verdict);
}

// A name of exactly the most an entry holds is kept, as file and directory;
// and the view's end is the line's end.
TEST(VmsListing, NameUpToTheLimitAndNoByteBeyondTheView) {
    const std::string tail = " 1 1-JAN-2000 12:00";
    const std::string file = std::string(NODE_NAME_MAX - 6, 'F') + ".TXT;1";
    expect_entry({file + tail, file.c_str(), "01/01/2000", "12:00", 0, 512});
    const std::string dir(NODE_NAME_MAX, 'D');
    expect_entry({dir + ".DIR;1" + tail, dir.c_str(), "01/01/2000", "12:00", 1, 0});

    // Bytes past the view would spoil the time, or complete the protection.
    const std::string spoilt = "A.TXT;1 1 1-JAN-2000 12:00x";
    auto entry = std::make_unique<DirNode>();
    EXPECT_EQ(parse_vms_line(std::string_view(spoilt).substr(0, spoilt.size() - 1), entry.get()).verdict,
              LineVerdict::ENTRY);
    const std::string whole = "A.TXT;1 1 1-JAN-2000 12:00 (RWED,RWED,RE,)";
    EXPECT_EQ(parse_vms_line(std::string_view(whole).substr(0, whole.size() - 1), entry.get()).verdict,
              LineVerdict::NOT_AN_ENTRY);
}

// A name too long for its column comes alone, its details on the next line;
// the dispatch holds a line only when vms_name_alone says so, then hands the
// reader the two joined by one blank.
TEST(VmsListing, NameAloneOnItsLine) {
    // From Mozilla's parser's long-name example and FileZilla's multi-line
    // VMS tests.
    const struct {
        const char* first;
        const char* second;
        const char* name;
        const char* time;
        uint64_t size;
    } joined[] = {
        {"THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1",
         "                   213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS] (RWED,RWED,,)",
         "THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1", "03:33", 213 * 512},
        {"MULTILINE_FILE.DAT;1  ", "170774/170775     24-APR-2003 08:16:15  [FTP_CLIENT,SCOT]      (RWED,RWED,RE,)",
         "MULTILINE_FILE.DAT;1", "08:16", 170774ULL * 512},
        {"A_VERY_LONG_DIRECTORY_NAME_INDEED.DIR;1", "1/3  5-MAR-1999 08:09  [GROUP,OWNER]  (RWE,RWE,RE,E)",
         "A_VERY_LONG_DIRECTORY_NAME_INDEED", "08:09", 0},
    };
    for (const auto& j : joined) {
        SCOPED_TRACE(j.first);
        EXPECT_TRUE(vms_name_alone(j.first));
        EXPECT_FALSE(vms_name_alone(j.second));
        const std::string line = std::string(j.first) + " " + j.second;
        auto entry = std::make_unique<DirNode>();
        const ParsedLine parsed = parse_vms_line(line, entry.get());
        ASSERT_EQ(parsed.verdict, LineVerdict::ENTRY);
        EXPECT_STREQ(entry->name, j.name);
        EXPECT_STREQ(entry->time_text, j.time);
        EXPECT_EQ(entry->size, j.size);
    }

    // Every other line goes on at once: entries of any format, headings,
    // a name that is none, a name with more on its line.
    const char* const not_alone[] = {
        "",
        "   ",
        " README.TXT;1",
        "README.TXT;1 1 1-JAN-2000 12:00",
        "README.TXT;1 x",
        "README.TXT",
        "README;1",
        "README.TXT;0",
        "README.TXT;1\t",
        "Directory DISK$USER:[ANONYMOUS]",
        "ACA:[ANONYMOUS]",
        "Total of 1 file, 2 blocks.",
        "-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt",
        "04-09-08  11:50AM       <DIR>          aspnet_client",
        "+i8388621.48594,m825718503,r,s280,\tdjb.html",
        "type=file;size=1024; A.TXT;1",
        "PDSMEMBR",
        "MY.DATA.SET",
        "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/",
        "total 12",
    };
    for (const char* line : not_alone) EXPECT_FALSE(vms_name_alone(line)) << '"' << line << '"';
}

}  // namespace
