// The directory tree: node creation and linking, the breadth-first choice of
// the next directory, the depth limit and the joining of full remote paths.
#include "walk/dir_tree.h"

#include <cstdlib>
#include <cstring>

#include "settings/settings.h"
#include "walk/reports.h"

void* (*walk_allocate)(size_t size) = std::malloc;

namespace {

// walk_next_dir's answer; it stays valid until the next call.
std::string NextDirPath;
// Every entry of one listing has the same parent, so its full path is built
// once per directory and each entry only appends its name.
const DirNode* CachedDir = nullptr;
std::string CachedDirPath;
std::string EntryPath;

// Copies at most size - 1 bytes and zero-fills the rest, so bytes past the
// terminator never depend on what the source held there.
void copy_text(char* dest, size_t size, const char* src) {
    size_t i = 0;
    for (; i + 1 < size && src[i] != '\0'; ++i) dest[i] = src[i];
    for (; i < size; ++i) dest[i] = '\0';
}

bool ends_in_slash(const char* text) {
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == '/';
}

DirNode* new_node() { return static_cast<DirNode*>(walk_allocate(sizeof(DirNode))); }

}  // namespace

void walk_init(DirWalk* walk, const char* root_path) {
    copy_text(walk->root_path, sizeof walk->root_path, root_path != nullptr ? root_path : "/");
    walk->first = nullptr;
    walk->cursor = nullptr;
    walk->last = nullptr;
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
    if (walk->first == nullptr) {
        DirNode* root = new_node();
        if (root == nullptr) return nullptr;
        node_init(root, nullptr, nullptr);
        walk->first = root;
        walk->cursor = root;
        walk->last = root;
        root->flags |= NODE_VISITED;
        copy_text(root->name, sizeof root->name, walk->root_path);
        CachedDir = root;
        CachedDirPath.assign(root->name);
        return root->name;
    }
    DirNode* node = walk->cursor;
    while (node != nullptr && !(node->is_dir != 0 && (node->flags & NODE_VISITED) == 0)) node = node->next;
    walk->cursor = node;
    if (node == nullptr) return nullptr;
    node->flags |= NODE_VISITED;
    node_full_path(node, NextDirPath);
    CachedDir = node;
    CachedDirPath.assign(NextDirPath);
    return NextDirPath.c_str();
}

int walk_add_entry(DirWalk* walk, const DirNode* entry) {
    DirNode* node = new_node();
    if (node == nullptr) return 0;
    node_init(node, walk->cursor, walk->last);
    copy_text(node->name, sizeof node->name, entry->name);
    copy_text(node->date_text, sizeof node->date_text, entry->date_text);
    copy_text(node->time_text, sizeof node->time_text, entry->time_text);
    node->is_dir = entry->is_dir;
    node->size = entry->size;
    walk->last = node;

    if (LevelDeep != 0 && node->is_dir != 0) {
        if (static_cast<uint16_t>(node_depth(node)) >= LevelDeep)
            node->flags |= NODE_VISITED;
        else
            node->flags &= static_cast<uint16_t>(~NODE_VISITED);
    }

    const DirNode* dir = walk->cursor;
    if (dir != nullptr) {
        if (CachedDir != dir) {
            node_full_path(dir, CachedDirPath);
            CachedDir = dir;
        }
        EntryPath.assign(CachedDirPath);
        if (!ends_in_slash(dir->name)) EntryPath.push_back('/');
        EntryPath.append(node->name);
    } else {
        node_full_path(node, EntryPath);
    }
    report_entry_with_path(node, EntryPath);
    return 1;
}

void walk_release(DirWalk* walk) {
    DirNode* node = walk->first;
    while (node != nullptr) {
        DirNode* next = node->next;
        std::free(node);
        node = next;
    }
    walk->first = nullptr;
    walk->cursor = nullptr;
    walk->last = nullptr;
    CachedDir = nullptr;
}
