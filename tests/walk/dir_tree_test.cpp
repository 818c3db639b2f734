// The directory tree: full paths, breadth-first order, the depth limit, the
// end of the walk and running out of memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "walk/dir_tree.h"

namespace {

DirNode make_entry(const char* name, bool is_dir) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.date_text, sizeof entry.date_text, "01/02/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "04:05");
    entry.is_dir = is_dir ? 1 : 0;
    entry.size = is_dir ? 0 : 100;
    return entry;
}

struct TreeTest : ::testing::Test {
    DirWalk walk{};
    void SetUp() override { LevelDeep = 0; }
    void TearDown() override {
        walk_release(&walk);
        walk_allocate = std::malloc;
        LevelDeep = 0;
    }

    // Walks a server whose directories hold `listing` (path -> entries; a
    // trailing "/" marks a directory) and returns the paths handed out.
    std::vector<std::string> walk_all(const char* root, const std::map<std::string, std::vector<std::string>>& listing) {
        walk_init(&walk, root);
        std::vector<std::string> handed_out;
        for (int guard = 0; guard < 100; ++guard) {
            const char* dir = walk_next_dir(&walk);
            if (dir == nullptr) break;
            handed_out.push_back(dir);
            auto found = listing.find(dir);
            if (found == listing.end()) continue;
            for (const std::string& name : found->second) {
                bool is_dir = !name.empty() && name.back() == '/';
                DirNode entry = make_entry(name.substr(0, is_dir ? name.size() - 1 : name.size()).c_str(), is_dir);
                EXPECT_EQ(walk_add_entry(&walk, &entry), 1);
            }
        }
        return handed_out;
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

TEST_F(TreeTest, FullPathsUnderDifferentRoots) {
    struct Case {
        const char* root;
        const char* docs;
        const char* file;
    } cases[] = {
        {"/pub", "/pub/docs", "/pub/docs/a.txt"},
        {"/", "/docs", "/docs/a.txt"},
        {"/pub/", "/pub/docs", "/pub/docs/a.txt"},
    };
    for (const Case& c : cases) {
        walk_release(&walk);
        std::vector<std::string> dirs = walk_all(c.root, {{c.root, {"docs/"}}, {c.docs, {"a.txt"}}});
        ASSERT_EQ(dirs.size(), 2u) << c.root;
        EXPECT_EQ(dirs[0], c.root) << "the root is handed out unchanged";
        EXPECT_EQ(dirs[1], c.docs);
        std::string path;
        node_full_path(walk.last, path);
        EXPECT_EQ(path, c.file);
        EXPECT_EQ(node_depth(walk.last), 2);
        EXPECT_EQ(node_depth(walk.first), 0);
    }
}

TEST_F(TreeTest, BreadthFirstAndFilesAreNeverHandedOut) {
    std::vector<std::string> dirs = walk_all("/", {
                                                      {"/", {"f1", "A/", "f2", "B/"}},
                                                      {"/A", {"A1/", "a.txt"}},
                                                      {"/B", {"B1/"}},
                                                  });
    EXPECT_EQ(dirs, (std::vector<std::string>{"/", "/A", "/B", "/A/A1", "/B/B1"}));
    // The finished walk stays finished.
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
    EXPECT_EQ(walk.cursor, nullptr);
}

TEST_F(TreeTest, CreationChainLinksEveryNodeBothWays) {
    walk_all("/", {{"/", {"a", "b/", "c"}}, {"/b", {"d"}}});
    std::vector<std::string> forward;
    const DirNode* tail = nullptr;
    for (const DirNode* n = walk.first; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, tail);
        forward.push_back(n->name);
        tail = n;
    }
    EXPECT_EQ(tail, walk.last);
    EXPECT_EQ(forward, (std::vector<std::string>{"/", "a", "b", "c", "d"}));
    EXPECT_STREQ(walk.last->parent->name, "b");
}

TEST_F(TreeTest, LevelDeepLimitsWhichDirectoriesAreListed) {
    const std::map<std::string, std::vector<std::string>> tree = {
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
        walk_release(&walk);
        LevelDeep = c.level;
        EXPECT_EQ(walk_all("/r", tree), c.listed) << "LevelDeep " << c.level;
        // The directories at the limit are still in the tree, only closed.
        if (c.level == 1) {
            ASSERT_NE(walk.last, nullptr);
            EXPECT_STREQ(walk.last->name, "x");
            EXPECT_TRUE(walk.first->next->flags & NODE_VISITED);
        }
    }
}

TEST_F(TreeTest, RunningOutOfMemoryLeavesTheTreeUnchanged) {
    walk_allocate = [](size_t) -> void* { return nullptr; };
    walk_init(&walk, "/");
    EXPECT_EQ(walk_next_dir(&walk), nullptr) << "no root without memory";
    EXPECT_EQ(walk.first, nullptr);

    walk_allocate = std::malloc;
    ASSERT_STREQ(walk_next_dir(&walk), "/");
    DirNode entry = make_entry("a", true);
    ASSERT_EQ(walk_add_entry(&walk, &entry), 1);
    DirNode* last = walk.last;

    walk_allocate = [](size_t) -> void* { return nullptr; };
    DirNode other = make_entry("b", true);
    EXPECT_EQ(walk_add_entry(&walk, &other), 0);
    EXPECT_EQ(walk.last, last);
    EXPECT_EQ(last->next, nullptr);
}

TEST_F(TreeTest, AddedNodesCopyTheEntryNotItsLinksOrFlags) {
    walk_init(&walk, nullptr);
    ASSERT_STREQ(walk_next_dir(&walk), "/") << "no root path means /";
    DirNode entry = make_entry("sub", true);
    entry.flags = NODE_VISITED;  // whatever the parser left there
    entry.parent = &entry;
    std::memset(entry.time_text, 'x', sizeof entry.time_text - 1);
    entry.time_text[1] = '\0';  // bytes after the terminator must not survive
    ASSERT_EQ(walk_add_entry(&walk, &entry), 1);
    const DirNode* node = walk.last;
    EXPECT_EQ(node->parent, walk.first);
    EXPECT_EQ(node->flags & NODE_VISITED, 0);
    EXPECT_STREQ(node->time_text, "x");
    EXPECT_EQ(node->time_text[2], '\0');
    EXPECT_STREQ(walk_next_dir(&walk), "/sub");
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
