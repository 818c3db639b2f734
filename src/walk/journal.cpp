// The crawl journal: one binary file, little-endian throughout, replaced whole
// through a ".new" beside it. After the line "vantrel crawl journal 1\n":
//   host, root, settings           each a u32 length and its bytes
//   text, html, refused bytes      u64 each
//   refused count, next_dir        u32 each
//   JSON report bytes, its files, directories, links, others and file
//   bytes counted                  u64 each
//   entries                        u64
//   directory count n, then n times: parent u32, name length u16, flags u16
//   names: u32 length, then each directory's name in order
//   link targets followed: u32 length, the zero-ended targets
//   unique facts: u32 count, each a u32 length and its bytes
//   FNV-1a (64 bits) of everything before it, u64
// Eight bytes a directory and its name keep it small enough to rewrite every
// second on a crawl of 100,000 directories.
#include "walk/journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"

namespace {

using UniqueSet = std::unordered_set<std::string>;

constexpr std::string_view MAGIC = "vantrel crawl journal ";
constexpr uint32_t VERSION = 3;
constexpr size_t CHECKSUM_BYTES = 8;
constexpr uint16_t KNOWN_FLAGS = NODE_VISITED | NODE_LINK;

uint64_t fnv1a(const char* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

void put_uint(std::string& out, uint64_t value, size_t width) {
    char bytes[8];
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    out.append(bytes, width);
}

void put_bytes(std::string& out, std::string_view bytes) {
    put_uint(out, bytes.size(), 4);
    out.append(bytes);
}

// A read that runs past the end sets ok to false and yields zeros and empty
// texts from then on, so the caller checks once per section.
struct Reader {
    const char* at;
    const char* end;
    bool ok;
};

uint64_t take_uint(Reader* r, size_t width) {
    if (!r->ok || static_cast<size_t>(r->end - r->at) < width) {
        r->ok = false;
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(r->at[i])} << (8 * i);
    r->at += width;
    return value;
}

std::string_view take_bytes(Reader* r, uint64_t size) {
    if (!r->ok || static_cast<uint64_t>(r->end - r->at) < size) {
        r->ok = false;
        return {};
    }
    std::string_view bytes(r->at, static_cast<size_t>(size));
    r->at += size;
    return bytes;
}

std::string_view take_text(Reader* r) { return take_bytes(r, take_uint(r, 4)); }

bool fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

bool fail_errno(std::string* why, const std::string& path, int error) {
    return fail(why, path + ": " + std::strerror(error));
}

// The followed targets the journal keeps: all but the last `dropped`, which
// the directories left out had added.
bool kept_followed(const DirWalk* walk, uint32_t dropped, uint32_t* length) {
    std::vector<uint32_t> ends;
    for (uint32_t at = 0; at < walk->followed_length;) {
        at += static_cast<uint32_t>(strnlen(walk->followed.data + at, walk->followed_length - at)) + 1;
        ends.push_back(at);
    }
    if (dropped > ends.size()) return false;
    *length = dropped == ends.size() ? 0 : ends[ends.size() - dropped - 1];
    return true;
}

// The journal's bytes for the walk, or false with why when its state does not
// fit head. A listing only ever appends, so the directories the cursor's
// unfinished listing added are the last ones: those are left out.
bool encode(const JournalHead& head, const DirWalk* walk, std::string* out, std::string* why) {
    if (head.root != walk->root_path)
        return fail(why, "the walk starts at " + std::string(walk->root_path) + ", not at " + head.root);
    const uint32_t count = walk->dir_count;
    const uint32_t next = head.next_dir;
    const bool listing = walk->state == WALK_LISTING;
    if (next > count || (listing && next < walk->cursor) || (!listing && next != count))
        return fail(why, "the walk's cursor does not fit the directory the journal goes on at");
    uint32_t kept = count;
    while (kept > 1 && walk->dirs[kept - 1].parent >= next) --kept;
    uint32_t links_dropped = 0;
    bool dirs_dropped = false;
    for (uint32_t i = kept; i < count; ++i) {
        const uint16_t flags = walk->dirs[i].flags;
        if ((flags & NODE_LINK) == 0) dirs_dropped = true;
        else if ((flags & NODE_VISITED) == 0) ++links_dropped;
    }
    if (dirs_dropped && walk->uniques != nullptr && !static_cast<const UniqueSet*>(walk->uniques)->empty())
        return fail(why, "a listing is under way and the unique facts it added cannot be told apart");
    uint32_t followed_length = 0;
    if (!kept_followed(walk, links_dropped, &followed_length))
        return fail(why, "the walk's link targets do not fit its directories");

    uint64_t names_length = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const WalkDir& dir = walk->dirs[i];
        if (i < next && (dir.flags & NODE_VISITED) == 0)
            return fail(why, "a directory before the one the journal goes on at is not done");
        if (i > 0 && (dir.parent >= i || dir.parent >= next))
            return fail(why, "the walk's directories are not in the order they were found");
        names_length += dir.name_length;
    }

    out->clear();
    out->reserve(MAGIC.size() + 128 + head.host.size() + head.root.size() + head.settings.size() + uint64_t{kept} * 8 +
                 names_length + followed_length);
    out->append(MAGIC).append(std::to_string(VERSION)).push_back('\n');
    put_bytes(*out, head.host);
    put_bytes(*out, head.root);
    put_bytes(*out, head.settings);
    put_uint(*out, head.text_bytes, 8);
    put_uint(*out, head.html_bytes, 8);
    put_uint(*out, head.refused_bytes, 8);
    put_uint(*out, head.refused_count, 4);
    put_uint(*out, next, 4);
    const uint64_t jsonl[] = {head.jsonl_bytes, head.jsonl.files, head.jsonl.dirs, head.jsonl.links,
                              head.jsonl.others, head.jsonl.bytes, head.file_bytes};
    for (uint64_t value : jsonl) put_uint(*out, value, 8);
    put_uint(*out, walk->entries, 8);
    put_uint(*out, kept, 4);
    for (uint32_t i = 0; i < kept; ++i) {
        const WalkDir& dir = walk->dirs[i];
        uint16_t flags = dir.flags;
        // Handed out but not listed to the end: it is listed again.
        if (listing && i == walk->cursor && i >= next) flags &= static_cast<uint16_t>(~NODE_VISITED);
        put_uint(*out, dir.parent, 4);
        put_uint(*out, dir.name_length, 2);
        put_uint(*out, flags, 2);
    }
    put_uint(*out, names_length, 4);
    for (uint32_t i = 0; i < kept; ++i) out->append(walk->names + walk->dirs[i].name_at, walk->dirs[i].name_length);
    put_bytes(*out, std::string_view(walk->followed.data, followed_length));
    const UniqueSet* uniques = static_cast<const UniqueSet*>(walk->uniques);
    put_uint(*out, uniques != nullptr ? uniques->size() : 0, 4);
    if (uniques != nullptr) {
        for (const std::string& unique : *uniques) put_bytes(*out, unique);
    }
    put_uint(*out, fnv1a(out->data(), out->size()), 8);
    return true;
}

// The rename reaches the disk with its directory. A file system that cannot
// sync a directory has still renamed the file, so that is no failure.
void sync_directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool replace_file(const std::string& path, const std::string& data, std::string* why) {
    const std::string fresh = path + ".new";
    // One left by a crash is removed, not written through: whatever it is
    // now (a link, another's file), the new journal is a file of our own.
    unlink(fresh.c_str());
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail_errno(why, fresh, errno);
    bool ok = pf_write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(fresh.c_str());
        return fail_errno(why, fresh, error != 0 ? error : EIO);
    }
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        error = errno;
        unlink(fresh.c_str());
        return fail_errno(why, path, error);
    }
    sync_directory(path);
    return true;
}

