// Entries held as a fixed head (size, flags, the dates' texts and facts) and
// the bytes of the name field the entry uses: the name with the link target,
// unique fact and permission text behind it, so an entry comes back exactly
// as the reader made it.
#include "app/held_listings.h"

#include <cstring>

#include "core/entry.h"

namespace {

// Packed: it is copied in and out whole, and padding would be held for every
// entry of every listing taken in ahead.
struct __attribute__((packed)) PackedHead {
    uint64_t size;
    uint16_t is_dir;
    uint16_t flags;
    uint16_t target_at;
    uint16_t unique_at;
    uint16_t perm_at;
    uint16_t name_bytes;  // of name[], terminators included
    int16_t zone_minutes;
    uint8_t second;
    uint8_t facts;
    char date_text[sizeof DirNode::date_text];
    char time_text[sizeof DirNode::time_text];
};

}  // namespace

HeldListing* held_listing(HeldListings* held, uint32_t dir) { return &held->by_dir[dir]; }

void held_put(HeldListings* held, HeldListing* listing, const DirNode* entry) {
    const size_t used = node_name_bytes(entry);
    PackedHead head{};
    head.size = entry->size;
    head.is_dir = entry->is_dir;
    head.flags = entry->flags;
    head.target_at = entry->target_at;
    head.unique_at = entry->unique_at;
    head.perm_at = entry->perm_at;
    head.zone_minutes = entry->zone_minutes;
    head.second = entry->second;
    head.facts = entry->facts;
    head.name_bytes = static_cast<uint16_t>(used);
    std::memcpy(head.date_text, entry->date_text, sizeof head.date_text);
    std::memcpy(head.time_text, entry->time_text, sizeof head.time_text);
    const size_t before = listing->packed.size();
    listing->packed.append(reinterpret_cast<const char*>(&head), sizeof head);
    listing->packed.append(entry->name, used);
    ++listing->count;
    held->bytes += listing->packed.size() - before;
}

bool held_next(const HeldListing& listing, size_t* at, DirNode* out) {
    if (*at + sizeof(PackedHead) > listing.packed.size()) return false;
    PackedHead head;
    std::memcpy(&head, listing.packed.data() + *at, sizeof head);
    *at += sizeof head;
    std::memcpy(out->name, listing.packed.data() + *at, head.name_bytes);
    out->name[sizeof out->name - 1] = '\0';
    *at += head.name_bytes;
    out->size = head.size;
    out->is_dir = head.is_dir;
    out->flags = head.flags;
    out->target_at = head.target_at;
    out->unique_at = head.unique_at;
    out->perm_at = head.perm_at;
    out->zone_minutes = head.zone_minutes;
    out->second = head.second;
    out->facts = head.facts;
    std::memcpy(out->date_text, head.date_text, sizeof head.date_text);
    std::memcpy(out->time_text, head.time_text, sizeof head.time_text);
    return true;
}

void held_drop(HeldListings* held, uint32_t dir) {
    auto found = held->by_dir.find(dir);
    if (found == held->by_dir.end()) return;
    held->bytes -= found->second.packed.size();
    held->by_dir.erase(found);
}
