// The in-memory tree of remote entries: creation-order chain, parent links,
// breadth-first choice of the next directory, full paths and the depth limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint16_t NODE_VISITED = 0x01;

struct DirNode {
    char name[260];
    DirNode* parent;
    DirNode* next;
    DirNode* prev;
    char date_text[11];
    char time_text[6];
    uint16_t is_dir;
    uint64_t size;
    uint16_t flags;
};

struct DirWalk {
    char root_path[260];
    DirNode* first;
    DirNode* cursor;
    DirNode* last;
};

void walk_init(DirWalk* walk, const char* root_path);
// The full path of the next directory to list, or nullptr when none is left.
// Valid until the next call.
const char* walk_next_dir(DirWalk* walk);
// Adds a copy of the entry under the cursor and reports it. 0 when memory ran out.
int walk_add_entry(DirWalk* walk, const DirNode* entry);
DirNode* node_init(DirNode* node, DirNode* parent, DirNode* prev);
int node_depth(const DirNode* node);
// Writes the node's full remote path into out (never cut).
void node_full_path(const DirNode* node, std::string& out);
// Puts prefix in front of path, with one "/" between unless prefix ends in "/".
void path_prepend(std::string& path, const char* prefix);

// Frees every node of the walk and empties it (tests and benchmarks; a run
// keeps its tree until the process ends).
void walk_release(DirWalk* walk);
// Where nodes come from; memory it returns must be releasable with free().
// Tests swap it to simulate running out of memory.
extern void* (*walk_allocate)(size_t size);
