// The crawl journal: a walk written at any point and read back goes on exactly
// as the walk itself would have; damaged files are refused with the reason;
// the file is replaced, never edited; a journal of another crawl is told apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/settings.h"
#include "support/test_util.h"
#include "walk/dir_tree.h"
#include "walk/journal.h"

namespace {

// path -> entries, each in a shorthand: "name/" a directory (with a unique fact of its own path,
// or "name/@fact" another's), "name>target" a link, anything else a file.
using Site = std::map<std::string, std::vector<std::string>>;

const Site SITE = {
    {"/site", {"a/", "f1", "ext>/outside", "b/", "in>a", "c/"}},
    {"/site/a", {"a1/", "a.txt", "a2/"}},
    {"/site/a/a1", {"deep/", "g"}},  // deep is closed by the depth limit
    {"/site/a/a2", {"x"}},
    {"/site/b", {"again/@/site/a", "b1/"}},  // the same directory as /site/a
    {"/site/b/b1", {"y"}},
    {"/site/c", {"z"}},
    {"/", {"site/", "readme"}},
    {"/site/ext", {"o1/", "o.txt"}},
    {"/site/ext/o1", {"w"}},
};

DirNode site_entry(const std::string& dir, const std::string& shorthand, bool uniques) {
    DirNode entry{};
    std::snprintf(entry.date_text, sizeof entry.date_text, "01/02/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "04:05");
    std::string name = shorthand;
    std::string extra;
    const size_t arrow = shorthand.find('>');
    const size_t slash = shorthand.find('/');
    if (arrow != std::string::npos) {
        name = shorthand.substr(0, arrow);
        extra = shorthand.substr(arrow + 1);
        entry.flags = NODE_LINK;
    } else if (slash != std::string::npos) {
        name = shorthand.substr(0, slash);
        entry.is_dir = 1;
        const size_t at = shorthand.find('@');
        extra = at != std::string::npos ? shorthand.substr(at + 1) : dir + "/" + name;
        if (!uniques) extra.clear();
    }
    std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
    if (!extra.empty()) {
        const uint16_t at = static_cast<uint16_t>(name.size() + 1);
        std::snprintf(entry.name + at, sizeof entry.name - at, "%s", extra.c_str());
        if (entry.is_dir != 0) entry.unique_at = at;
        else entry.target_at = at;
    }
    return entry;
}

// What a walk did: each directory handed out, and each entry added with the
// marks the walk gave it.
using Trace = std::vector<std::string>;

// Adds the first `limit` entries of the cursor directory's listing.
void list(DirWalk* walk, const std::string& dir, bool uniques, size_t limit, Trace* trace) {
    const auto found = SITE.find(dir);
    if (found == SITE.end()) return;
    for (size_t i = 0; i < found->second.size() && i < limit; ++i) {
        const DirNode entry = site_entry(dir, found->second[i], uniques);
        const WalkAdded added = walk_add_entry(walk, &entry);
        ASSERT_NE(added.node, nullptr);
        trace->push_back("  " + std::string(added.path) + " flags " + std::to_string(added.node->flags));
    }
}

// Hands out and lists up to `count` directories.
void walk_on(DirWalk* walk, bool uniques, Trace* trace, int count = 100) {
    for (int i = 0; i < count; ++i) {
        const char* dir = walk_next_dir(walk);
        if (dir == nullptr) return;
        const std::string path = dir;
        trace->push_back(path + (walk_current_is_link(walk) ? " (link)" : ""));
        ASSERT_NO_FATAL_FAILURE(list(walk, path, uniques, SIZE_MAX, trace));
    }
}

size_t listing_size(const char* dir) {
    const auto found = SITE.find(dir);
    return found != SITE.end() ? found->second.size() : 0;
}

struct JournalTest : ::testing::Test {
    vtest::TempDir work;
    std::string path;
    DirWalk walk{};
    DirWalk resumed{};

    void SetUp() override {
        ASSERT_TRUE(work.ok());
        path = work.file("site.state");
        LevelDeep = 3;
        FollowLinks = 1;
    }
    void TearDown() override {
        walk_release(&walk);
        walk_release(&resumed);
        LevelDeep = 0;
        FollowLinks = 0;
    }

    JournalHead head_at(uint32_t next_dir) const {
        JournalHead head;
        head.host = "archive";
        head.root = walk.root_path;
        head.settings = "LevelDeep=3 FollowLinks=1";
        head.text_bytes = 1000 + next_dir;
        head.html_bytes = 2000;
        head.refused_bytes = 30;
        head.refused_count = 1;
        head.jsonl_bytes = 4000 + next_dir;
        head.jsonl = JsonlCounts{next_dir, 2, 3, 4, 5};
        head.file_bytes = 6000 + next_dir;
        head.next_dir = next_dir;
        return head;
    }
};

// The journal is written after any number of listings (and, without unique
// facts, in the middle of one), read into a fresh walk, and that walk goes
// on: together with what came before the cut it does exactly what the walk
// did uninterrupted. A listing cut off is done again in full.
TEST_F(JournalTest, AWalkReadBackGoesOnAsTheWalkItself) {
    for (const char* root : {"/site", "/"}) {
        for (bool uniques : {true, false}) {
            walk_release(&walk);
            walk_init(&walk, root);
            Trace whole;
            walk_on(&walk, uniques, &whole);
            const size_t listed = walk.dir_count;  // more than were listed: an upper bound for the cuts

            for (size_t cut = 0; cut <= listed; ++cut) {
                for (bool mid_listing : {false, true}) {
                    SCOPED_TRACE(std::string(root) + (uniques ? " with unique facts" : "") + ", cut after " +
                                 std::to_string(cut) + (mid_listing ? " and half a listing" : ""));
                    walk_release(&walk);
                    walk_init(&walk, root);
                    Trace before;
                    walk_on(&walk, uniques, &before, static_cast<int>(cut));
                    uint32_t next_dir = walk.state == WALK_LISTING ? walk.cursor + 1 : walk.dir_count;
                    bool added_dirs = false;
                    if (mid_listing) {
                        const char* dir = walk_next_dir(&walk);
                        if (dir == nullptr) continue;
                        const uint32_t dirs = walk.dir_count;
                        Trace lost;
                        list(&walk, dir, uniques, (listing_size(dir) + 1) / 2, &lost);
                        added_dirs = walk.dir_count > dirs;
                        next_dir = walk.cursor;
                    }
                    const uint64_t entries = walk.entries;

                    std::string why;
                    const bool written = journal_write(path, head_at(next_dir), &walk, &why);
                    if (mid_listing && uniques && added_dirs) {
                        // No telling which unique facts the cut-off listing added.
                        EXPECT_FALSE(written);
                        EXPECT_NE(why.find("unique facts"), std::string::npos) << why;
                        continue;
                    }
                    ASSERT_TRUE(written) << why;
                    JournalHead head;
                    ASSERT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
                    // A crawl resumed may be cut off again before it moves.
                    ASSERT_TRUE(journal_write(path, head, &resumed, &why)) << why;
                    ASSERT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
                    EXPECT_EQ(head.next_dir, next_dir);
                    EXPECT_EQ(head.text_bytes, 1000 + next_dir);
                    EXPECT_EQ(head.jsonl_bytes, 4000 + next_dir);
                    EXPECT_EQ(head.jsonl.files, next_dir);
                    EXPECT_EQ(head.jsonl.bytes, 5u);
                    EXPECT_EQ(head.file_bytes, 6000 + next_dir);
                    EXPECT_EQ(resumed.entries, entries);
                    Trace after = before;
                    walk_on(&resumed, uniques, &after);
                    EXPECT_EQ(after, whole);
                    EXPECT_EQ(walk_next_dir(&resumed), nullptr);
                }
            }

            // A finished walk read back has nothing left to hand out.
            walk_release(&walk);
            walk_init(&walk, root);
            Trace all;
            walk_on(&walk, uniques, &all);
            std::string why;
            ASSERT_TRUE(journal_write(path, head_at(walk.dir_count), &walk, &why)) << why;
            JournalHead head;
            ASSERT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
            EXPECT_EQ(walk_next_dir(&resumed), nullptr);
            EXPECT_EQ(resumed.state, WALK_FINISHED);
        }
    }
}


// The stored journal's bytes: where its directory records start, and a
// checksum made good again after an edit, so that the checks behind it are
// reached.
struct Layout {
    std::string bytes;
    size_t dirs_at;
    size_t next_dir_at;

    uint64_t fnv1a(size_t size) const {
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        return hash;
    }
    void reseal() {
        const uint64_t sum = fnv1a(bytes.size() - 8);
        for (size_t i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<char>(sum >> (8 * i));
    }
    void put(size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
};

TEST_F(JournalTest, DamagedJournalsAreRefusedWithTheReason) {
    walk_init(&walk, "/site");
    Trace trace;
    walk_on(&walk, true, &trace, 3);
    JournalHead written = head_at(walk.cursor + 1);
    std::string why;
    ASSERT_TRUE(journal_write(path, written, &walk, &why)) << why;
    Layout good{vtest::read_file(path), 0, 0};
    const size_t header = good.bytes.find('\n') + 1;
    const size_t texts = 12 + written.host.size() + written.root.size() + written.settings.size();
    good.next_dir_at = header + texts + 3 * 8 + 4;
    good.dirs_at = good.next_dir_at + 4 + 7 * 8 + 8 + 4;
    ASSERT_EQ(good.bytes.substr(0, header), "vantrel crawl journal 3\n");

    struct Case {
        const char* what;
        std::string (*make)(Layout);
        const char* reason;
    } cases[] = {
        {"empty", [](Layout) { return std::string(); }, "empty, not a crawl journal"},
        {"cut in the first line", [](Layout l) { return l.bytes.substr(0, 10); }, "damaged (cut short)"},
        {"cut after the version", [](Layout l) { return l.bytes.substr(0, 23); }, "damaged (cut short)"},
        {"cut after the first line", [](Layout l) { return l.bytes.substr(0, 28); }, "damaged (cut short)"},
        {"cut in the directories", [](Layout l) { return l.bytes.substr(0, l.dirs_at + 5); }, "damaged (checksum)"},
        {"cut by one byte", [](Layout l) { return l.bytes.substr(0, l.bytes.size() - 1); }, "damaged (checksum)"},
        {"a byte changed",
         [](Layout l) {
             l.bytes[l.bytes.size() / 2] ^= 0x10;
             return l.bytes;
         },
         "damaged (checksum)"},
        {"another file", [](Layout) { return std::string("[Settings]\nHost=archive\n"); }, "not a crawl journal"},
        {"another version",
         [](Layout l) { return "vantrel crawl journal 4" + l.bytes.substr(l.bytes.find('\n')); },
         "a crawl journal of version 4; this program reads version 3"},
        {"a parent after its child",
         [](Layout l) {
             l.put(l.dirs_at + 8, 5, 4);  // directory 1's parent
             l.reseal();
             return l.bytes;
         },
         "damaged (directory 1 has no parent before it)"},
        {"a name past the names",
         [](Layout l) {
             l.put(l.dirs_at + 8 + 4, 0xFFFF, 2);  // directory 1's name length
             l.reseal();
             return l.bytes;
         },
         "damaged (the names do not fit the directories)"},
        {"going on past the last directory",
         [](Layout l) {
             l.put(l.next_dir_at, 1000, 4);
             l.reseal();
             return l.bytes;
         },
         "damaged (it goes on past its last directory)"},
        {"a directory count past the end",
         [](Layout l) {
             l.put(l.dirs_at - 4, 0x7FFFFFFF, 4);
             l.reseal();
             return l.bytes;
         },
         "damaged (the directories run past the end)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vtest::write_file(path, c.make(good)));
        walk_init(&resumed, "/elsewhere");
        JournalHead head;
        EXPECT_FALSE(journal_read(path, &head, &resumed, &why));
        EXPECT_EQ(why, path + ": " + c.reason);
        EXPECT_EQ(resumed.dir_count, 0u);
        EXPECT_EQ(resumed.dirs, nullptr);
        EXPECT_EQ(resumed.state, WALK_NOT_STARTED);
    }
    // Every cut of the file is refused, wherever it falls.
    for (size_t size = 0; size < good.bytes.size(); ++size) {
        ASSERT_TRUE(vtest::write_file(path, good.bytes.substr(0, size)));
        JournalHead head;
        EXPECT_FALSE(journal_read(path, &head, &resumed, &why)) << size;
    }
    ASSERT_TRUE(vtest::write_file(path, good.bytes));
    JournalHead head;
    EXPECT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
    EXPECT_FALSE(journal_read(work.file("none.state"), &head, &resumed, &why));
    EXPECT_EQ(why, work.file("none.state") + ": " + std::strerror(ENOENT));
}

// The journal is a new file renamed over the old one: a reader never meets
// half of it, a link to the old one keeps the old one, and one ".new" left by
// a crash is neither read nor written through.
TEST_F(JournalTest, TheJournalIsReplacedNeverEdited) {
    walk_init(&walk, "/site");
    Trace trace;
    walk_on(&walk, false, &trace, 2);
    std::string why;
    ASSERT_TRUE(journal_write(path, head_at(walk.cursor + 1), &walk, &why)) << why;
    const std::string first = vtest::read_file(path);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A crash between writing and renaming leaves a .new; here it is a link
    // to a file that must not be touched.
    const std::string victim = work.file("victim");
    ASSERT_TRUE(vtest::write_file(victim, "keep me"));
    ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
    ASSERT_EQ(link(path.c_str(), work.file("old").c_str()), 0);
    JournalHead head;
    ASSERT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
    EXPECT_EQ(head.next_dir, walk.cursor + 1);

    walk_on(&walk, false, &trace, 2);
    ASSERT_TRUE(journal_write(path, head_at(walk.cursor + 1), &walk, &why)) << why;
    EXPECT_EQ(vtest::read_file(victim), "keep me");
    EXPECT_EQ(vtest::read_file(work.file("old")), first);
    EXPECT_FALSE(vtest::file_exists(path + ".new"));
    ASSERT_TRUE(journal_read(path, &head, &resumed, &why)) << why;
    EXPECT_EQ(head.next_dir, walk.cursor + 1);

    // A journal that cannot be written leaves the one there as it was.
    const std::string kept = vtest::read_file(path);
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
    EXPECT_FALSE(journal_write(path, head_at(walk.cursor + 1), &walk, &why));
    EXPECT_EQ(why.rfind(path + ".new: ", 0), 0u) << why;
    EXPECT_EQ(vtest::read_file(path), kept);
    ASSERT_EQ(rmdir((path + ".new").c_str()), 0);
    // Nor is one written for a walk that does not fit its head.
    JournalHead other = head_at(walk.cursor + 1);
    other.root = "/pub";
    EXPECT_FALSE(journal_write(path, other, &walk, &why));
    EXPECT_EQ(why, path + ": not written: the walk starts at /site, not at /pub");
    EXPECT_EQ(vtest::read_file(path), kept);

    ASSERT_TRUE(vtest::write_file(path + ".new", "left over"));
    journal_remove(path);
    EXPECT_FALSE(vtest::file_exists(path));
    EXPECT_FALSE(vtest::file_exists(path + ".new"));
}

TEST(JournalMatches, AnotherCrawlsJournalIsRefused) {
    JournalHead journal;
    journal.host = "a.example";
    journal.root = "/pub";
    journal.settings = "LevelDeep=3 FindWord=x";
    struct Case {
        const char* host;
        const char* root;
        const char* settings;
        const char* why;  // nullptr: it matches
    } cases[] = {
        {"a.example", "/pub", "LevelDeep=3 FindWord=x", nullptr},
        {"b.example", "/pub", "LevelDeep=3 FindWord=x",
         "the journal is of another crawl (host a.example, root /pub): remove it or run without --resume"},
        {"a.example", "/", "LevelDeep=3 FindWord=x",
         "the journal is of another crawl (host a.example, root /pub): remove it or run without --resume"},
        {"a.example", "/pub", "LevelDeep=4 FindWord=x",
         "the journal's crawl had other settings (LevelDeep=3 FindWord=x): remove it or run without --resume"},
    };
    for (const Case& c : cases) {
        JournalHead now = journal;
        now.host = c.host;
        now.root = c.root;
        now.settings = c.settings;
        now.next_dir = 7;  // how far a crawl got is no part of which crawl it is
        std::string why;
        EXPECT_EQ(journal_matches(journal, now, &why), c.why == nullptr) << c.host << " " << c.root;
        if (c.why != nullptr) {
            EXPECT_EQ(why, c.why);
        }
    }
}

}  // namespace
