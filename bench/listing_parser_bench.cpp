// Listing lines parsed per second on a mix like a real listing: several
// servers' layouts, names with blanks and UTF-8, and the lines that are no
// entries (totals, status lines, links, "." and ".."); and on a plain
// directory of files as one common server writes it, the crawl's hot case.
// Then one listing of each format as the crawl reads it, line by line through
// the run's reader, and what the dispatch costs when it must find the format.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry.h"
#include "session/codes.h"
#include "session/listing_date.h"
#include "session/listing_parser.h"

namespace {

const char* const MIX[] = {
    "211-Status of /pub:",
    "total 1234",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 .",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 ..",
    "-rw-r--r--    1 1000     1000         1234 Mar 03  1996 readme.txt",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 docs",
    "-rw-r--r--   1 user     group        1234 Mar 03 10:30 file",
    "-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 file",
    "-rw-r--r--   1 ftp      ftp     5000000000 Jan 12  2021 disk image.iso",
    "-rw-r--r--   1 ftp      ftp           987 Feb 27 08:15 caf\xc3\xa9 menu \xe2\x82\xac.pdf",
    "lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 latest -> readme.txt",
    "-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 x",
    "-rw-r--r--   1 ftp      ftp         77881 Dec 31 23:59 a-rather-long-file-name-as-archives-have-2003-12-31.tar.gz",
    "drwxr-xr-x   5 ftp      ftp           512 Oct  1  2002 Projects and Notes",
};
constexpr int MIX_SIZE = sizeof MIX / sizeof MIX[0];

// Taken once, as a listing takes it.
const ListingDate TODAY = listing_today();

void BM_ParseListingMix(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    int64_t entries = 0;
    for (auto _ : state) {
        for (const char* line : MIX)
            entries += parse_listing_line(line, OS_UNIX, TODAY, entry.get()).verdict == LineVerdict::ENTRY;
        benchmark::DoNotOptimize(entry->size);
    }
    state.SetItemsProcessed(state.iterations() * MIX_SIZE);
    state.counters["entries"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseListingMix);

// One directory of 100 files in the column widths vsftpd uses, sizes of
// every width, times of day (so each line also works out its year).
std::vector<std::string> server_directory() {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "-rw-r--r--    1 0        0        %8d Dec 22 02:13 file%04d.dat",
                      (i * 104729) % 1000000, i);
        lines.push_back(line);
    }
    return lines;
}

