// The directory tree: full paths, breadth-first order, the depth limit, the
// end of the walk, what the tree keeps per entry, and running out of memory at
// every allocation it makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "walk/dir_tree.h"

namespace {

using Listing = std::map<std::string, std::vector<std::string>>;

DirNode make_entry(const char* name, bool is_dir) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.date_text, sizeof entry.date_text, "01/02/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "04:05");
    entry.is_dir = is_dir ? 1 : 0;
    entry.size = is_dir ? 0 : 100;
    return entry;
}

// Fails the allocation after this many have succeeded.
int AllocationsLeft = 0;
void* limited_allocate(size_t size) {
    if (AllocationsLeft-- <= 0) return nullptr;
    return std::malloc(size);
}
void* no_memory(size_t) { return nullptr; }

struct Walked {
    std::vector<std::string> listed;    // paths handed out, in order
    std::vector<std::string> reported;  // full paths of the added entries
    int failures = 0;                   // allocations that failed and were retried
    int peeks_held = 0;                 // directories known before the one ahead was listed
    // Peeks further ahead, taken before the listing's entries were added:
    // (index in `listed` the peek foretells, path).
    std::vector<std::pair<size_t, std::string>> foretold;
};

struct TreeTest : ::testing::Test {
    DirWalk walk{};
    void SetUp() override { LevelDeep = 0; }
    void TearDown() override {
        walk_release(&walk);
        LevelDeep = 0;
    }

    // Walks a server whose directories hold `listing` (path -> entries; a
    // trailing "/" marks a directory), taking memory from `allocate`. A failed
    // allocation must leave the walk as it was; the step is then retried with
    // memory.
    Walked walk_all(const char* root, const Listing& listing, void* (*allocate)(size_t) = nullptr) {
        walk_release(&walk);
        walk_init(&walk, root);
        walk.allocate = allocate;
        Walked out;
        // What a peek before the last listing's entries were added said
        // would come next: the peek must not move the walk, and must hold
        // whatever that listing added.
        std::string peeked;
        for (int guard = 0; guard < 1000; ++guard) {
            const char* dir = walk_next_dir(&walk);
            if (!peeked.empty()) {
                EXPECT_STREQ(dir, peeked.c_str());
                ++out.peeks_held;
            }
            if (dir == nullptr && walk.state == WALK_NOT_STARTED) {
                ++out.failures;
                EXPECT_EQ(walk.dir_count, 0u);
                walk.allocate = std::malloc;
                dir = walk_next_dir(&walk);
            }
            if (dir == nullptr) break;
            const std::string answer = dir;
            out.listed.push_back(answer);
            for (uint32_t further = 3; further >= 1; --further) {
                const char* later = walk_peek_dir(&walk, further);
                if (later != nullptr) out.foretold.emplace_back(out.listed.size() + further, later);
            }
            const char* ahead = walk_peek_dir(&walk, 0);
            peeked = ahead != nullptr ? ahead : "";
            EXPECT_EQ(walk_peek_dir(&walk, 0) != nullptr, !peeked.empty()) << "peeking twice changes nothing";
            auto found = listing.find(answer);
            if (found == listing.end()) continue;
            for (const std::string& name : found->second) {
                bool is_dir = !name.empty() && name.back() == '/';
                DirNode entry = make_entry(name.substr(0, is_dir ? name.size() - 1 : name.size()).c_str(), is_dir);
                const uint32_t dirs = walk.dir_count;
                const uint32_t names = walk.names_length;
                const uint64_t entries = walk.entries;
                WalkAdded added = walk_add_entry(&walk, &entry);
                if (added.node == nullptr) {
                    ++out.failures;
                    EXPECT_EQ(walk.dir_count, dirs) << name;
                    EXPECT_EQ(walk.names_length, names) << name;
                    EXPECT_EQ(walk.entries, entries) << name;
                    walk.allocate = std::malloc;
                    added = walk_add_entry(&walk, &entry);
                    EXPECT_NE(added.node, nullptr) << name;
                }
                if (added.node == nullptr) continue;
                // What is handed back is what the walk took, under the path it keeps.
                EXPECT_STREQ(added.path, walk_entry_path(&walk)) << name;
                EXPECT_EQ(added.length, std::strlen(added.path)) << name;
                EXPECT_STREQ(added.node->name, entry.name) << name;
                EXPECT_EQ(added.node->is_dir, entry.is_dir) << name;
                out.reported.push_back(added.path);
            }
            // The answer stays valid while its listing grows the tree.
            EXPECT_EQ(std::string(dir), answer);
        }
        for (const auto& [index, path] : out.foretold) {
            EXPECT_EQ(index < out.listed.size() ? out.listed[index] : "(never listed)", path)
                << "peek further ahead held";
        }
        return out;
    }
};

