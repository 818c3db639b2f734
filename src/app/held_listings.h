// The listings of directories taken in ahead of their turn (several
// connections): their entries, packed, and how each listing ended, held until
// every directory before them is in the reports, so the reports keep the
// walk's order whatever the number of connections.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct DirNode;

// What the end of a listing leaves for the reports: APP_DONE's value, the
// server's last reply and the entries that went missing.
struct ListingEnd {
    intptr_t value = 0;
    std::string description;
    uint32_t long_names = 0;
    uint32_t unreadable = 0;
};

struct HeldListing {
    std::string packed;  // the entries, each as held_put wrote it
    uint32_t count = 0;
    bool done = false;
    ListingEnd end;
};

// Past this many bytes no directory is handed out ahead any more: the ones
// being listed finish, and the memory comes back as the earlier directories
// are written. Big enough for the longest listings of real archives many
// times over, small beside a crawl's own memory.
constexpr size_t HELD_BYTES_MAX = size_t{8} << 20;

struct HeldListings {
    std::map<uint32_t, HeldListing> by_dir;  // by the directory's index in the walk
    size_t bytes = 0;
};

// The directory's listing, made at the first call; a reference stays valid
// until that directory is dropped.
HeldListing* held_listing(HeldListings* held, uint32_t dir);
// Appends one entry to a listing of `held`.
void held_put(HeldListings* held, HeldListing* listing, const DirNode* entry);
// The entry packed at *at into out, and *at moved past it; false at the end.
bool held_next(const HeldListing& listing, size_t* at, DirNode* out);
// Forgets the directory's listing (written, or to be listed again).
void held_drop(HeldListings* held, uint32_t dir);
// Whether no more directories should be taken in ahead.
inline bool held_full(const HeldListings* held) { return held->bytes >= HELD_BYTES_MAX; }
