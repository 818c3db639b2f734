// Listing lines as real servers send them, each read into the entry it
// stands for: LIST, STAT and MLSD of one small tree from vsftpd, pyftpdlib,
// Twisted, ProFTPD and Pure-FTPd as Debian 12 ships them, byte for byte
// (the lines' CR LF taken off, as the line queue hands them on).
//
// The tree, its mtimes fixed in UTC (os.utime, links not followed), served
// anonymously as the end-to-end fixtures serve it, in UTC (TZ unset):
//   café.txt       3 bytes      2018-02-28 06:07:08
//   docs/          a directory  2020-11-02 08:30:45
//   gone        -> no such file 2017-09-30 01:02:03  (dangling)
//   link-to-notes -> notes.txt  2022-01-05 23:59:01
//   my file.txt    7 bytes      2019-07-04 12:00:00
//   notes.txt   1234 bytes      2021-03-14 15:09:26
//   .                           2023-05-06 07:08:09
// Every date is older than six months, so the long format shows a year and
// no time of day.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry.h"
#include "session/codes.h"
#include "session/listing_date.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"
#include "session/listing_parser.h"

namespace {

// What a line of the tree must give; `target` is checked where not null.
struct Expect {
    const char* name;
    const char* date;
    const char* time;
    int is_dir;
    uint64_t size;
    uint16_t flags;
    const char* target;
};

struct Row {
    std::string line;
    Expect expect;
};

// In the long format: the date alone, links with their own size.
const Expect CAFE = {"caf\xc3\xa9.txt", "02/28/2018", "  :  ", 0, 3, 0, nullptr};
const Expect DOCS = {"docs", "11/02/2020", "  :  ", 1, 0, 0, nullptr};
const Expect GONE = {"gone", "09/30/2017", "  :  ", 0, 12, NODE_LINK, nullptr};
const Expect LINK = {"link-to-notes", "01/05/2022", "  :  ", 0, 9, NODE_LINK, nullptr};
const Expect MY_FILE = {"my file.txt", "07/04/2019", "  :  ", 0, 7, 0, nullptr};
const Expect NOTES = {"notes.txt", "03/14/2021", "  :  ", 0, 1234, 0, nullptr};
// A server that follows the link lists it as the file it points to.
const Expect LINK_FOLLOWED = {"link-to-notes", "03/14/2021", "  :  ", 0, 1234, 0, nullptr};

// In MLSD: the modify fact's date and time, in UTC.
const Expect M_CAFE = {"caf\xc3\xa9.txt", "02/28/2018", "06:07", 0, 3, 0, ""};
const Expect M_DOCS = {"docs", "11/02/2020", "08:30", 1, 0, 0, ""};
const Expect M_MY_FILE = {"my file.txt", "07/04/2019", "12:00", 0, 7, 0, ""};
const Expect M_NOTES = {"notes.txt", "03/14/2021", "15:09", 0, 1234, 0, ""};

// Every line carries a year, so the day the listing is read matters only
// in being later.
const ListingDate CAPTURED = listing_date_of(2026, 12, 25);

ParsedLine read_long(std::string_view line, DirNode* entry) {
    return parse_listing_line(line, OS_UNIX, CAPTURED, entry);
}

void expect_rows(const vtest::LineReader& read, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const Expect& e = row.expect;
        const auto entry = vtest::expect_entry(read, {row.line, e.name, e.date, e.time, e.is_dir, e.size});
        // A line that gave no entry has been reported; its entry holds nothing to check.
        auto again = std::make_unique<DirNode>();
        if (read(row.line, again.get()).verdict != LineVerdict::ENTRY) continue;
        EXPECT_EQ(entry->flags, e.flags) << row.line;
        if (e.target != nullptr) {
            EXPECT_STREQ(entry->target_at == 0 ? "" : entry->name + entry->target_at, e.target) << row.line;
        }
    }
}