TEST(PathPrepend, AddsOneSlashOnlyWhereThePrefixLacksIt) {
    struct Case {
        const char* path;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"b", "a", "a/b"},
        {"b", "a/", "a/b"},
        {"b", "/", "/b"},
        {"b", "", "/b"},
        {"c", "/pub/", "/pub/c"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        path_prepend(path, c.prefix);
        EXPECT_EQ(path, c.expected) << c.prefix << " + " << c.path;
    }
}

TEST(NodeFullPath, FollowsAHandBuiltParentChain) {
    const char* roots[][2] = {{"/pub", "/pub/b/c"}, {"/", "/b/c"}, {"/pub/", "/pub/b/c"}};
    for (const auto& r : roots) {
        DirNode root{}, b{}, c{};
        node_init(&root, nullptr, nullptr);
        node_init(&b, &root, &root);
        node_init(&c, &b, &b);
        std::snprintf(root.name, sizeof root.name, "%s", r[0]);
        std::snprintf(b.name, sizeof b.name, "b");
        std::snprintf(c.name, sizeof c.name, "c");
        std::string path;
        node_full_path(&c, path);
        EXPECT_EQ(path, r[1]);
        EXPECT_EQ(node_depth(&c), 2);
        EXPECT_EQ(node_depth(&root), 0);
    }
}

TEST_F(TreeTest, FullPathsUnderDifferentRoots) {
    struct Case {
        const char* root;
        const char* docs;
    } cases[] = {
        {"/pub", "/pub/docs"},
        {"/", "/docs"},
        {"/pub/", "/pub/docs"},
        {"", "/docs"},  // an empty prefix does not end in "/"
    };
    for (const Case& c : cases) {
        std::string docs = c.docs;
        Walked w = walk_all(c.root, {{c.root, {"docs/", "top.txt"}}, {docs, {"a.txt", "sub/"}}});
        EXPECT_EQ(w.listed, (std::vector<std::string>{c.root, docs, docs + "/sub"})) << "root \"" << c.root << "\"";
        std::string top = c.root[0] == '\0' || c.root[std::strlen(c.root) - 1] != '/' ? std::string(c.root) + "/"
                                                                                       : std::string(c.root);
        EXPECT_EQ(w.reported, (std::vector<std::string>{docs, top + "top.txt", docs + "/a.txt", docs + "/sub"}));
    }
}

TEST_F(TreeTest, BreadthFirstAndFilesAreNeverHandedOut) {
    Walked w = walk_all("/", {
                                 {"/", {"f1", "A/", "f2", "B/"}},
                                 {"/A", {"A1/", "a.txt"}},
                                 {"/B", {"B1/"}},
                             });
    EXPECT_EQ(w.listed, (std::vector<std::string>{"/", "/A", "/B", "/A/A1", "/B/B1"}));
    // Each directory but /A was known before the one ahead of it was
    // listed; /A came out of the root's own listing.
    EXPECT_EQ(w.peeks_held, 3);
    EXPECT_TRUE(w.foretold.empty()) << "never two directories known ahead";
    EXPECT_EQ(walk_peek_dir(&walk, 0), nullptr);
    // The finished walk stays finished.
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
    EXPECT_EQ(walk.cursor, WALK_NONE);
}

