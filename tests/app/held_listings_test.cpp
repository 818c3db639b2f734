// Listings held ahead of their turn give back every entry as the reader made
// it, the texts behind the name included, and their memory comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/held_listings.h"
#include "core/entry.h"

namespace {

DirNode entry(const char* name, const char* target, const char* unique, uint64_t size) {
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
    const DirNode entries[] = {entry("plain", nullptr, nullptr, 7), entry("link", "../elsewhere", nullptr, 12),
                               entry("dir", nullptr, "802U1A", 0), entry(long_name.c_str(), nullptr, nullptr, ~0ull)};
    for (const DirNode& e : entries) held_put(&held, held_listing(&held, 5), &e);
    held_put(&held, held_listing(&held, 9), &entries[0]);
    EXPECT_GT(held.bytes, 0u);

    const HeldListing& listing = held.by_dir.at(5);
    EXPECT_EQ(listing.count, 4u);
    size_t at = 0;
    for (const DirNode& want : entries) {
        DirNode got;
        std::memset(&got, 0x55, sizeof got);
        ASSERT_TRUE(held_next(listing, &at, &got));
        EXPECT_STREQ(got.name, want.name);
        EXPECT_EQ(got.target_at, want.target_at);
        if (want.target_at != 0) {
            EXPECT_STREQ(got.name + got.target_at, want.name + want.target_at);
        }
        EXPECT_EQ(got.unique_at, want.unique_at);
        if (want.unique_at != 0) {
            EXPECT_STREQ(got.name + got.unique_at, want.name + want.unique_at);
        }
        EXPECT_STREQ(got.date_text, want.date_text);
        EXPECT_STREQ(got.time_text, want.time_text);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.is_dir, want.is_dir);
        EXPECT_EQ(got.flags, want.flags);
    }
    DirNode past;
    EXPECT_FALSE(held_next(listing, &at, &past));

    held_drop(&held, 5);
    held_drop(&held, 5);  // dropping twice is harmless
    held_drop(&held, 9);
    EXPECT_EQ(held.bytes, 0u);
    EXPECT_TRUE(held.by_dir.empty());
}

}  // namespace