TEST(RealListingLines, LongFormatLinesOfEachServer) {
    expect_rows(read_long, {
        // vsftpd 3.0.3 (Debian 3.0.3-13+b2), "LIST /" over a data
        // connection; "STAT /" sends the same lines, with . and .. first.
        {"-rw-r--r--    1 0        0               3 Feb 28  2018 caf\xc3\xa9.txt", CAFE},
        {"drwxr-xr-x    2 0        0            4096 Nov 02  2020 docs", DOCS},
        {"lrwxrwxrwx    1 0        0              12 Sep 30  2017 gone -> no such file", GONE},
        {"lrwxrwxrwx    1 0        0               9 Jan 05  2022 link-to-notes -> notes.txt", LINK},
        {"-rw-r--r--    1 0        0               7 Jul 04  2019 my file.txt", MY_FILE},
        {"-rw-r--r--    1 0        0            1234 Mar 14  2021 notes.txt", NOTES},
        // pyftpdlib 1.5.7 (Debian 1.5.7-3), "LIST /"; "STAT /" sends the
        // same lines.
        {"-rw-r--r--   1 root     root            3 Feb 28  2018 caf\xc3\xa9.txt", CAFE},
        {"drwxr-xr-x   2 root     root         4096 Nov 02  2020 docs", DOCS},
        {"lrwxrwxrwx   1 root     root           12 Sep 30  2017 gone -> no such file", GONE},
        {"lrwxrwxrwx   1 root     root            9 Jan 05  2022 link-to-notes -> notes.txt", LINK},
        {"-rw-r--r--   1 root     root            7 Jul 04  2019 my file.txt", MY_FILE},
        {"-rw-r--r--   1 root     root         1234 Mar 14  2021 notes.txt", NOTES},
        // Twisted 22.4.0 (Debian 22.4.0-4+deb12u1), "LIST /"; it has no
        // STAT, follows links, and never ends a listing that holds a
        // dangling one (its tree was served without it).
        {"-rw-r--r--   1 root      root                    3 Feb 28  2018 caf\xc3\xa9.txt", CAFE},
        {"-rw-r--r--   1 root      root                 1234 Mar 14  2021 link-to-notes", LINK_FOLLOWED},
        {"-rw-r--r--   1 root      root                 1234 Mar 14  2021 notes.txt", NOTES},
        {"-rw-r--r--   1 root      root                    7 Jul 04  2019 my file.txt", MY_FILE},
        {"drwxr-xr-x   2 root      root                 4096 Nov 02  2020 docs", DOCS},
        // Pure-FTPd 1.0.50 (Debian 1.0.50-2.1+b2), "LIST /"; "STAT /" sends
        // the same lines.
        {"-rw-r--r--    1 0          0                   3 Feb 28  2018 caf\xc3\xa9.txt", CAFE},
        {"drwxr-xr-x    2 0          0                4096 Nov  2  2020 docs", DOCS},
        {"lrwxrwxrwx    1 0          0                  12 Sep 30  2017 gone -> no such file", GONE},
        {"lrwxrwxrwx    1 0          0                   9 Jan  5  2022 link-to-notes -> notes.txt", LINK},
        {"-rw-r--r--    1 0          0                   7 Jul  4  2019 my file.txt", MY_FILE},
        {"-rw-r--r--    1 0          0                1234 Mar 14  2021 notes.txt", NOTES},
    });
    // ProFTPD 1.3.8 (Debian 1.3.8+dfsg-4+deb12u5), "LIST /"; "STAT /" sends
    // the same lines with a blank in front of each, and . and .. first.
    const std::vector<Row> proftpd = {
        {"-rw-r--r--   1 0        0               3 Feb 28  2018 caf\xc3\xa9.txt", CAFE},
        {"drwxr-xr-x   2 0        0            4096 Nov  2  2020 docs", DOCS},
        {"lrwxrwxrwx   1 0        0              12 Sep 30  2017 gone -> no such file", GONE},
        {"lrwxrwxrwx   1 0        0               9 Jan  5  2022 link-to-notes -> notes.txt", LINK},
        {"-rw-r--r--   1 0        0               7 Jul  4  2019 my file.txt", MY_FILE},
        {"-rw-r--r--   1 0        0            1234 Mar 14  2021 notes.txt", NOTES},
    };
    std::vector<Row> by_stat = proftpd;
    for (Row& row : by_stat) row.line.insert(0, " ");
    expect_rows(read_long, proftpd);
    expect_rows(read_long, by_stat);
}