TEST_F(TreeTest, KeepsOnlyDirectoriesInCreationOrderWithTheirParents) {
    walk_all("/", {{"/", {"a", "b/", "c", "e/"}}, {"/b", {"d", "f/"}}});
    EXPECT_EQ(walk.entries, 6u);
    ASSERT_EQ(walk.dir_count, 4u);
    struct Kept {
        const char* name;
        uint32_t parent;
    } kept[] = {{"/", WALK_NONE}, {"b", 0}, {"e", 0}, {"f", 1}};
    for (uint32_t i = 0; i < 4; ++i) {
        const WalkDir& d = walk.dirs[i];
        EXPECT_EQ(std::string(walk.names + d.name_at, d.name_length), kept[i].name);
        EXPECT_EQ(d.parent, kept[i].parent) << kept[i].name;
        EXPECT_TRUE(d.flags & NODE_VISITED) << "every directory was listed";
    }
    EXPECT_EQ(walk.names_length, 4u) << "file names are not kept";
}

TEST_F(TreeTest, FileEntriesNeedNoMemoryOnceTheWalkIsUnderWay) {
    walk_init(&walk, "/pub");
    ASSERT_STREQ(walk_next_dir(&walk), "/pub");
    walk.allocate = no_memory;
    std::string name(259, 'n');
    for (int i = 0; i < 10000; ++i) {
        DirNode entry = make_entry(i % 2 == 0 ? "f" : name.c_str(), false);
        ASSERT_NE(walk_add_entry(&walk, &entry).node, nullptr) << i;
    }
    EXPECT_EQ(walk_entry_path(&walk), "/pub/" + name);
    EXPECT_EQ(walk.dir_count, 1u);
    EXPECT_EQ(walk.entries, 10000u);
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
}

TEST_F(TreeTest, LevelDeepLimitsWhichDirectoriesAreListed) {
    const Listing tree = {
        {"/r", {"A/", "x"}},
        {"/r/A", {"AA/"}},
        {"/r/A/AA", {"AAA/"}},
        {"/r/A/AA/AAA", {"deep"}},
    };
    struct Case {
        uint16_t level;
        std::vector<std::string> listed;
    } cases[] = {
        {0, {"/r", "/r/A", "/r/A/AA", "/r/A/AA/AAA"}},
        {1, {"/r"}},
        {2, {"/r", "/r/A"}},
        {65535, {"/r", "/r/A", "/r/A/AA", "/r/A/AA/AAA"}},
    };
    for (const Case& c : cases) {
        LevelDeep = c.level;
        Walked w = walk_all("/r", tree);
        EXPECT_EQ(w.listed, c.listed) << "LevelDeep " << c.level;
        // The directories at the limit are still reported, only closed.
        if (c.level == 1) {
            EXPECT_EQ(w.reported, (std::vector<std::string>{"/r/A", "/r/x"}));
            EXPECT_TRUE(walk.dirs[1].flags & NODE_VISITED);
        }
    }
}

// Looking further ahead skips the directories the depth limit closed, as
// handing them out does, and finds nothing past the last one left.
TEST_F(TreeTest, PeeksFurtherAheadFollowTheWalksOrder) {
    LevelDeep = 2;
    Walked w = walk_all("/r", {
                                  {"/r", {"A/", "B/", "f", "C/"}},
                                  {"/r/A", {"A1/", "A2/"}},
                                  {"/r/B", {"B1/"}},
                              });
    EXPECT_EQ(w.listed, (std::vector<std::string>{"/r", "/r/A", "/r/B", "/r/C"}));
    const std::vector<std::pair<size_t, std::string>> foretold{{3, "/r/C"}};
    EXPECT_EQ(w.foretold, foretold) << "only from /r/A was a directory known two ahead";
    EXPECT_EQ(walk_peek_dir(&walk, 0), nullptr);
    EXPECT_EQ(walk_peek_dir(&walk, 5), nullptr);

    walk_release(&walk);
    walk_init(&walk, "/r");
    ASSERT_STREQ(walk_next_dir(&walk), "/r");
    for (const char* name : {"A", "B", "C", "D"}) {
        DirNode entry = make_entry(name, true);
        ASSERT_NE(walk_add_entry(&walk, &entry).node, nullptr);
    }
    ASSERT_STREQ(walk_next_dir(&walk), "/r/A");
    DirNode closed = make_entry("AA", true);  // at the limit
    const WalkAdded added = walk_add_entry(&walk, &closed);
    ASSERT_NE(added.node, nullptr);
    EXPECT_EQ(added.node->flags, NODE_VISITED) << "handed back as closed";
    EXPECT_STREQ(walk_peek_dir(&walk, 0), "/r/B");
    EXPECT_STREQ(walk_peek_dir(&walk, 2), "/r/D");
    EXPECT_EQ(walk_peek_dir(&walk, 3), nullptr) << "/r/A/AA is closed";
    EXPECT_STREQ(walk_next_dir(&walk), "/r/B") << "peeking moved nothing";
}