void BM_ParseServerDirectory(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    const std::vector<std::string> lines = server_directory();
    for (auto _ : state) {
        // Terminated lines, as they come out of the queue: finding the end is part of the cost.
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(parse_listing_line(line.c_str(), OS_UNIX, TODAY, entry.get()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseServerDirectory);

void BM_ParseFixedLayout(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    const char* line = "-rw-r--r--   1 ftp       ftp            12345 Mar  3  1996 readme.txt";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_listing_line(line, OS_WINDOWS_NT, TODAY, entry.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFixedLayout);

// One listing as a crawl reads it: each line through the run's reader, in
// a reader that has already learnt `format` (UNKNOWN: it learns it anew on
// the first entry of every listing). An MLSD listing goes to its own reader
// alone, as a listing over MLSD does.
using Listing = std::vector<std::string_view>;

void BM_ReadListing(benchmark::State& state, const Listing* lines, ListingFormat format) {
    auto reader = std::make_unique<ListingReader>();
    auto entry = std::make_unique<DirNode>();
    int64_t entries = 0;
    int64_t unreadable = 0;
    for (auto _ : state) {
        reader->format = format;
        listing_reader_start(reader.get(), format == ListingFormat::MLSD);
        for (std::string_view line : *lines)
            entries += listing_read_line(reader.get(), line, TODAY, entry.get()).verdict == LineVerdict::ENTRY;
        listing_reader_finish(reader.get());
        unreadable += reader->unreadable;
        benchmark::DoNotOptimize(entry->size);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines->size()));
    // Per listing: a reader that takes fewer lines than it should is cheap
    // for the wrong reason, and these say so beside its figure.
    state.counters["entries"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
    state.counters["unreadable"] =
        benchmark::Counter(static_cast<double>(unreadable), benchmark::Counter::kAvgIterations);
}

// The lines come from the readers' tests, which say which server or
// document each is from; a few more of the same shapes make a directory.

// IIS in its MS-DOS style: two-digit years and 12-hour times, a server set
// to four-digit years and 24-hour times, thousands separators.
const Listing DOS = {
    "04-09-08  11:50AM       <DIR>          aspnet_client",
    "04-09-08  11:51AM                  689 iisstart.htm",
    "04-09-08  11:51AM               184946 welcome.png",
    "06-25-02  10:30AM       <DIR>          docs",
    "12-31-99  12:00AM           5000000000 midnight.iso",
    "01-01-00  12:15PM                    0 noon.txt",
    "04-05-02 02:18PM 462848 test1.dll",
    "06-29-01 05:38PM <DIR> test4",
    "04-09-08  11:51AM                    3 caf\xc3\xa9 \xe2\x82\xac.txt",
    "04-09-08  11:51AM                    7  one leading",
    "2002-09-02  18:48       <DIR>          dir two",
    "2002-09-02  19:06                9,730 file two",
    "2014-03-07  17:52           1,234,567 notes.txt",
};

const Listing EPLF = {
    "+i8388621.29609,m824255902,/,\tdev",
    "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF",
    "+i8388621.48594,m825718503,r,s280,\tdjb.html",
    "+i8388621.48595,m825718503,r,s42337,\tftp.html",
    "+i8388621.48596,m839956783,/,\tpub",
    "+m825718503,up644,r,s1024,\tperm",
    "+i8388621.48597,m951782400,r,s5000000000,\tdisk image.iso",
    "+i8388621.48598,m1078012800,r,s3,\tcaf\xc3\xa9,\xe2\x82\xac",
};

// pyftpdlib's facts (with the unique fact the crawl asks for).
const Listing MLSD_PYFTPDLIB = {
    "modify=20180228060708;perm=r;size=3;type=file;unique=fe00gb62ad5; caf\xc3\xa9.txt",
    "modify=20210314150926;perm=r;size=1234;type=file;unique=fe00gb6291b; link-to-notes",
    "modify=20210314150926;perm=r;size=1234;type=file;unique=fe00gb6291c; notes.txt",
    "modify=20190704120000;perm=r;size=7;type=file;unique=fe00gb62ad4; my file.txt",
    "modify=20201102083045;perm=el;size=4096;type=dir;unique=fe00gb6291a; docs",
    "modify=20030310123456;perm=r;size=12345;type=file;unique=fe00gb62012; big.bin",
    "modify=20261225172252;perm=el;size=4096;type=dir;unique=fe00gb62010; sub",
    "modify=20261225172252;perm=r;size=5;type=file;unique=fe00gb62011; a file;x.txt",
    "modify=20230405061512;perm=r;size=5000000000;type=file;unique=fe00gb62013; big.iso",
    "modify=20230405061512;perm=r;size=0;type=file;unique=fe00gb62015; fifo",
};

// ProFTPD's: the listed directory and its parent first, the owner's facts,
// a link.
const Listing MLSD_PROFTPD = {
    "modify=20230506070809;perm=fle;type=cdir;unique=FE00UB62919;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; .",
    "modify=20230506070809;perm=fle;type=pdir;unique=FE00UB62919;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; ..",
    "modify=20180228060708;perm=adfr;size=3;type=file;unique=FE00UB62AD5;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; caf\xc3\xa9.txt",
    "modify=20220105235901;perm=adfr;size=9;type=OS.unix=symlink;unique=FE00UB6291B;UNIX.group=0;"
    "UNIX.groupname=nogroup;UNIX.mode=0777;UNIX.owner=0;UNIX.ownername=ftp; link-to-notes",
    "modify=20210314150926;perm=adfr;size=1234;type=file;unique=FE00UB6291C;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; notes.txt",
    "modify=20190704120000;perm=adfr;size=7;type=file;unique=FE00UB62AD4;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; my file.txt",
    "modify=20201102083045;perm=fle;type=dir;unique=FE00UB6291A;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; docs",
    "modify=20230405061512;perm=adfr;size=5000000000;type=file;unique=FE00UB62AD6;UNIX.group=1000;"
    "UNIX.groupname=users;UNIX.mode=0640;UNIX.owner=1000;UNIX.ownername=alice; disk image.iso",
    "modify=20201102083046;perm=fle;type=dir;unique=FE00UB6291D;UNIX.group=0;UNIX.groupname=nogroup;"
    "UNIX.mode=0755;UNIX.owner=0;UNIX.ownername=ftp; pub",
};

// A heading, entries of the UCX and MultiNet shapes, three names too long
// for their column with their details on the next line (the reader holds
// the name and reads the two as one), and the totals.
const Listing VMS = {
    "Directory DISK$USER:[ANONYMOUS]",
    "",
    "LOGIN.COM;2                 1   4-NOV-1994 04:09 [ANONYMOUS] (RWE,RWE,,)",
    "PUB.DIR;1                   1  27-JAN-1994 14:46 [ANONYMOUS] (RWE,RWE,RE,RWE)",
    "THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1",
    "                   213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS] (RWED,RWED,,)",
    "NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)",
    "MULTILINE_FILE.DAT;1  ",
    "170774/170775     24-APR-2003 08:16:15  [FTP_CLIENT,SCOT]      (RWED,RWED,RE,)",
    "SUBDIR.DIR;1  1/3  5-MAR-1999 08:09  [GROUP,OWNER]  (RWE,RWE,RE,E)",
    "A_VERY_LONG_DIRECTORY_NAME_INDEED.DIR;1",
    "1/3  5-MAR-1999 08:09  [GROUP,OWNER]  (RWE,RWE,RE,E)",
    "S67-50903.JPG;1           328  22-SEP-1998 16:19 [ANONYMOUS] (RWED,RWED,,)",
    "CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS] (RWED,RWED,,)",
    "README.TXT;4  2  18-APR-2000 10:40:39.90",
    "",
    "Total of 10 files, 171233/171247 blocks.",
};

// The datasets of a qualifier, with a migrated one and a pseudo directory
// (lines without a date: no entry).
const Listing MVS_DATASETS = {
    "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
    "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  48-MVS.FILE",
    "WPTA01 3390   2004/03/04  1    3  FB      80  3120  PO  MY.PDS",
    "TSO005 3390   2005/06/06 213000 U 0 27998 PO 63-MVS.DATASET",
    "WYOSPT 3420   2003/05/21  1 ????  FB      80  8053  PS  79-MVS.FILE",
    "GISBWI 3390   2011/08/25  2 ++++  FB     904 18080  PS  80-MVS.FILE",
    "SAVE02 3390   2004/06/23  1    1  FB     128  6144  PO-E  INCOMING.RPTBM025.D061704",
    "TERNBH 3390   2022/02/18  1+++++  VBS  32767 27966  PS  $.BDATA.XBB",
    "Migrated                                                      SOME.NAME",
    "CPDLB1 2008/11/11 1 2 FB 80 3120 PO ISPF.ISPPROF",
    "Pseudo Directory ETC",
};

// The members of a partitioned dataset with their statistics.
const Listing MVS_MEMBERS = {
    " Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
    "AAAA      01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIKUNIS",
    "TBSHELF1  01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIL001",
    "TBSHELF2  01.05 2002/09/12 2003/01/20 14:02   120   118     3 KIL001",
    "$2CPF1    01.01 2001/10/18 2001/10/18 11:58    29    29     0 QFX3076",
    "$2CPF2    01.02 2001/10/18 2001/11/02 16:40    31    29     2 QFX3076",
    "MEMBER01  01.00 2010/03/15 2010/03/15 08:00     5     5     0 IBMUSER",
    "MEMBER02  01.07 2010/03/15 2012/07/30 23:59  1234  1000   300 IBMUSER",
};

const Listing OS2 = {
    "     0           DIR   05-12-97   16:44  PSFONTS",
    "  36611      A    04-23-103  10:57  OS2KRNL",
    "1123      A          07-14-99   12:37  OS2LDR",
    "                 0          DIR  06-27-96  11:57  PROTOCOL",
    "               169               11-29-94  09:20  SYSLEVEL.MPT",
    "    0 DIR       02-11-103  16:15  26-os2 dir",
    " 1123 DIR  A    10-05-100  23:38  27-os2 dir",
    " 1123      A    07-14-99   12:37  25-os2 file",
    "     7  R  H  S  A  01-01-99  01:00  all bits",
    "     0  DIR  RH  01-01-99  01:00  hidden dir",
};

// One job's date format throughout, as a server sends it; a member line
// has no date and gives no entry.
const Listing AS400 = {
    "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/",
    "QDOC            24576 12/31/69 20:00:00 *FLR       QDOC/",
    "BAILEYSE      5263360 06/11/97 12:27:39 *FILE      BPTFSAVF",
    "QSYS            77824 02/23/00 15:09:55 *DIR       44-ibm-as400 dir/",
    "QSYS                  02/23/00 15:09:55 *LIB       QGPL.LIB/",
    "QSYS             4096 02/23/00 15:09:55 *STMF      notes.txt",
    "QSYS             4096 02/23/00 15:09:55 *FILE      QCLSRC.FILE/",
    "QSYS                                   *MEM       QGPL/QCLSRC.FILE/ABC.MBR",
    "QPGMR          135168 02/23/00 15:09:55 *STMF      caf\xc3\xa9",
    "QSYS             4096 02/23/00 15:09:55 *DDIR      spool",
};

// ls --time-style long-iso and full-iso, as busybox and GNU ls write them.
const Listing UNIX_ISO = {
    "total 24",
    "-rw-r--r--    1 ftp      ftp          4711 2023-04-05 06:15 notes.txt",
    "drwxr-xr-x    2 ftp      ftp          4096 2023-04-05 06:15 docs",
    "-rw-r--r--    1 ftp      ftp        123456 2005-06-07 21:22 old.tar.gz",
    "-rw-r--r--    1 ftp      ftp            87 2023-04-05 06:15:12.000000000 +0000 full.txt",
    "lrwxrwxrwx    1 ftp      ftp             9 2022-01-05 23:59:01.000000000 +0000 latest -> notes.txt",
    "-rw-r--r--    1 ftp      ftp             7 2019-07-04 12:00:00 +0000 my file.txt",
};

// GNU ls under de_DE: the day first with a dot, the month abbreviated (or
// written out, as older catalogues have it), "insgesamt" for the total.
const Listing UNIX_GERMAN = {
    "insgesamt 24",
    "-rw-r--r--    1 ftp      ftp          4711 26. Jul 20:10 bericht.pdf",
    "drwxr-xr-x    2 ftp      ftp          4096 12. Okt 09:15 Dokumente",
    "-rw-r--r--    1 ftp      ftp        123456  3. M\xc3\xa4r  2003 alt.tar.gz",
    "-rw-r--r--    1 ftp      ftp            87 31. Dez  2021 \xc3\x9c" "bersicht.txt",
    "-rw-r--r--    1 ftp      ftp          2048 26. Juli 20:10 juli.txt",
    "lrwxrwxrwx    1 ftp      ftp            11  1. Mai  2020 aktuell -> bericht.pdf",
};

// Under fr_FR: the day first, month names with their dot, padded to one width.
const Listing UNIX_FRENCH = {
    "total 24",
    "-rw-r--r--    1 ftp      ftp          4711 14 f\xc3\xa9vr. 10:20 rapport.odt",
    "drwxr-xr-x    2 ftp      ftp          4096  3 janv.  2003 archives",
    "-rw-r--r--    1 ftp      ftp        123456 25 d\xc3\xa9" "c.  2022 no\xc3\xabl.tar.gz",
    "-rw-r--r--    1 ftp      ftp            87  7 juil. 08:05 \xc3\xa9t\xc3\xa9.txt",
    "-rw-r--r--    1 ftp      ftp           512 15 ao\xc3\xbbt   2019 vacances.jpg",
};

// Under ja_JP, zh_CN and ko_KR: numbered months with their signs.
const Listing UNIX_CJK = {
    "\xe5\x90\x88\xe8\xa8\x88 24",  // 合計
    "-rw-r--r--    1 ftp      ftp          4711  6\xe6\x9c\x88  3\xe6\x97\xa5 10:20 report.pdf",
    "drwxr-xr-x    2 ftp      ftp          4096 12\xe6\x9c\x88 25\xe6\x97\xa5 18:07 \xe5\x86\x99\xe7\x9c\x9f",
    "-rw-r--r--    1 ftp      ftp        123456  6\xe6\x9c\x88  3  2003 old.tar.gz",
    "-rw-r--r--    1 ftp      ftp            87 12\xe6\x9c\x88 25 18:07 memo.txt",
    "-rw-r--r--    1 ftp      ftp           512 12\xec\x9b\x94 25\xec\x9d\xbc  18:07 \xeb\xa9\x94\xeb\xaa\xa8.txt",
    "-rw-r--r--    1 ftp      ftp          2048  6\xec\x9b\x94  3  2003 old.txt",
};

// vsftpd's plain directory (BM_ParseServerDirectory's lines), for the cost
// of learning the format; and the same 100 files as pyftpdlib's MLSD lists
// them, for what reading MLSD costs beside LIST.
const std::vector<std::string> SERVER_LINES = server_directory();
const Listing SERVER = Listing(SERVER_LINES.begin(), SERVER_LINES.end());

std::vector<std::string> server_directory_mlsd() {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "modify=20261222021312;perm=r;size=%d;type=file;unique=fe00gb%x; file%04d.dat",
                      (i * 104729) % 1000000, 0x62000 + i, i);
        lines.push_back(line);
    }
    return lines;
}
const std::vector<std::string> SERVER_MLSD_LINES = server_directory_mlsd();
const Listing SERVER_MLSD = Listing(SERVER_MLSD_LINES.begin(), SERVER_MLSD_LINES.end());

BENCHMARK_CAPTURE(BM_ReadListing, dos, &DOS, ListingFormat::DOS);
BENCHMARK_CAPTURE(BM_ReadListing, eplf, &EPLF, ListingFormat::EPLF);
BENCHMARK_CAPTURE(BM_ReadListing, mlsd_pyftpdlib, &MLSD_PYFTPDLIB, ListingFormat::MLSD);
BENCHMARK_CAPTURE(BM_ReadListing, mlsd_proftpd, &MLSD_PROFTPD, ListingFormat::MLSD);
BENCHMARK_CAPTURE(BM_ReadListing, server_mlsd, &SERVER_MLSD, ListingFormat::MLSD);
BENCHMARK_CAPTURE(BM_ReadListing, vms, &VMS, ListingFormat::VMS);
BENCHMARK_CAPTURE(BM_ReadListing, mvs_datasets, &MVS_DATASETS, ListingFormat::MVS);
BENCHMARK_CAPTURE(BM_ReadListing, mvs_members, &MVS_MEMBERS, ListingFormat::MVS);
BENCHMARK_CAPTURE(BM_ReadListing, os2, &OS2, ListingFormat::OS2);
BENCHMARK_CAPTURE(BM_ReadListing, as400, &AS400, ListingFormat::AS400);
BENCHMARK_CAPTURE(BM_ReadListing, unix_iso, &UNIX_ISO, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, unix_german, &UNIX_GERMAN, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, unix_french, &UNIX_FRENCH, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, unix_cjk, &UNIX_CJK, ListingFormat::UNIX);

// What the dispatch costs: the plain directory by a reader that knows it is
// Unix against one that learns so on the first entry (and until then asks
// every line whether it is a VMS name alone); and listings of other formats
// by a reader set to Unix, where the Unix reader refuses each line before
// the one that takes it (DOS next in the order of trial, VMS fourth, AS/400
// last).
BENCHMARK_CAPTURE(BM_ReadListing, server_as_unix, &SERVER, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, server_as_unknown, &SERVER, ListingFormat::UNKNOWN);
BENCHMARK_CAPTURE(BM_ReadListing, dos_as_unix, &DOS, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, as400_as_unix, &AS400, ListingFormat::UNIX);
BENCHMARK_CAPTURE(BM_ReadListing, vms_as_unix, &VMS, ListingFormat::UNIX);

}  // namespace