bool read_whole(const std::string& path, std::string* data, std::string* why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail_errno(why, path, errno);
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        close(fd);
        return fail_errno(why, path, error);
    }
    data->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < data->size()) {
        const ssize_t n = read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            close(fd);
            return fail_errno(why, path, error);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    data->resize(done);
    return true;
}

// The header line's verdict: empty when it is this version's, else what is wrong.
std::string header_fault(const std::string& data, size_t* body) {
    constexpr size_t VERSION_DIGITS = 9;
    if (data.empty()) return "empty, not a crawl journal";
    if (data.compare(0, MAGIC.size(), MAGIC) != 0)
        return MAGIC.compare(0, data.size(), data) == 0 ? "damaged (cut short)" : "not a crawl journal";
    const std::string_view rest = std::string_view(data).substr(MAGIC.size());
    const size_t line_end = rest.find('\n');
    const std::string_view version = rest.substr(0, line_end);
    if (version.size() > VERSION_DIGITS || version.find_first_not_of("0123456789") != std::string_view::npos)
        return "not a crawl journal";
    if (line_end == std::string_view::npos) return "damaged (cut short)";
    if (version.empty()) return "not a crawl journal";
    if (version != std::to_string(VERSION))
        return "a crawl journal of version " + std::string(version) + "; this program reads version " +
               std::to_string(VERSION);
    *body = MAGIC.size() + line_end + 1;
    return {};
}