TEST_F(TreeTest, AKeptDirectoryIgnoresTheEntrysLinksAndFlags) {
    walk_init(&walk, nullptr);
    ASSERT_STREQ(walk_next_dir(&walk), "/") << "no root path means /";
    DirNode entry = make_entry("sub", true);
    entry.flags = NODE_VISITED;  // whatever the parser left there
    entry.parent = &entry;
    ASSERT_NE(walk_add_entry(&walk, &entry).node, nullptr);
    EXPECT_EQ(walk.dirs[1].parent, 0u);
    EXPECT_STREQ(walk_next_dir(&walk), "/sub");
}

// Long names and paths and more directories than the first blocks hold, so
// the walk grows every buffer it has; each allocation in turn fails once.
TEST_F(TreeTest, RunningOutOfMemoryAnywhereLeavesTheWalkUnchanged) {
    const std::string a(255, 'a'), b(255, 'b'), c(255, 'c'), d(255, 'd');
    Listing tree;
    std::vector<std::string>& root = tree["/r"];
    root.push_back(a + "/");
    for (int i = 0; i < 70; ++i) root.push_back("s" + std::to_string(i) + "/");
    root.push_back("f");
    tree["/r/" + a] = {b + "/"};
    tree["/r/" + a + "/" + b] = {c + "/"};
    tree["/r/" + a + "/" + b + "/" + c] = {d + "/", "file.txt"};
    tree["/r/" + a + "/" + b + "/" + c + "/" + d] = {"end.txt"};

    const Walked clean = walk_all("/r", tree);
    ASSERT_EQ(clean.failures, 0);
    ASSERT_EQ(clean.listed.size(), 75u);
    EXPECT_EQ(clean.reported.back(), "/r/" + a + "/" + b + "/" + c + "/" + d + "/end.txt");

    int failing = 0;
    for (; failing < 100; ++failing) {
        AllocationsLeft = failing;
        Walked w = walk_all("/r", tree, limited_allocate);
        if (w.failures == 0) break;  // every allocation has had its turn
        EXPECT_EQ(w.failures, 1) << "allocation " << failing;
        EXPECT_EQ(w.listed, clean.listed) << "allocation " << failing;
        EXPECT_EQ(w.reported, clean.reported) << "allocation " << failing;
    }
    EXPECT_GT(failing, 6) << "the walk should have grown each of its buffers";
    EXPECT_LT(failing, 100);
}

TEST(NodeInit, LinksBehindItsPredecessorAndClearsAllButTheName) {
    DirNode a{};
    DirNode b;
    std::memset(&b, 0x5A, sizeof b);
    std::snprintf(b.name, sizeof b.name, "keep");
    node_init(&a, nullptr, nullptr);
    EXPECT_EQ(node_init(&b, &a, &a), &b);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(b.parent, &a);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_STREQ(b.name, "keep");
    EXPECT_EQ(b.flags, 0);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.is_dir, 0);
    for (char c : b.date_text) EXPECT_EQ(c, '\0');
    for (char c : b.time_text) EXPECT_EQ(c, '\0');
}

}  // namespace
