// The in-memory tree of remote directories: the breadth-first choice of the
// next directory to list, full paths and the depth limit. The entries it
// takes are DirNode records (core/entry.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/entry.h"

// Index meaning "no directory": the root's parent, the cursor when none is
// being listed.
constexpr uint32_t WALK_NONE = UINT32_MAX;

// One directory the walk remembers. Files are handed back and forgotten: they
// can never be listed, so nothing would read them again.
struct WalkDir {
    uint32_t parent;       // index of the directory it was listed in
    uint32_t name_at;      // where its name starts in DirWalk::names
    uint16_t name_length;  // names are not terminated
    uint16_t flags;        // NODE_VISITED: handed out, or closed by the depth limit;
                           // NODE_LINK: a link followed (FollowLinks), maybe no directory
};

// A byte buffer grown through the walk's allocate; plain, so a zeroed DirWalk
// is a valid empty one.
struct WalkBuffer {
    char* data;
    uint32_t capacity;
};

enum WalkState : uint8_t {
    WALK_NOT_STARTED = 0,  // no root yet: the next walk_next_dir hands it out
    WALK_LISTING,          // the cursor directory is being listed
    WALK_FINISHED,         // no directory was left; stays so
};

struct DirWalk {
    char root_path[260];
    WalkState state;
    // Directories in creation order, which is the breadth-first order, so the
    // search for the next one only moves forward. dirs[0] is the root.
    WalkDir* dirs;
    uint32_t dir_count;
    uint32_t dir_capacity;
    uint32_t cursor;        // the directory being listed, WALK_NONE when none
    uint32_t cursor_depth;  // its number of ancestors
    char* names;            // every directory name, back to back
    uint32_t names_length;
    uint32_t names_capacity;
    // walk_next_dir's answer, and a larger one waiting to replace it: it is
    // allocated when a long directory is added, so that handing that
    // directory out later needs no memory and the answer given last stays
    // valid until the next call.
    WalkBuffer dir_path;
    WalkBuffer spare_path;
    // walk_peek_dir's answer, apart from dir_path so that peeking leaves
    // the answer given last by walk_next_dir alone.
    WalkBuffer peek_path;
    // The cursor's full path followed by the entry added last: each entry of
    // a listing only writes its own name behind the shared prefix.
    WalkBuffer entry_path;
    uint32_t entry_prefix;  // length of the cursor's path in entry_path
    uint64_t entries;       // entries added so far
    // The targets of the links followed so far, each resolved and ended by a
    // zero byte: a link into one of them is not followed again.
    WalkBuffer followed;
    uint32_t followed_length;
    // The unique facts (MLSD) of the directories kept so far, when the
    // server gives them: a directory met again under another path is not
    // walked twice. An std::unordered_set<std::string>, made at the first.
    void* uniques;
    // The copy of the entry added last, bounded and terminated whatever the
    // caller's record held past its texts.
    DirNode added;
    // Where the walk's memory comes from (nullptr: malloc); what it returns
    // must be releasable with free(). Tests set one that runs out; walk_init
    // sets it back to nullptr.
    void* (*allocate)(size_t size);
};

// What walk_add_entry added: the entry as the walk took it (flags say whether
// the depth limit closed a directory) and its full path, terminated at
// length. Both stay valid until the next call on the walk.
struct WalkAdded {
    const DirNode* node;  // nullptr: memory ran out, nothing was added
    const char* path;
    size_t length;
};

void walk_init(DirWalk* walk, const char* root_path);
// The full path of the next directory to list, or nullptr when none is left
// (or there was no memory for the root). Valid until the next call.
const char* walk_next_dir(DirWalk* walk);
// The path that walk_next_dir will hand out `ahead` calls after the next one
// (0: the next one), without handing anything out: nullptr when no such
// directory is known yet (or there was no memory for the answer). Adding
// directories never changes it. Valid until the next peek.
const char* walk_peek_dir(DirWalk* walk, uint32_t ahead);
// Directories by their index in dirs[], for handing several out at once: the
// first one from `index` on that is neither handed out nor closed by the depth
// limit (dir_count when there is none), its full path (valid until the next
// call, like walk_peek_dir's answer; nullptr without memory) and whether it
// is a link followed.
uint32_t walk_pending_from(const DirWalk* walk, uint32_t index);
const char* walk_dir_path(DirWalk* walk, uint32_t index);
bool walk_dir_is_link(const DirWalk* walk, uint32_t index);
// The length of that directory's full path (no memory needed).
uint64_t walk_dir_path_length(const DirWalk* walk, uint32_t index);
// Adds the entry under the cursor, keeps it if it is a directory (or, with
// FollowLinks, a link whose target the walk would not reach by itself: outside
// the start directory and not within a target followed already), and hands
// back what the caller records. When memory runs out the walk is unchanged.
WalkAdded walk_add_entry(DirWalk* walk, const DirNode* entry);
// The full path of the directory being listed (the one walk_next_dir
// handed out last), or nullptr when none is.
const char* walk_current_dir(const DirWalk* walk);
// Whether that directory is a symbolic link followed (FollowLinks), which
// may turn out to lead to a file or nowhere. walk_peek_dir stops before
// such a directory: nothing may be listed there before it has been checked.
bool walk_current_is_link(const DirWalk* walk);
// The full path of the entry added last, as walk_add_entry handed it back
// (right after walk_next_dir, the path of the directory handed out).
const char* walk_entry_path(const DirWalk* walk);

DirNode* node_init(DirNode* node, DirNode* parent, DirNode* prev);
int node_depth(const DirNode* node);
// Writes the node's full remote path into out (never cut).
void node_full_path(const DirNode* node, std::string& out);
// Puts prefix in front of path, with one "/" between unless prefix ends in "/".
void path_prepend(std::string& path, const char* prefix);

// Frees everything the walk holds and makes it not started again with the
// same root and allocate (tests and benchmarks; a run keeps its tree until the
// process ends).
void walk_release(DirWalk* walk);