struct Decoded {
    std::vector<WalkDir> dirs;
    std::string_view names;
    std::string_view followed;
    std::vector<std::string_view> uniques;
    uint64_t entries = 0;
};

// Every length and index checked, so that nothing the walk later does with
// them reads outside its memory: empty when the body is sound.
std::string decode(Reader* r, JournalHead* head, Decoded* d) {
    head->host = take_text(r);
    head->root = take_text(r);
    head->settings = take_text(r);
    head->text_bytes = take_uint(r, 8);
    head->html_bytes = take_uint(r, 8);
    head->refused_bytes = take_uint(r, 8);
    head->refused_count = static_cast<uint32_t>(take_uint(r, 4));
    head->next_dir = static_cast<uint32_t>(take_uint(r, 4));
    head->jsonl_bytes = take_uint(r, 8);
    uint64_t* counts[] = {&head->jsonl.files, &head->jsonl.dirs, &head->jsonl.links, &head->jsonl.others,
                          &head->jsonl.bytes, &head->file_bytes};
    for (uint64_t* value : counts) *value = take_uint(r, 8);
    d->entries = take_uint(r, 8);
    const uint32_t count = static_cast<uint32_t>(take_uint(r, 4));
    if (!r->ok) return "damaged (the head runs past the end)";
    if (count >= WALK_NONE || uint64_t{count} * 8 > static_cast<uint64_t>(r->end - r->at))
        return "damaged (the directories run past the end)";
    if (head->next_dir > count) return "damaged (it goes on past its last directory)";
    d->dirs.resize(count);
    uint64_t names_length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        WalkDir& dir = d->dirs[i];
        dir.parent = static_cast<uint32_t>(take_uint(r, 4));
        dir.name_length = static_cast<uint16_t>(take_uint(r, 2));
        dir.flags = static_cast<uint16_t>(take_uint(r, 2));
        dir.name_at = static_cast<uint32_t>(names_length);
        names_length += dir.name_length;
        if (i == 0 ? dir.parent != WALK_NONE : dir.parent >= i)
            return "damaged (directory " + std::to_string(i) + " has no parent before it)";
        if ((dir.flags & ~KNOWN_FLAGS) != 0) return "damaged (directory " + std::to_string(i) + "'s marks)";
        if (i < head->next_dir && (dir.flags & NODE_VISITED) == 0)
            return "damaged (directory " + std::to_string(i) + " is before the cursor and not done)";
    }
    const uint64_t stored_length = take_uint(r, 4);
    d->names = take_bytes(r, stored_length);
    if (!r->ok || names_length != stored_length) return "damaged (the names do not fit the directories)";
    if (count > 0 && d->names.substr(0, d->dirs[0].name_length) != head->root)
        return "damaged (the first directory is not the root)";
    d->followed = take_text(r);
    if (!r->ok) return "damaged (the link targets run past the end)";
    if (!d->followed.empty() && d->followed.back() != '\0') return "damaged (the link targets)";
    const uint32_t unique_count = static_cast<uint32_t>(take_uint(r, 4));
    if (!r->ok || uint64_t{unique_count} * 4 > static_cast<uint64_t>(r->end - r->at))
        return "damaged (the unique facts run past the end)";
    d->uniques.reserve(unique_count);
    for (uint32_t i = 0; i < unique_count; ++i) d->uniques.push_back(take_text(r));
    if (!r->ok) return "damaged (the unique facts run past the end)";
    if (r->at != r->end) return "damaged (bytes after the unique facts)";
    if (count == 0 && (head->next_dir != 0 || !d->followed.empty() || unique_count != 0))
        return "damaged (a walk not started holds what a started one found)";
    return {};
}

