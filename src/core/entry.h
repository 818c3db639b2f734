// DirNode: one listed entry, as the listing parser fills it, the walk keeps
// it and the reports write it. Here so that the session and the walk share
// it without including each other.
#pragma once
#include <cstddef>
#include <cstdint>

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
};
