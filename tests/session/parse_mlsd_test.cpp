// The MLSD line reader on lines alone: the entries real servers' and the
// RFC's lines give, the facts it reads and the ones it passes over, and the
// lines it refuses, each with its reason and without touching the entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_expect.h"
#include "session/listing_formats.h"
#include "session/listing_parser.h"

namespace {

using Entry = vtest::ExpectedEntry;

void expect_entry(const Entry& e) {
    const auto entry = vtest::expect_entry(parse_mlsd_line, e);
    EXPECT_EQ(entry->flags, 0) << e.line;
    EXPECT_EQ(entry->parent, nullptr) << e.line;
    EXPECT_EQ(entry->next, nullptr) << e.line;
    EXPECT_EQ(entry->prev, nullptr) << e.line;
}

struct Refusal {
    std::string line;
    LineVerdict verdict;
    std::string name;  // the name a DOT_NAME or NAME_TOO_LONG hands back
};

void expect_refused(const Refusal& r) {
    EXPECT_EQ(vtest::expect_refused(parse_mlsd_line, r.line, r.verdict).name, r.name) << r.line;
}

TEST(MlsdLine, EntriesFromRealServers) {
    const Entry cases[] = {
        // pyftpdlib 1.5.7 (Debian), MLSD with its default facts, then with
        // OPTS MLST adding the unix.* ones. A link is followed: it shows as
        // what it points to.
        {"modify=20030310123456;perm=r;size=12345;type=file;unique=fe00gb62012; big.bin", "big.bin", "03/10/2003", "12:34", 0, 12345},
        {"modify=20261225172252;perm=el;size=4096;type=dir;unique=fe00gb62010; sub", "sub", "12/25/2026", "17:22", 1, 0},
        {"modify=20261225172252;perm=r;size=5;type=file;unique=fe00gb62011; a file;x.txt", "a file;x.txt", "12/25/2026", "17:22", 0, 5},
        {"modify=20261225172252;perm=r;size=0;type=file;unique=fe00gb62015; fifo", "fifo", "12/25/2026", "17:22", 0, 0},
        {"modify=20261225172252;perm=el;size=4096;type=dir;unique=fe00gb62010;unix.gid=0;unix.mode=0o755;unix.uid=0; dirlink",
         "dirlink", "12/25/2026", "17:22", 1, 0},
        // RFC 3659 section 7.7.4: capitalised fact names.
        {"Type=file;Size=25730;Modify=19940728095854;Perm=; capmux.tar.z", "capmux.tar.z", "07/28/1994", "09:58", 0, 25730},
        {"Type=dir;Modify=19981107085215;Perm=el;Unique=keVO1+8G4; tmp", "tmp", "11/07/1998", "08:52", 1, 0},
    };
    for (const Entry& e : cases) expect_entry(e);
}

// Lines written after RFC 3659 section 7 (the facts' grammar, the type values
// and the time format of section 2.3).
// Links (the OS.unix=slink types, as ProFTPD and Pure-FTPd write them) are
// entries flagged as links, whatever their size fact says.
TEST(MlsdLine, LinksAreEntries) {
    const Entry rows[] = {
        {"type=OS.unix=symlink;size=7;modify=20230405061512; link", "link", "04/05/2023", "06:15", 0, 7},
        {"type=os.UNIX=SLINK:/etc;modify=20230405061512; etc link", "etc link", "04/05/2023", "06:15", 0, 0},
        // ProFTPD 1.3.8 writes the target with its blanks.
        {"type=OS.unix=slink:my file;size=7;modify=20230405061512;unique=fe00g1; my link", "my link", "04/05/2023",
         "06:15", 0, 7},
    };
    const char* targets[] = {"", "/etc", "my file"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        auto entry = vtest::expect_entry(parse_mlsd_line, rows[i]);
        EXPECT_EQ(entry->flags, NODE_LINK) << rows[i].line;
        EXPECT_STREQ(entry->target_at == 0 ? "" : entry->name + entry->target_at, targets[i]) << rows[i].line;
    }
}

TEST(MlsdLine, FactsReadAndPassedOver) {
    const Entry cases[] = {
        // Fact names and the standard type values in any case, facts in any
        // order, unknown ones and sizd ignored.
        {"TYPE=FILE;SIZE=7;MODIFY=20230405061512; up", "up", "04/05/2023", "06:15", 0, 7},
        {"tYpE=Dir;sizd=8192;modify=20230405061512;x.custom=a=b; d", "d", "04/05/2023", "06:15", 1, 0},
        {"modify=20230405061512;type=file; nosize", "nosize", "04/05/2023", "06:15", 0, 0},
        // A directory's size is not its size.
        {"type=dir;size=4096;modify=20230405061512; d", "d", "04/05/2023", "06:15", 1, 0},
        // Fractions of a second, a leap second, a leap day, midnight.
        {"type=file;size=1;modify=20230405061512.123; frac", "frac", "04/05/2023", "06:15", 0, 1},
        {"type=file;size=1;modify=20161231235960; leap", "leap", "12/31/2016", "23:59", 0, 1},
        {"type=file;size=1;modify=20000229000000; leapday", "leapday", "02/29/2000", "00:00", 0, 1},
        // Sizes beyond 32 bits, up to the largest 64-bit one.
        {"type=file;size=5000000000;modify=20230405061512; big.iso", "big.iso", "04/05/2023", "06:15", 0, 5000000000ULL},
        {"type=file;size=18446744073709551615;modify=20230405061512; max", "max", "04/05/2023", "06:15", 0, UINT64_MAX},
        // Other OS types (RFC 3659 section 7.7.5's devices) are files.
        {"Type=OS.unix=chr-13/29;Modify=20230405061512;Perm=; device", "device", "04/05/2023", "06:15", 0, 0},
        // The name is everything after the one blank, byte for byte: blanks
        // (leading ones too), ';', '=', UTF-8, a name like a fact list.
        {"type=file;modify=20230405061512; two words", "two words", "04/05/2023", "06:15", 0, 0},
        {"type=file;modify=20230405061512;  leading space", " leading space", "04/05/2023", "06:15", 0, 0},
        {"type=file;modify=20230405061512; trail ", "trail ", "04/05/2023", "06:15", 0, 0},
        {"type=file;modify=20230405061512; type=dir;size=9; x", "type=dir;size=9; x", "04/05/2023", "06:15", 0, 0},
        {"type=file;modify=20230405061512; caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt", "04/05/2023", "06:15", 0, 0},
        {"type=file;modify=20230405061512; . ", ". ", "04/05/2023", "06:15", 0, 0},
    };
    for (const Entry& e : cases) expect_entry(e);
}

// Lines after RFC 3659 section 7 unless they say otherwise.
TEST(MlsdLine, LinesThatAreNoEntriesSayWhy) {
    const std::string longest(NODE_NAME_MAX, 'n');
    const std::string too_long(NODE_NAME_MAX + 1, 'n');
    const std::string t = "type=file;modify=20230405061512; ";
    const Refusal cases[] = {
        // Not this format at all: a long-format line, a status line, junk.
        {"-rw-r--r--   1 ftp      ftp         12345 Mar  3  1996 readme.txt", LineVerdict::NOT_AN_ENTRY, ""},
        {"226 Transfer complete", LineVerdict::NOT_AN_ENTRY, ""},
        {"", LineVerdict::NOT_AN_ENTRY, ""},
        {" name", LineVerdict::NOT_AN_ENTRY, ""},
        // Facts that break the grammar: no ';' after the last, no '=', no
        // fact name, a blank inside a value.
        {"type=file;modify=20230405061512 name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;modify;size=1; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;=x;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;modify=20230405 061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=OS.unix=slink:a b;modify=20230405 061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        // No type, an unknown type, a fact given twice.
        {"size=1;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=folder;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=OS.;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;type=dir;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;size=1;Size=2;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        // Sizes that do not parse or do not fit.
        {"type=file;size=12k;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;size=;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;size=-1;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        {"type=file;size=18446744073709551616;modify=20230405061512; name", LineVerdict::NOT_AN_ENTRY, ""},
        // A link as RFC 3659 section 7.7.5 writes it has no modify, and so
        // no date to show (links with one are in LinksAreEntries).
        {"Type=OS.unix=slink:/foobar;Perm=;Unique=keVO1+4G4; foobar", LineVerdict::BAD_DATE, ""},
        // The listed directory and its parent, whatever their names
        // (RFC 3659 section 7.7.4), and "." and ".." named as entries.
        {"Type=cdir;Modify=19981107085215;Perm=el;Unique=keVO1+8G4; tmp", LineVerdict::DOT_NAME, "tmp"},
        {"type=pdir;modify=20230405061512; /pub", LineVerdict::DOT_NAME, "/pub"},
        {"type=dir;modify=20230405061512; .", LineVerdict::DOT_NAME, "."},
        {"type=dir;modify=20230405061512; ..", LineVerdict::DOT_NAME, ".."},
        // No name after the facts.
        {"type=file;modify=20230405061512;", LineVerdict::NO_NAME, ""},
        {"type=file;modify=20230405061512; ", LineVerdict::NO_NAME, ""},
        {t + too_long, LineVerdict::NAME_TOO_LONG, too_long},
        // No modify, or one that is no time: too short or long, a 3-digit
        // year, month 13, 31 April, 29 February of a common year, hour 30,
        // minute 60, second 61, a fraction without digits or with junk.
        {"type=file;size=1; name", LineVerdict::BAD_DATE, ""},
        {"Type=file;Perm=r;Unique=keVO1+1G4; file1", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=2023040506151; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=202304050615123; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=230405061512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20231305061512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230431061512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230229061512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=19000229061512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230405301512; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230405066012; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230405061561; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230405061512.; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=20230405061512.1Z; name", LineVerdict::BAD_DATE, ""},
        {"type=file;modify=2023-04-05T06:15; name", LineVerdict::BAD_DATE, ""},
    };
    for (const Refusal& r : cases) expect_refused(r);
    expect_entry(Entry{(t + longest).c_str(), longest.c_str(), "04/05/2023", "06:15", 0, 0});
}

}  // namespace
