// What each listing reader keeps beyond the reports' date and time texts:
// the seconds where a line gives them, the zone where it says one (MLSD and
// EPLF are UTC, ls --full-time gives an offset), the permission text, and
// devices, pipes and sockets told from files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_formats.h"

namespace {

using Reader = ParsedLine (*)(std::string_view, DirNode*);

const ListingDate TODAY = listing_date_of(2023, 6, 1);
ParsedLine unix_line(std::string_view line, DirNode* entry) { return parse_unix_line(line, TODAY, entry); }
ParsedLine fixed_line(std::string_view line, DirNode* entry) { return parse_fixed_line(line, TODAY, entry); }

struct Case {
    const char* what;
    Reader reader;
    std::string line;
    int second;  // -1: none
    uint8_t zone;
    int zone_minutes;
    const char* perm;  // "": none
    bool other;
};

TEST(ListingFacts, EachReaderKeepsWhatItsLineSays) {
    const Case cases[] = {
        {"ls, minutes only", unix_line, "-rw-r--r--   1 ftp ftp 1024 Jan 22 08:15 notes.txt", -1, NODE_ZONE_LOCAL, 0,
         "-rw-r--r--", false},
        {"ls, a year", unix_line, "drwxr-sr-x+  2 ftp ftp 4096 Mar  3  1996 old", -1, NODE_ZONE_LOCAL, 0,
         "drwxr-sr-x+", false},
        {"ls --full-time in UTC", unix_line,
         "-rw-r--r-- 1 ftp ftp 9 2023-04-05 06:15:12.000000000 +0000 a", 12, NODE_ZONE_UTC, 0, "-rw-r--r--", false},
        {"ls --full-time at an offset", unix_line, "-rw-r--r-- 1 ftp ftp 9 2023-04-05 06:15:12 -0530 a", 12,
         NODE_ZONE_OFFSET, -330, "-rw-r--r--", false},
        {"ls -T", unix_line, "-rw-r--r-- 1 ftp ftp 9 Mar  3 10:20:30 2003 a", 30, NODE_ZONE_LOCAL, 0, "-rw-r--r--",
         false},
        {"a device", unix_line, "crw-rw----   1 root tty  4,  0 Jan 22 08:15 tty0", -1, NODE_ZONE_LOCAL, 0,
         "crw-rw----", true},
        {"a pipe", unix_line, "prw-r--r--   1 ftp ftp 0 Jan 22 08:15 fifo", -1, NODE_ZONE_LOCAL, 0, "prw-r--r--", true},
        {"a link", unix_line, "lrwxrwxrwx   1 ftp ftp 4 Jan 22 08:15 l -> a", -1, NODE_ZONE_LOCAL, 0, "lrwxrwxrwx",
         false},
        {"NetWare's rights", unix_line, "d [RWCEAFMS] admin 512 Apr 10 16:18 dir", -1, NODE_ZONE_LOCAL, 0,
         "[RWCEAFMS]", false},
        {"fixed columns", fixed_line,
         "-rw-r--r--   1 owner    group            1024 Jan 22 08:15 notes.txt", -1, NODE_ZONE_LOCAL, 0,
         "-rw-r--r--", false},
        {"MLSD", parse_mlsd_line, "type=file;size=1;modify=20230405061512.123;perm=adfrw; a", 12, NODE_ZONE_UTC, 0,
         "adfrw", false},
        {"MLSD, a device", parse_mlsd_line, "type=OS.unix=chr-13/29;modify=20230405061500; tty0", 0, NODE_ZONE_UTC, 0, "",
         true},
        {"EPLF", parse_eplf_line, "+i8388621.48594,m825718503,r,s280,up644,\tdjb.html", 3, NODE_ZONE_UTC, 0, "644",
         false},
        {"DOS", parse_dos_line, "06-25-02  10:30AM       <DIR>          docs", -1, NODE_ZONE_LOCAL, 0, "", false},
        {"VMS", parse_vms_line, "NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)", 12,
         NODE_ZONE_LOCAL, 0, "(RWED,RWED,RE,)", false},
        {"VMS, minutes", parse_vms_line, "NOTES.TXT;3   12  12-JAN-2003 10:11", -1, NODE_ZONE_LOCAL, 0, "", false},
        {"AS/400", parse_as400_line, "QSYS  77824 02/23/00 15:09:55 *DIR  QOpenSys/", 55, NODE_ZONE_LOCAL, 0, "", false},
        {"OS/2", parse_os2_line, "     0           DIR   05-12-97   16:44  PSFONTS", -1, NODE_ZONE_LOCAL, 0, "", false},
        {"MVS", parse_mvs_line, "WYOSPT 3420   2003/05/21  1  200  FB  80  8053  PS  MY.FILE", -1, NODE_ZONE_LOCAL, 0, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.line);
        auto entry = std::make_unique<DirNode>();
        // Left over from an earlier line: every fact must be written.
        std::memset(entry.get(), 0x5A, sizeof *entry);
        ASSERT_EQ(c.reader(c.line, entry.get()).verdict, LineVerdict::ENTRY);
        EXPECT_EQ((entry->facts & NODE_SECOND) != 0, c.second >= 0);
        if (c.second >= 0) {
            EXPECT_EQ(entry->second, c.second);
        }
        EXPECT_EQ(entry->facts & NODE_ZONE_MASK, c.zone);
        EXPECT_EQ(entry->zone_minutes, c.zone_minutes);
        EXPECT_EQ((entry->facts & NODE_OTHER) != 0, c.other);
        EXPECT_STREQ(entry->perm_at == 0 ? "" : entry->name + entry->perm_at, c.perm);
        // The texts the text and HTML reports show are untouched by them.
        EXPECT_EQ(std::strlen(entry->date_text), 10u);
        EXPECT_EQ(std::strlen(entry->time_text), 5u);
    }
}

TEST(ListingFacts, ThePermissionTextGoesWithTheLinkTargetOrItIsLeftOut) {
    auto entry = std::make_unique<DirNode>();
    ASSERT_EQ(unix_line("lrwxrwxrwx 1 ftp ftp 4 Jan 22 08:15 l -> a b", entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_STREQ(entry->name, "l");
    EXPECT_STREQ(entry->name + entry->target_at, "a b");
    EXPECT_STREQ(entry->name + entry->perm_at, "lrwxrwxrwx");
    EXPECT_EQ(node_name_bytes(entry.get()), std::strlen("l") + 1 + std::strlen("a b") + 1 + 10 + 1);

    // A name that fills the record leaves no room: no cut permission text.
    const std::string name(NODE_NAME_MAX - 5, 'n');
    ASSERT_EQ(unix_line("-rw-r--r-- 1 ftp ftp 4 Jan 22 08:15 " + name, entry.get()).verdict, LineVerdict::ENTRY);
    EXPECT_EQ(entry->perm_at, 0);

    // The walk's copy of an entry carries them along.
    ASSERT_EQ(parse_mlsd_line("type=dir;modify=20230405061512;perm=el;unique=802U1A; d", entry.get()).verdict,
              LineVerdict::ENTRY);
    auto copy = std::make_unique<DirNode>();
    std::strcpy(copy->name, entry->name);
    node_copy_facts(copy.get(), entry.get());
    EXPECT_STREQ(copy->name + copy->unique_at, "802U1A");
    EXPECT_STREQ(copy->name + copy->perm_at, "el");
    EXPECT_EQ(copy->second, 12);
    EXPECT_EQ(copy->facts, NODE_SECOND | NODE_ZONE_UTC);
}

}  // namespace
