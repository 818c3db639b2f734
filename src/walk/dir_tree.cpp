// The directory tree: directories kept as small records in creation order with
// their names in one arena, the breadth-first choice of the next directory,
// the depth limit and the joining of full remote paths.
#include "walk/dir_tree.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <unordered_set>

#include "settings/settings.h"
#include "walk/link_path.h"

namespace {

constexpr uint32_t FIRST_DIRS = 64;
constexpr uint32_t FIRST_NAMES = 1024;
constexpr uint32_t FIRST_PATH = 1024;
constexpr size_t NAME_LIMIT = sizeof(DirNode::name) - 1;

using UniqueSet = std::unordered_set<std::string>;

// Copies at most size - 1 bytes and zero-fills the rest, so bytes past the
// terminator never depend on what the source held there.
void copy_text(char* dest, size_t size, const char* src) {
    const size_t length = strnlen(src, size - 1);
    std::memcpy(dest, src, length);
    std::memset(dest + length, 0, size - length);
}

bool ends_in_slash(const char* text) {
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == '/';
}

// Room for `needed` units, the first `keep` kept. Doubling keeps the copying
// of a whole walk linear; a failure leaves the block and capacity as they were.
void* grow(const DirWalk* walk, void* block, uint32_t* capacity, uint64_t needed, size_t unit, uint32_t first,
           uint32_t keep) {
    if (needed <= *capacity) return block;
    uint64_t grown = *capacity != 0 ? uint64_t{*capacity} * 2 : first;
    if (grown < needed) grown = needed;
    if (grown >= WALK_NONE) grown = WALK_NONE - 1;
    if (grown < needed) return nullptr;
    const size_t bytes = static_cast<size_t>(grown) * unit;
    void* fresh = walk->allocate != nullptr ? walk->allocate(bytes) : std::malloc(bytes);
    if (fresh == nullptr) return nullptr;
    if (keep != 0) std::memcpy(fresh, block, size_t{keep} * unit);
    std::free(block);
    *capacity = static_cast<uint32_t>(grown);
    return fresh;
}

int grow_buffer(const DirWalk* walk, WalkBuffer* buffer, uint64_t needed, uint32_t keep) {
    void* data = grow(walk, buffer->data, &buffer->capacity, needed, 1, FIRST_PATH, keep);
    if (data == nullptr) return 0;
    buffer->data = static_cast<char*>(data);
    return 1;
}

void free_buffer(WalkBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
}

// Everything but the root path and the state.
void free_storage(DirWalk* walk) {
    std::free(walk->dirs);
    walk->dirs = nullptr;
    walk->dir_count = 0;
    walk->dir_capacity = 0;
    std::free(walk->names);
    walk->names = nullptr;
    walk->names_length = 0;
    walk->names_capacity = 0;
    free_buffer(&walk->dir_path);
    free_buffer(&walk->spare_path);
    free_buffer(&walk->peek_path);
    free_buffer(&walk->entry_path);
    free_buffer(&walk->followed);
    walk->followed_length = 0;
    delete static_cast<UniqueSet*>(walk->uniques);
    walk->uniques = nullptr;
    walk->cursor = WALK_NONE;
    walk->cursor_depth = 0;
    walk->entry_prefix = 0;
    walk->entries = 0;
}

// Whether a "/" goes between this directory's path and a name below it.
uint32_t separator_after(const DirWalk* walk, const WalkDir& dir) {
    if (dir.name_length == 0) return 1;
    return walk->names[dir.name_at + dir.name_length - 1] == '/' ? 0 : 1;
}

// The length of the full path of dirs[index], and its number of ancestors.
uint64_t dir_path_length(const DirWalk* walk, uint32_t index, uint32_t* ancestors) {
    uint64_t length = walk->dirs[index].name_length;
    *ancestors = 0;
    for (uint32_t p = walk->dirs[index].parent; p != WALK_NONE; p = walk->dirs[p].parent) {
        length += walk->dirs[p].name_length + separator_after(walk, walk->dirs[p]);
        ++*ancestors;
    }
    return length;
}

// The first directory from `index` on that is left to list, or dir_count.
uint32_t next_left(const DirWalk* walk, uint32_t index) {
    while (index < walk->dir_count && (walk->dirs[index].flags & NODE_VISITED) != 0) ++index;
    return index;
}

// Writes the full path of dirs[index] into out, filling it from the end so the
// parent chain is walked twice instead of shifting the text once per level.
// The caller made sure of the room: it was reserved when the directory was added.
uint32_t build_dir_path(const DirWalk* walk, uint32_t index, char* out, uint32_t* depth) {
    uint32_t ancestors = 0;
    uint64_t length = dir_path_length(walk, index, &ancestors);
    uint64_t at = length;
    out[at] = '\0';
    for (uint32_t i = index;;) {
        const WalkDir& dir = walk->dirs[i];
        at -= dir.name_length;
        std::memcpy(out + at, walk->names + dir.name_at, dir.name_length);
        if (dir.parent == WALK_NONE) break;
        if (separator_after(walk, walk->dirs[dir.parent]) != 0) out[--at] = '/';
        i = dir.parent;
    }
    *depth = ancestors;
    return static_cast<uint32_t>(length);
}

const char* start_walk(DirWalk* walk) {
    uint32_t root_length = static_cast<uint32_t>(strnlen(walk->root_path, sizeof walk->root_path - 1));
    void* dirs = grow(walk, nullptr, &walk->dir_capacity, 1, sizeof(WalkDir), FIRST_DIRS, 0);
    if (dirs != nullptr) walk->dirs = static_cast<WalkDir*>(dirs);
    void* names = grow(walk, nullptr, &walk->names_capacity, root_length + 1, 1, FIRST_NAMES, 0);
    if (names != nullptr) walk->names = static_cast<char*>(names);
    if (dirs == nullptr || names == nullptr || grow_buffer(walk, &walk->dir_path, root_length + 1, 0) == 0 ||
        grow_buffer(walk, &walk->entry_path, root_length + 1, 0) == 0) {
        free_storage(walk);
        return nullptr;
    }
    walk->dirs[0] = WalkDir{WALK_NONE, 0, static_cast<uint16_t>(root_length), NODE_VISITED};
    walk->dir_count = 1;
    std::memcpy(walk->names, walk->root_path, root_length);
    walk->names_length = root_length;
    walk->cursor = 0;
    walk->cursor_depth = 0;
    std::memcpy(walk->dir_path.data, walk->root_path, root_length + 1);
    std::memcpy(walk->entry_path.data, walk->root_path, root_length + 1);
    walk->entry_prefix = root_length;
    walk->state = WALK_LISTING;
    return walk->dir_path.data;
}

// A larger answer buffer reserved by walk_add_entry replaces the current one
// only now, when the previous answer may be given up.
void take_spare_path(DirWalk* walk) {
    if (walk->spare_path.data == nullptr) return;
    if (walk->spare_path.capacity > walk->dir_path.capacity) {
        free_buffer(&walk->dir_path);
        walk->dir_path = walk->spare_path;
        walk->spare_path = WalkBuffer{nullptr, 0};
    } else {
        free_buffer(&walk->spare_path);
    }
}

// Makes sure that handing out a directory whose path has `length` characters
// will need no memory.
int reserve_dir_path(DirWalk* walk, uint64_t length) {
    uint64_t needed = length + 1;
    if (needed <= walk->dir_path.capacity || needed <= walk->spare_path.capacity) return 1;
    uint64_t doubled = uint64_t{walk->dir_path.capacity} * 2;
    if (doubled > needed && doubled < WALK_NONE) needed = doubled;
    WalkBuffer fresh{nullptr, 0};
    if (grow_buffer(walk, &fresh, needed, 0) == 0) return 0;
    free_buffer(&walk->spare_path);
    walk->spare_path = fresh;
    return 1;
}

// Room for one more directory record and its name.
int reserve_dir(DirWalk* walk, size_t name_length) {
    if (walk->dir_count >= WALK_NONE - 1) return 0;
    void* dirs = grow(walk, walk->dirs, &walk->dir_capacity, uint64_t{walk->dir_count} + 1, sizeof(WalkDir),
                      FIRST_DIRS, walk->dir_count);
    if (dirs == nullptr) return 0;
    walk->dirs = static_cast<WalkDir*>(dirs);
    void* names = grow(walk, walk->names, &walk->names_capacity, uint64_t{walk->names_length} + name_length, 1,
                       FIRST_NAMES, walk->names_length);
    if (names == nullptr) return 0;
    walk->names = static_cast<char*>(names);
    return 1;
}

// A link is followed when its target is a directory the walk would not
// reach by itself; one inside the start directory is walked (or closed by
// the depth limit) as a directory of its own, so following it could only
// list it twice, or for ever round a loop. Without a target there is no
// telling, and the link is not followed.
bool link_to_follow(const DirWalk* walk, const DirNode* entry, std::string* target) {
    if (FollowLinks == 0 || (entry->flags & NODE_LINK) == 0 || entry->is_dir != 0 || entry->target_at == 0)
        return false;
    std::string root;
    if (!link_target_path("/", walk->root_path, &root)) return false;
    if (!link_target_path(walk->dir_path.data, entry->name + entry->target_at, target)) return false;
    // A target above the start directory (or above a target followed
    // before) would walk that one again beneath it.
    if (path_within(*target, root) || path_within(root, *target)) return false;
    for (uint32_t at = 0; at < walk->followed_length;) {
        const std::string_view followed(walk->followed.data + at);
        if (path_within(*target, followed) || path_within(followed, *target)) return false;
        at += static_cast<uint32_t>(followed.size()) + 1;
    }
    return true;
}

// Whether a directory with this unique fact was kept already.
bool seen_before(const DirWalk* walk, const DirNode* entry) {
    if (entry->unique_at == 0 || walk->uniques == nullptr) return false;
    return static_cast<const UniqueSet*>(walk->uniques)->count(entry->name + entry->unique_at) != 0;
}

// Remembered once the directory is kept; without memory for it the walk
// only loses the means to tell the directory again.
void remember_unique(DirWalk* walk, const DirNode* entry) {
    if (entry->unique_at == 0) return;
    if (walk->uniques == nullptr) walk->uniques = new (std::nothrow) UniqueSet;
    if (walk->uniques == nullptr) return;
    try {
        static_cast<UniqueSet*>(walk->uniques)->insert(entry->name + entry->unique_at);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void walk_init(DirWalk* walk, const char* root_path) {
    copy_text(walk->root_path, sizeof walk->root_path, root_path != nullptr ? root_path : "/");
    walk->state = WALK_NOT_STARTED;
    walk->dirs = nullptr;
    walk->names = nullptr;
    walk->dir_path = WalkBuffer{nullptr, 0};
    walk->spare_path = WalkBuffer{nullptr, 0};
    walk->peek_path = WalkBuffer{nullptr, 0};
    walk->entry_path = WalkBuffer{nullptr, 0};
    walk->followed = WalkBuffer{nullptr, 0};
    walk->uniques = nullptr;
    walk->allocate = nullptr;
    free_storage(walk);
}

DirNode* node_init(DirNode* node, DirNode* parent, DirNode* prev) {
    node->parent = parent;
    node->prev = prev;
    if (prev != nullptr) prev->next = node;
    node->next = nullptr;
    std::memset(node->date_text, 0, sizeof node->date_text);
    std::memset(node->time_text, 0, sizeof node->time_text);
    node->flags = 0;
    node->size = 0;
    node->is_dir = 0;
    return node;
}

int node_depth(const DirNode* node) {
    int depth = 0;
    for (const DirNode* p = node->parent; p != nullptr; p = p->parent) ++depth;
    return depth;
}

void path_prepend(std::string& path, const char* prefix) {
    if (!ends_in_slash(prefix)) path.insert(0, 1, '/');
    path.insert(0, prefix);
}

void node_full_path(const DirNode* node, std::string& out) {
    out.assign(node->name);
    for (const DirNode* p = node->parent; p != nullptr; p = p->parent) path_prepend(out, p->name);
}

const char* walk_next_dir(DirWalk* walk) {
    switch (walk->state) {
    case WALK_NOT_STARTED:
        // The root is handed out whatever the depth limit says.
        return start_walk(walk);
    case WALK_LISTING:
        break;
    case WALK_FINISHED:
        return nullptr;
    }
    uint32_t index = next_left(walk, walk->cursor);
    if (index >= walk->dir_count) {
        walk->state = WALK_FINISHED;
        walk->cursor = WALK_NONE;
        walk->cursor_depth = 0;
        walk->entry_prefix = 0;
        return nullptr;
    }
    walk->dirs[index].flags |= NODE_VISITED;
    walk->cursor = index;
    take_spare_path(walk);
    uint32_t length = build_dir_path(walk, index, walk->dir_path.data, &walk->cursor_depth);
    // entry_path grew to hold this path when the directory was added.
    std::memcpy(walk->entry_path.data, walk->dir_path.data, length + 1);
    walk->entry_prefix = length;
    return walk->dir_path.data;
}

const char* walk_peek_dir(DirWalk* walk, uint32_t ahead) {
    switch (walk->state) {
    case WALK_NOT_STARTED:
    case WALK_FINISHED:
        return nullptr;
    case WALK_LISTING:
        break;
    }
    // The same search as walk_next_dir's, carried on past `ahead` directories
    // left: directories are only ever appended, so the ones left after the
    // cursor keep their order.
    uint32_t index = next_left(walk, walk->cursor);
    for (uint32_t skipped = 0; skipped < ahead && index < walk->dir_count; ++skipped)
        index = next_left(walk, index + 1);
    if (index >= walk->dir_count || (walk->dirs[index].flags & NODE_LINK) != 0) return nullptr;
    return walk_dir_path(walk, index);
}

uint32_t walk_pending_from(const DirWalk* walk, uint32_t index) {
    return walk->state == WALK_LISTING ? next_left(walk, index) : walk->dir_count;
}

const char* walk_dir_path(DirWalk* walk, uint32_t index) {
    if (walk->state != WALK_LISTING || index >= walk->dir_count) return nullptr;
    uint32_t depth = 0;
    if (grow_buffer(walk, &walk->peek_path, dir_path_length(walk, index, &depth) + 1, 0) == 0) return nullptr;
    build_dir_path(walk, index, walk->peek_path.data, &depth);
    return walk->peek_path.data;
}

uint64_t walk_dir_path_length(const DirWalk* walk, uint32_t index) {
    uint32_t ancestors = 0;
    return dir_path_length(walk, index, &ancestors);
}

bool walk_dir_is_link(const DirWalk* walk, uint32_t index) {
    return index < walk->dir_count && (walk->dirs[index].flags & NODE_LINK) != 0;
}

WalkAdded walk_add_entry(DirWalk* walk, const DirNode* entry) {
    constexpr WalkAdded NO_MEMORY{nullptr, "", 0};
    const bool listing = walk->state == WALK_LISTING;
    const size_t name_length = strnlen(entry->name, NAME_LIMIT);
    const uint32_t prefix = walk->entry_prefix;
    // Outside a listing there is no parent: the entry stands for itself.
    const uint32_t separator = listing ? separator_after(walk, walk->dirs[walk->cursor]) : 0;
    const uint64_t length = uint64_t{prefix} + separator + name_length;
    std::string target;
    const bool follow = listing && link_to_follow(walk, entry, &target);
    const bool seen = listing && entry->is_dir != 0 && seen_before(walk, entry);
    const bool keep = listing && ((entry->is_dir != 0 && !seen) || follow);

    // Every allocation comes first, so a failure leaves the walk as it was.
    if (grow_buffer(walk, &walk->entry_path, length + 1, prefix) == 0) return NO_MEMORY;
    if (follow && grow_buffer(walk, &walk->followed, uint64_t{walk->followed_length} + target.size() + 1,
                              walk->followed_length) == 0)
        return NO_MEMORY;
    // A fresh buffer holds only the prefix; keep it a string if a later
    // reservation fails.
    walk->entry_path.data[prefix] = '\0';
    if (keep && (reserve_dir(walk, name_length) == 0 || reserve_dir_path(walk, length) == 0)) return NO_MEMORY;

    char* path = walk->entry_path.data;
    if (separator != 0) path[prefix] = '/';
    std::memcpy(path + prefix + separator, entry->name, name_length);
    path[length] = '\0';

    DirNode& added = walk->added;
    node_init(&added, nullptr, nullptr);
    std::memcpy(added.name, entry->name, name_length);
    added.name[name_length] = '\0';
    copy_text(added.date_text, sizeof added.date_text, entry->date_text);
    copy_text(added.time_text, sizeof added.time_text, entry->time_text);
    added.is_dir = entry->is_dir;
    added.size = entry->size;
    node_copy_facts(&added, entry);
    // What the entry is (a link), for the reports; the walk's own marks are
    // kept on its directories, not here.
    added.flags = static_cast<uint16_t>(entry->flags & NODE_LINK);

    if (keep) {
        uint16_t flags = follow ? NODE_LINK : 0;
        // With LevelDeep = N a directory at depth N is shown but never opened.
        const uint32_t depth = walk->cursor_depth + 1;
        if (LevelDeep != 0 && static_cast<uint16_t>(depth) >= LevelDeep) flags |= NODE_VISITED;
        walk->dirs[walk->dir_count] =
            WalkDir{walk->cursor, walk->names_length, static_cast<uint16_t>(name_length), flags};
        ++walk->dir_count;
        std::memcpy(walk->names + walk->names_length, entry->name, name_length);
        walk->names_length += static_cast<uint32_t>(name_length);
        added.flags = flags;
        if (entry->is_dir != 0) remember_unique(walk, entry);
        // A target closed by the depth limit was not walked, and another
        // link to it may still be followed nearer the top.
        if (follow && (flags & NODE_VISITED) == 0) {
            std::memcpy(walk->followed.data + walk->followed_length, target.c_str(), target.size() + 1);
            walk->followed_length += static_cast<uint32_t>(target.size()) + 1;
        }
    }
    ++walk->entries;
    return WalkAdded{&added, path, static_cast<size_t>(length)};
}

const char* walk_current_dir(const DirWalk* walk) {
    return walk->state == WALK_LISTING ? walk->dir_path.data : nullptr;
}

bool walk_current_is_link(const DirWalk* walk) {
    return walk->state == WALK_LISTING && walk->cursor != WALK_NONE && (walk->dirs[walk->cursor].flags & NODE_LINK) != 0;
}

const char* walk_entry_path(const DirWalk* walk) {
    return walk->entry_path.data != nullptr ? walk->entry_path.data : "";
}

void walk_release(DirWalk* walk) {
    free_storage(walk);
    walk->state = WALK_NOT_STARTED;
}