char* copy_out(std::string_view bytes, size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    if (block != nullptr && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// The walk as DirWalk keeps it, with its buffers as large as a walk that grew
// itself would need for the directories it holds: the answer and entry paths
// take the longest directory path.
bool restore(DirWalk* walk, const Decoded& d, uint32_t next_dir) {
    walk->entries = d.entries;
    const uint32_t count = static_cast<uint32_t>(d.dirs.size());
    if (count == 0) return true;
    walk->dirs = static_cast<WalkDir*>(std::malloc(sizeof(WalkDir) * count));
    walk->names = copy_out(d.names, d.names.size() + 1);
    if (!d.followed.empty()) walk->followed.data = copy_out(d.followed, d.followed.size());
    if (walk->dirs == nullptr || walk->names == nullptr || (!d.followed.empty() && walk->followed.data == nullptr))
        return false;
    std::memcpy(walk->dirs, d.dirs.data(), sizeof(WalkDir) * count);
    walk->dir_count = count;
    walk->dir_capacity = count;
    walk->names_length = static_cast<uint32_t>(d.names.size());
    walk->names_capacity = walk->names_length + 1;
    walk->followed.capacity = static_cast<uint32_t>(d.followed.size());
    walk->followed_length = walk->followed.capacity;

    uint64_t longest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t length = walk_dir_path_length(walk, i);
        if (length > longest) longest = length;
    }
    if (longest + 1 >= WALK_NONE) return false;
    const uint32_t path_capacity = static_cast<uint32_t>(longest + 1);
    walk->dir_path.data = copy_out({}, path_capacity);
    walk->entry_path.data = copy_out({}, path_capacity);
    if (walk->dir_path.data == nullptr || walk->entry_path.data == nullptr) return false;
    walk->dir_path.capacity = path_capacity;
    walk->entry_path.capacity = path_capacity;

    if (!d.uniques.empty()) {
        UniqueSet* uniques = new (std::nothrow) UniqueSet;
        walk->uniques = uniques;
        if (uniques == nullptr) return false;
        try {
            uniques->reserve(d.uniques.size());
            for (std::string_view unique : d.uniques) uniques->emplace(unique);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // The cursor goes on the last directory done, as on a walk whose listing
    // there has just ended, so the next call hands out the first one left
    // from next_dir on; never on next_dir itself, which may be closed by the
    // depth limit and would then pass for handed out and not done. Only the
    // root, while it is not done, is its own cursor. walk_next_dir itself puts
    // the cursor's path into the answer and entry buffers and counts its
    // depth; the directory's marks are put back after.
    const uint32_t at = next_dir > 0 ? next_dir - 1 : 0;
    const uint16_t flags = walk->dirs[at].flags;
    walk->dirs[at].flags = static_cast<uint16_t>(flags & ~NODE_VISITED);
    walk->cursor = at;
    walk->state = WALK_LISTING;
    walk_next_dir(walk);
    walk->dirs[at].flags = flags;
    return true;
}

}  // namespace

bool journal_write(const std::string& path, const JournalHead& head, const DirWalk* walk, std::string* why) {
    std::string data;
    std::string fault;
    if (!encode(head, walk, &data, &fault)) return fail(why, path + ": not written: " + fault);
    return replace_file(path, data, why);
}

bool journal_read(const std::string& path, JournalHead* head, DirWalk* walk, std::string* why) {
    walk_release(walk);
    std::string data;
    if (!read_whole(path, &data, why)) return false;
    size_t body = 0;
    std::string fault = header_fault(data, &body);
    if (fault.empty() && data.size() < body + CHECKSUM_BYTES) fault = "damaged (cut short)";
    if (fault.empty()) {
        Reader sum{data.data() + data.size() - CHECKSUM_BYTES, data.data() + data.size(), true};
        if (take_uint(&sum, CHECKSUM_BYTES) != fnv1a(data.data(), data.size() - CHECKSUM_BYTES))
            fault = "damaged (checksum)";
    }
    Decoded decoded;
    if (fault.empty()) {
        Reader reader{data.data() + body, data.data() + data.size() - CHECKSUM_BYTES, true};
        fault = decode(&reader, head, &decoded);
    }
    if (!fault.empty()) return fail(why, path + ": " + fault);
    walk_init(walk, head->root.c_str());
    if (!restore(walk, decoded, head->next_dir)) {
        walk_release(walk);
        return fail(why, path + ": no memory for its " + std::to_string(decoded.dirs.size()) + " directories");
    }
    return true;
}

bool journal_matches(const JournalHead& journal, const JournalHead& now, std::string* why) {
    if (journal.host != now.host || journal.root != now.root)
        return fail(why, "the journal is of another crawl (host " + journal.host + ", root " + journal.root +
                             "): remove it or run without --resume");
    if (journal.settings != now.settings)
        return fail(why, "the journal's crawl had other settings (" + journal.settings +
                             "): remove it or run without --resume");
    return true;
}

void journal_remove(const std::string& path) {
    unlink(path.c_str());
    unlink((path + ".new").c_str());
}

std::string journal_path(const Reports& reports) {
    // Before the reports are named there is no place for it: not ".state"
    // in whatever the current directory is.
    return reports.text_path.empty() ? std::string() : reports.text_path + ".state";
}