TEST(RealListingLines, MlsdLinesOfEachServer) {
    expect_rows(parse_mlsd_line, {
        // pyftpdlib 1.5.7, "MLSD /": it follows links, so the one to
        // notes.txt is that file and the dangling one is left out.
        {"modify=20180228060708;perm=r;size=3;type=file;unique=fe00gb62ad5; caf\xc3\xa9.txt", M_CAFE},
        {"modify=20210314150926;perm=r;size=1234;type=file;unique=fe00gb6291b; link-to-notes",
         {"link-to-notes", "03/14/2021", "15:09", 0, 1234, 0, ""}},
        {"modify=20210314150926;perm=r;size=1234;type=file;unique=fe00gb6291b; notes.txt", M_NOTES},
        {"modify=20190704120000;perm=r;size=7;type=file;unique=fe00gb62ad4; my file.txt", M_MY_FILE},
        {"modify=20201102083045;perm=el;size=4096;type=dir;unique=fe00gb6291a; docs", M_DOCS},
        // ProFTPD 1.3.8, "MLSD /": a link as OS.unix=symlink with no
        // target; the dangling one is left out.
        {"modify=20180228060708;perm=adfr;size=3;type=file;unique=FE00UB62AD5;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; caf\xc3\xa9.txt",
         M_CAFE},
        {"modify=20220105235901;perm=adfr;size=9;type=OS.unix=symlink;unique=FE00UB6291B;UNIX.group=0;"
         "UNIX.groupname=nogroup;UNIX.mode=0777;UNIX.owner=0;UNIX.ownername=ftp; link-to-notes",
         {"link-to-notes", "01/05/2022", "23:59", 0, 9, NODE_LINK, ""}},
        {"modify=20210314150926;perm=adfr;size=1234;type=file;unique=FE00UB6291B;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; notes.txt",
         M_NOTES},
        {"modify=20190704120000;perm=adfr;size=7;type=file;unique=FE00UB62AD4;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; my file.txt",
         M_MY_FILE},
        {"modify=20201102083045;perm=fle;type=dir;unique=FE00UB6291A;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; docs",
         M_DOCS},
        // Pure-FTPd 1.0.50, "MLSD /": links as OS.unix=slink:<target>, the
        // target as stored, blanks and all (RFC 3659 has no blank in a
        // fact), and directories with sizd.
        {"type=file;size=3;modify=20180228060708;UNIX.mode=0644;unique=fe00gb62ad5; caf\xc3\xa9.txt", M_CAFE},
        {"type=OS.unix=slink:notes.txt;size=9;modify=20220105235901;UNIX.mode=0777;unique=fe00gb62ad6; link-to-notes",
         {"link-to-notes", "01/05/2022", "23:59", 0, 9, NODE_LINK, "notes.txt"}},
        {"type=file;size=1234;modify=20210314150926;UNIX.mode=0644;unique=fe00gb6291b; notes.txt", M_NOTES},
        {"type=OS.unix=slink:no such file;size=12;modify=20170930010203;UNIX.mode=0777;unique=fe00gb62ad7; gone",
         {"gone", "09/30/2017", "01:02", 0, 12, NODE_LINK, "no such file"}},
        {"type=file;size=7;modify=20190704120000;UNIX.mode=0644;unique=fe00gb62ad4; my file.txt", M_MY_FILE},
        {"type=dir;sizd=4096;modify=20201102083045;UNIX.mode=0755;unique=fe00gb6291a; docs", M_DOCS},
    });
}

// The other lines of the same listings: the first line of each STAT reply
// (the line queue hands it on with the listing), and the listed directory
// and its parent.
TEST(RealListingLines, LinesThatAreNoEntries) {
    struct Refusal {
        std::string line;
        LineVerdict verdict;
        const char* name;  // handed back with DOT_NAME
    };
    const Refusal long_format[] = {
        // vsftpd 3.0.3, "STAT /".
        {"213-Status follows:", LineVerdict::NOT_AN_ENTRY, ""},
        {"drwxr-xr-x    3 0        0            4096 May 06  2023 .", LineVerdict::DOT_NAME, "."},
        {"drwxr-xr-x    3 0        0            4096 May 06  2023 ..", LineVerdict::DOT_NAME, ".."},
        // pyftpdlib 1.5.7, "STAT /".
        {"213-Status of \"/\":", LineVerdict::NOT_AN_ENTRY, ""},
        // ProFTPD 1.3.8, "STAT /".
        {"212-Status of /:", LineVerdict::NOT_AN_ENTRY, ""},
        {" drwxr-xr-x   3 0        0            4096 May  6  2023 .", LineVerdict::DOT_NAME, "."},
        {" drwxr-xr-x   3 0        0            4096 May  6  2023 ..", LineVerdict::DOT_NAME, ".."},
        // Pure-FTPd 1.0.50, "STAT /".
        {"213-STAT", LineVerdict::NOT_AN_ENTRY, ""},
    };
    for (const Refusal& r : long_format)
        EXPECT_EQ(vtest::expect_refused(read_long, r.line, r.verdict).name, r.name) << r.line;
    const Refusal mlsd[] = {
        // ProFTPD 1.3.8, "MLSD /".
        {"modify=20230506070809;perm=fle;type=cdir;unique=FE00UB62919;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; .",
         LineVerdict::DOT_NAME, "."},
        {"modify=20230506070809;perm=fle;type=pdir;unique=FE00UB62919;UNIX.group=0;UNIX.groupname=nogroup;"
         "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; ..",
         LineVerdict::DOT_NAME, ".."},
        // Pure-FTPd 1.0.50, "MLSD /".
        {"type=cdir;sizd=4096;modify=20230506070809;UNIX.mode=0755;unique=fe00gb62919; .", LineVerdict::DOT_NAME, "."},
        {"type=pdir;sizd=4096;modify=20230506070809;UNIX.mode=0755;unique=fe00gb62919; ..", LineVerdict::DOT_NAME,
         ".."},
    };
    for (const Refusal& r : mlsd)
        EXPECT_EQ(vtest::expect_refused(parse_mlsd_line, r.line, r.verdict).name, r.name) << r.line;
}

}  // namespace
