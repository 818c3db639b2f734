// Following symbolic links (FollowLinks): where a target leads, and which
// links the walk takes as directories to list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "walk/dir_tree.h"
#include "walk/link_path.h"

namespace {

// A relative target starts from the listing directory and an absolute one from the top. Empty and
// "." parts vanish and ".." takes away one part, so "/srv//x/./y/.." goes srv, x, y and back to
// /srv/x. Climbing above the top gives no path instead of stopping at "/".
TEST(LinkPath, TargetsResolveAgainstTheListingDirectory) {
    struct Case {
        const char* dir;
        const char* target;
        const char* path;  // nullptr: no path
    } cases[] = {
        {"/pub", "docs", "/pub/docs"},
        {"/pub/", "./docs/", "/pub/docs"},
        {"/pub/a", "../b", "/pub/b"},
        {"/pub", "/srv//x/./y/..", "/srv/x"},
        {"/", "..", nullptr},  // above the top
        {"/pub", "../../x", nullptr},
        {"/pub", "", nullptr},
        {"/pub", ".", "/pub"},
        {"/pub", "/", "/"},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool ok = link_target_path(c.dir, c.target, &out);
        EXPECT_EQ(ok, c.path != nullptr) << c.dir << " + " << c.target << " = " << out;
        if (ok && c.path != nullptr) {
            EXPECT_EQ(out, c.path) << c.dir << " + " << c.target;
        }
    }
    EXPECT_TRUE(path_within("/pub", "/pub"));
    EXPECT_TRUE(path_within("/pub/a", "/pub"));
    // The match is by whole path parts: "/public" begins with the characters of "/pub" but does
    // not lie within it.
    EXPECT_FALSE(path_within("/public", "/pub"));
    EXPECT_TRUE(path_within("/x", "/"));
    EXPECT_FALSE(path_within("/", "/pub"));
}

// A null target leaves target_at at 0, which stands for a link whose listing gave no target.
DirNode link_entry(const char* name, const char* target) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.date_text, sizeof entry.date_text, "01/02/2003");
    std::snprintf(entry.time_text, sizeof entry.time_text, "04:05");
    entry.flags = NODE_LINK;
    if (target != nullptr) {
        // One past the name's terminating zero: for "ext" the target starts at offset 4.
        entry.target_at = static_cast<uint16_t>(std::strlen(name) + 1);
        std::snprintf(entry.name + entry.target_at, sizeof entry.name - entry.target_at, "%s", target);
    }
    return entry;
}

struct FollowTest : ::testing::Test {
    DirWalk walk{};
    // Both settings are globals, and the test of the default relies on finding FollowLinks at 0.
    void TearDown() override {
        walk_release(&walk);
        FollowLinks = 0;
        LevelDeep = 0;
    }
    // The directories handed out, each with whether it is a link to check.
    std::vector<std::string> walk_site() {
        walk_init(&walk, "/site");
        std::vector<std::string> listed;
        // Bounds the walk, so a link wrongly followed back into the tree fails the comparison
        // instead of looping forever.
        for (int guard = 0; guard < 20; ++guard) {
            const char* dir = walk_next_dir(&walk);
            if (dir == nullptr) break;
            const std::string path = dir;
            // The mark separates links still to be checked from plain directories, so the expected
            // lists also verify which kind each path was handed out as.
            listed.push_back(path + (walk_current_is_link(&walk) ? " (link)" : ""));
            std::vector<DirNode> entries;
            if (path == "/site") {
                DirNode a = link_entry("a", nullptr);
                a.flags = 0;
                a.is_dir = 1;
                entries = {a,
                           link_entry("ext", "../elsewhere"),     // outside: followed
                           link_entry("self", "."),               // the start directory itself
                           link_entry("up", ".."),                // above it: would walk it again
                           link_entry("file", "../f.txt"),        // outside: checked when listed
                           link_entry("dangle", "nowhere"),       // inside: walked, if at all, as itself
                           link_entry("ext2", "/elsewhere/sub"),  // inside a target followed already
                           link_entry("bare", nullptr)};          // no target given: no telling
            } else if (path == "/site/ext") {
                DirNode sub = link_entry("sub", nullptr);
                sub.flags = 0;
                sub.is_dir = 1;
                // This target lies inside the start directory, so the link is not followed:
                // /site/a is already walked as itself.
                entries = {sub, link_entry("back", "/site/a")};
            }
            for (const DirNode& e : entries) {
                const WalkAdded added = walk_add_entry(&walk, &e);
                EXPECT_NE(added.node, nullptr);
                if (added.node != nullptr && e.is_dir == 0) {
                    // Taking a link as a directory to list must not clear its flag, whether or not
                    // it is followed.
                    EXPECT_EQ(added.node->flags & NODE_LINK, NODE_LINK) << e.name;
                }
            }
            // The walk foretells the plain directory, and nothing past the
            // link that must be checked first.
            if (path == "/site" && FollowLinks != 0 && LevelDeep == 0) {
                const char* peek = walk_peek_dir(&walk, 0);
                EXPECT_STREQ(peek != nullptr ? peek : "", "/site/a");
                // After /site/a comes the link ext. Until it is listed nobody knows whether it is
                // a directory, so the walk foretells nothing from there on.
                EXPECT_EQ(walk_peek_dir(&walk, 1), nullptr) << "no peek past a link";
            }
        }
        return listed;
    }
};

// Followed links wait in the same queue as directories, so both links of /site come before
// /site/ext/sub. Paths keep the link's name, not its target's. ext2 is missing because
// /elsewhere/sub lies within /elsewhere, which ext already covers.
TEST_F(FollowTest, LinksOutsideTheStartDirectoryAreFollowedOnce) {
    FollowLinks = 1;
    EXPECT_EQ(walk_site(), (std::vector<std::string>{"/site", "/site/a", "/site/ext (link)", "/site/file (link)",
                                                      "/site/ext/sub"}));
}

TEST_F(FollowTest, NoLinkIsFollowedByDefaultNorAboveTheDepthLimit) {
    EXPECT_EQ(walk_site(), (std::vector<std::string>{"/site", "/site/a"}));
    // walk_site starts the walk anew, so the first one is released before that.
    walk_release(&walk);
    FollowLinks = 1;
    // A depth of 1 lists the start directory alone, and following links does not get round that
    // limit.
    LevelDeep = 1;
    EXPECT_EQ(walk_site(), (std::vector<std::string>{"/site"}));
}

}  // namespace
