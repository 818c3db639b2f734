// DirNode: one listed entry, as the listing parser fills it, the walk keeps
// it and the reports write it. Here so that the session and the walk share
// it without including each other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Set in a directory's flags once it is handed out to be listed (or closed by
// the depth limit); an entry's flags carry whatever the parser left there.
constexpr uint16_t NODE_VISITED = 0x01;
// A symbolic link: reported as an entry of its own, never walked into.
constexpr uint16_t NODE_LINK = 0x02;

// A name may take 1,024 bytes: a Windows server's 255-character name is up
// to 765 bytes of UTF-8.
constexpr size_t NODE_NAME_MAX = 1024;

// The links serve DirNode chains built by hand (node_init, node_full_path);
// the walk itself keeps its directories as WalkDir records instead.
struct DirNode {
    char name[NODE_NAME_MAX + 1];
    DirNode* parent;
    DirNode* next;
    DirNode* prev;
    char date_text[11];
    char time_text[6];
    uint16_t is_dir;
    uint64_t size;
    uint16_t flags;
    // A link's target as the listing gave it, stored in name[] behind the
    // name's terminator from this index on; 0 when there is none (not a
    // link, a listing that does not say, or no room for it).
    uint16_t target_at;
    // Likewise a directory's identity on the server (MLSD's unique fact).
    uint16_t unique_at;
    // Likewise the listing's own permission text ("drwxr-xr-x", MLSD's
    // perm fact "elr").
    uint16_t perm_at;
    // What the listing said beyond the texts above, which the text and HTML
    // reports show as they are: the seconds of the time, the zone it is
    // given in and whether the entry is of a kind neither file, directory
    // nor link (a device, a pipe, a socket). All zero: none of them said,
    // so a record cleared by hand claims nothing.
    uint8_t second;  // 0-60, with NODE_SECOND
    uint8_t facts;   // NODE_ZONE_* | NODE_SECOND | NODE_OTHER
    int16_t zone_minutes;  // east of UTC, with NODE_ZONE_OFFSET
};

// The time's zone: the server's own (the listing does not say), UTC, or an
// offset the listing gave.
constexpr uint8_t NODE_ZONE_MASK = 0x03;
constexpr uint8_t NODE_ZONE_LOCAL = 0x00;
constexpr uint8_t NODE_ZONE_UTC = 0x01;
constexpr uint8_t NODE_ZONE_OFFSET = 0x02;
constexpr uint8_t NODE_OTHER = 0x04;
constexpr uint8_t NODE_SECOND = 0x08;

// Where the texts kept behind the name (target, unique, permission) end: the
// bytes of name[] an entry uses, its terminators included.
inline size_t node_name_bytes(const DirNode* node) {
    auto text_end = [node](size_t at) {
        size_t end = at;
        while (end < NODE_NAME_MAX && node->name[end] != '\0') ++end;
        return end + 1;
    };
    size_t used = text_end(0);
    const uint16_t texts[3] = {node->target_at, node->unique_at, node->perm_at};
    for (uint16_t at : texts) {
        if (at != 0 && at < NODE_NAME_MAX) {
            const size_t end = text_end(at);
            if (end > used) used = end;
        }
    }
    return used;
}

// Carries an entry's facts beyond its name, dates and size to a copy of it
// whose name is already in place: the texts behind the name and the fields
// that place them. A text that would start inside the copy's name is dropped.
inline void node_copy_facts(DirNode* to, const DirNode* from) {
    const size_t name_end = std::strlen(to->name) + 1;
    const size_t used = node_name_bytes(from);
    if (used > name_end) std::memcpy(to->name + name_end, from->name + name_end, used - name_end);
    to->target_at = from->target_at >= name_end ? from->target_at : 0;
    to->unique_at = from->unique_at >= name_end ? from->unique_at : 0;
    to->perm_at = from->perm_at >= name_end ? from->perm_at : 0;
    to->second = from->second;
    to->facts = from->facts;
    to->zone_minutes = from->zone_minutes;
}
