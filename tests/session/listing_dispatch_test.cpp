// The dispatch over a whole listing: the run's format learnt from the first
// entry when the server type does not say, lines of other formats still
// read, VMS names alone on their line joined to the next, MLSD listings read
// by the MLSD reader alone, and the lines no reader takes counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "session/codes.h"
#include "session/listing_parser.h"

namespace {

struct Read {
    std::vector<std::string> names;
    uint32_t unreadable;
};

Read read_listing(ListingReader* reader, bool machine, const std::vector<std::string>& lines) {
    const ListingDate today{12, 25, "2026"};
    auto entry = std::make_unique<DirNode>();
    listing_reader_start(reader, machine);
    Read out;
    for (const std::string& line : lines) {
        if (listing_read_line(reader, line, today, entry.get()).verdict == LineVerdict::ENTRY)
            out.names.push_back(entry->name);
    }
    listing_reader_finish(reader);
    out.unreadable = reader->unreadable;
    return out;
}

const std::string DOS_DIR = "06-25-02  10:30AM       <DIR>          docs";
const std::string DOS_FILE = "2014-03-07  17:52           1,234,567 notes.txt";
const std::string UNIX_FILE = "-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 readme.txt";
const std::string EPLF_FILE = "+i8388621.48594,m825718503,r,s280,\tdjb.html";

TEST(ListingDispatch, ServerTypesChooseTheirFormat) {
    EXPECT_EQ(listing_format(OS_UNIX), ListingFormat::UNIX);
    EXPECT_EQ(listing_format(OS_SUNOS), ListingFormat::UNIX);
    EXPECT_EQ(listing_format(OS_WINDOWS_NT), ListingFormat::FIXED_COLUMNS);
    EXPECT_EQ(listing_format(OS_MVS), ListingFormat::MVS);
    EXPECT_EQ(listing_format(OS_VMS_UCX), ListingFormat::VMS);
    EXPECT_EQ(listing_format(OS_MULTINET), ListingFormat::VMS);
    EXPECT_EQ(listing_format(OS_OS2), ListingFormat::OS2);
    EXPECT_EQ(listing_format(OS_OS400), ListingFormat::AS400);
    EXPECT_EQ(listing_format(OS_UNKNOWN), ListingFormat::UNKNOWN);
}

// The type says nothing: the first entry shows the format, which stays for
// the next listings; a line of another format is still read.
TEST(ListingDispatch, UnknownTypeLearnsTheFormatFromTheFirstEntry) {
    ListingReader reader{};
    reader.format = ListingFormat::UNKNOWN;
    Read first = read_listing(&reader, false, {"", DOS_DIR, DOS_FILE, UNIX_FILE, EPLF_FILE});
    EXPECT_EQ(first.names, (std::vector<std::string>{"docs", "notes.txt", "readme.txt", "djb.html"}));
    EXPECT_EQ(first.unreadable, 0u);
    EXPECT_EQ(reader.format, ListingFormat::DOS);
    Read second = read_listing(&reader, false, {DOS_FILE});
    EXPECT_EQ(second.names, (std::vector<std::string>{"notes.txt"}));
    EXPECT_EQ(reader.format, ListingFormat::DOS);
}

// Lines no reader takes are counted per listing; blank lines and a Unix
// total are a listing's own, not lost entries.
TEST(ListingDispatch, LinesNoReaderTakesAreCounted) {
    ListingReader reader{};
    reader.format = ListingFormat::UNIX;
    Read read = read_listing(&reader, false,
                             {"total 12", "   ", UNIX_FILE, "this is no listing line", "-rw-r--r-- 1 a b 12 Mar 33 1996 x"});
    EXPECT_EQ(read.names, (std::vector<std::string>{"readme.txt"}));
    EXPECT_EQ(read.unreadable, 2u);
    EXPECT_EQ(read_listing(&reader, false, {UNIX_FILE}).unreadable, 0u) << "the count is per listing";
}

// An MLSD listing is read by the MLSD reader alone: a LIST line in it is
// unreadable, not an entry.
TEST(ListingDispatch, MlsdListingsAreReadAsMlsdOnly) {
    ListingReader reader{};
    reader.format = ListingFormat::UNIX;
    Read read = read_listing(&reader, true,
                             {"type=cdir;modify=20230405061512; /pub", "type=file;size=5;modify=20230405061512; a b",
                              UNIX_FILE, ""});
    EXPECT_EQ(read.names, (std::vector<std::string>{"a b"}));
    EXPECT_EQ(read.unreadable, 1u);
    EXPECT_EQ(reader.format, ListingFormat::UNIX) << "MLSD teaches nothing of LIST's format";
}

// A VMS name too long for its line comes alone, its details on the next
// line; a name left waiting at the end of the listing is counted.
TEST(ListingDispatch, VmsNamesAloneAreJoinedToTheirDetails) {
    ListingReader reader{};
    reader.format = ListingFormat::VMS;
    Read read = read_listing(&reader, false,
                             {"Directory DISK$USER:[ANONYMOUS]", "",
                              "A_VERY_LONG_FILE_NAME_INDEED_FOR_ONE_LINE.TXT;1",
                              "                    2/4        12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,RE)",
                              "NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)",
                              "DANGLING_NAME.TXT;2"});
    EXPECT_EQ(read.names, (std::vector<std::string>{"A_VERY_LONG_FILE_NAME_INDEED_FOR_ONE_LINE.TXT;1", "NOTES.TXT;3"}));
    EXPECT_EQ(read.unreadable, 1u);
}

}  // namespace
