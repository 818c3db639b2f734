// Listings held ahead of their turn give back every entry as the reader made
// it, the texts behind the name included, and their memory comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/held_listings.h"
#include "core/entry.h"

namespace {

// Packs the texts one after another into the name buffer, each with its terminating zero, and
// notes where each begins. With "link", "../elsewhere" and the perm text, the name takes bytes 0
// to 4, so target_at is 5; the target's 12 characters and zero then put perm_at at 18. An offset
// of 0 means the text is absent, since the name itself begins there. The texts and their zeros
// must fit the buffer together. Giving a unique makes the entry a directory, giving a target makes
// it a link.
DirNode entry(const char* name, const char* target, const char* unique, uint64_t size, const char* perm = nullptr) {
    DirNode node{};
    std::strcpy(node.name, name);
    uint16_t at = static_cast<uint16_t>(std::strlen(name) + 1);
    if (target != nullptr) {
        node.target_at = at;
        std::strcpy(node.name + at, target);
        at = static_cast<uint16_t>(at + std::strlen(target) + 1);
    }
    if (unique != nullptr) {
        node.unique_at = at;
        std::strcpy(node.name + at, unique);
        at = static_cast<uint16_t>(at + std::strlen(unique) + 1);
    }
    if (perm != nullptr) {
        node.perm_at = at;
        std::strcpy(node.name + at, perm);
    }
    std::strcpy(node.date_text, "2024-02-27");
    std::strcpy(node.time_text, "08:15");
    node.size = size;
    node.is_dir = unique != nullptr ? 1 : 0;
    node.flags = target != nullptr ? NODE_LINK : 0;
    return node;
}

TEST(HeldListings, EntriesComeBackAsTheyWentInAndTheMemoryIsReturned) {
    HeldListings held;
    std::string long_name(NODE_NAME_MAX, 'n');
    DirNode entries[] = {entry("plain", nullptr, nullptr, 7), entry("link", "../elsewhere", nullptr, 12, "lrwxrwxrwx"),
                         entry("dir", nullptr, "802U1A", 0, "elcdmp"), entry(long_name.c_str(), nullptr, nullptr, ~0ull),
                         entry("device", nullptr, nullptr, 0, "crw-rw----")};
    // Seconds, a zone offset and the kind travel with the head.
    entries[1].second = 59;
    entries[1].facts = NODE_ZONE_OFFSET | NODE_SECOND;
    entries[1].zone_minutes = -330;
    entries[2].second = 0;
    entries[2].facts = NODE_ZONE_UTC | NODE_SECOND;
    entries[4].facts = NODE_OTHER;
    // All five entries go to listing 5 in order; a sixth goes to listing 9, so the byte count
    // covers two listings.
    for (const DirNode& e : entries) held_put(&held, held_listing(&held, 5), &e);
    held_put(&held, held_listing(&held, 9), &entries[0]);
    EXPECT_GT(held.bytes, 0u);

    const HeldListing& listing = held.by_dir.at(5);
    EXPECT_EQ(listing.count, 5u);
    size_t at = 0;
    for (const DirNode& want : entries) {
        DirNode got;
        // Filled with a pattern first, so a field held_next left unset shows as a difference
        // instead of passing for a zero.
        std::memset(&got, 0x55, sizeof got);
        ASSERT_TRUE(held_next(listing, &at, &got));
        EXPECT_STREQ(got.name, want.name);
        EXPECT_EQ(got.target_at, want.target_at);
        // At offset 0 the comparison would only look at the name again.
        if (want.target_at != 0) {
            EXPECT_STREQ(got.name + got.target_at, want.name + want.target_at);
        }
        EXPECT_EQ(got.unique_at, want.unique_at);
        if (want.unique_at != 0) {
            EXPECT_STREQ(got.name + got.unique_at, want.name + want.unique_at);
        }
        EXPECT_EQ(got.perm_at, want.perm_at);
        if (want.perm_at != 0) {
            EXPECT_STREQ(got.name + got.perm_at, want.name + want.perm_at);
        }
        EXPECT_EQ(got.second, want.second);
        EXPECT_EQ(got.facts, want.facts);
        EXPECT_EQ(got.zone_minutes, want.zone_minutes);
        EXPECT_STREQ(got.date_text, want.date_text);
        EXPECT_STREQ(got.time_text, want.time_text);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.is_dir, want.is_dir);
        EXPECT_EQ(got.flags, want.flags);
    }
    DirNode past;
    // The cursor now stands behind the fifth entry, so a further read must report the end.
    EXPECT_FALSE(held_next(listing, &at, &past));

    held_drop(&held, 5);
    held_drop(&held, 5);  // dropping twice is harmless
    held_drop(&held, 9);
    // Only after both listings are dropped may the count be back at zero.
    EXPECT_EQ(held.bytes, 0u);
    EXPECT_TRUE(held.by_dir.empty());
}

}  // namespace
