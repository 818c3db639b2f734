// Comparing two crawls in bounded memory. Both JSON reports are in the walk's
// order: the entries of one directory are one run of lines, and directories
// come breadth first. Breadth-first orders of two different trees do not
// merge line by line, so each file is first read once into an index of where
// each directory's run of lines starts (one record per directory). The two
// trees are then walked together, breadth first over their union: each
// directory's two runs are read back by that index, compared by path, and
// its subdirectories queued. Only one directory's entries of each crawl are
// held at a time.
//
// Paths stay as the JSON strings the reports hold: the string rule writes
// each byte sequence one way, so equal strings are equal paths, and an
// entry's directory is its path up to the last '/'.
#include "walk/changes.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "walk/jsonl_report.h"

namespace {

constexpr size_t READ_CHUNK = 256 * 1024;
constexpr size_t WRITE_AT = 256 * 1024;

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Reads a file's lines from an offset on through one reused buffer.
struct LineReader {
    int fd = -1;
    std::vector<char> buffer;
    size_t begin = 0;       // the next line's first byte in buffer
    size_t end = 0;         // bytes held
    uint64_t at = 0;        // the file offset of buffer[0]
    bool failed = false;

    void seek(uint64_t offset) {
        at = offset;
        begin = end = 0;
    }

    // The next line without its line feed, and its offset; false at the end
    // (a last line without its line feed is none: it was cut).
    bool next(std::string_view* line, uint64_t* offset) {
        for (;;) {
            const char* start = buffer.data() + begin;
            // An empty buffer has no data() to search, not even for 0 bytes.
            const void* feed = end > begin ? std::memchr(start, '\n', end - begin) : nullptr;
            if (feed != nullptr) {
                const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - start);
                *line = std::string_view(start, length);
                *offset = at + begin;
                begin += length + 1;
                return true;
            }
            // Move the part line to the front and read on behind it.
            if (begin > 0) {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                at += begin;
                end -= begin;
                begin = 0;
            }
            if (buffer.size() - end < READ_CHUNK / 2) buffer.resize(buffer.size() + READ_CHUNK);
            const ssize_t n = pread(fd, buffer.data() + end, buffer.size() - end, static_cast<off_t>(at + end));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) return false;
            end += static_cast<size_t>(n);
        }
    }
};

// An entry line's path, its JSON string with the quotes; empty for any other line.
std::string_view entry_path(std::string_view line) {
    if (line.substr(0, 8) != "{\"path\":") return {};
    std::string_view path = json_field(line, "path");
    return path.size() >= 2 && path[0] == '"' ? path : std::string_view();
}

// The directory a path is in, as a key: the JSON string's text up to its last
// '/'. The start directory "/" is "".
std::string_view parent_key(std::string_view path) {
    const std::string_view inner = path.substr(1, path.size() - 2);
    const size_t slash = inner.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : inner.substr(0, slash);
}

// A directory's own path as a key: its JSON string's text, without the
// trailing '/' a start directory may be given with.
std::string dir_key(std::string_view path) {
    std::string_view inner = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string_view();
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    return std::string(inner);
}

struct Crawl {
    int fd = -1;
    LineReader reader;
    // Where each directory's lines start, by the hash of its key: a
    // collision could only pair a directory with another one's lines, which
    // read_group then finds and refuses.
    std::unordered_map<uint64_t, uint64_t> groups;
    JsonlRunSeen run;
    bool has_run = false;
    std::unordered_set<std::string> refused;

    ~Crawl() {
        if (fd >= 0) close(fd);
    }
};

bool index_crawl(Crawl* c, const std::string& path, int* error) {
    c->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (c->fd < 0) {
        *error = errno;
        return false;
    }
    c->reader.fd = c->fd;
    c->reader.seek(0);
    std::string current;
    bool started = false;
    std::string_view line;
    uint64_t offset = 0;
    while (c->reader.next(&line, &offset)) {
        const std::string_view path = entry_path(line);
        if (path.empty()) {
            c->has_run = jsonl_read_run(line, &c->run);
            continue;
        }
        c->has_run = false;  // the closing object is the last line
        const std::string_view parent = parent_key(path);
        if (started && parent == current) continue;
        started = true;
        current.assign(parent);
        c->groups.emplace(fnv1a(parent), offset);
    }
    if (c->reader.failed) {
        *error = EIO;
        return false;
    }
    for (const std::string& dir : c->run.refused) c->refused.insert(dir_key(dir));
    return true;
}

// The records are reused from one directory to the next, so the path is kept
// as its place in the line: a moved string may move its bytes.
struct Entry {
    std::string line;
    size_t path_at = 0;
    size_t path_length = 0;
    std::string_view path() const { return std::string_view(line).substr(path_at, path_length); }
};

// The lines of directory `key` into out (emptied first); none when the crawl
// has no lines there.
bool read_group(Crawl* c, const std::string& key, std::vector<Entry>* out, size_t* count) {
    *count = 0;
    auto found = c->groups.find(fnv1a(key));
    if (found == c->groups.end()) return true;
    c->reader.seek(found->second);
    std::string_view line;
    uint64_t offset = 0;
    while (c->reader.next(&line, &offset)) {
        const std::string_view path = entry_path(line);
        if (path.empty() || parent_key(path) != key) break;
        if (*count == out->size()) out->emplace_back();
        Entry& e = (*out)[*count];
        e.line.assign(line);
        const std::string_view kept = entry_path(e.line);
        e.path_at = static_cast<size_t>(kept.data() - e.line.data());
        e.path_length = kept.size();
        ++*count;
    }
    return !c->reader.failed;
}

// A time without its zone, and the zone ("" when the listing gave none).
void split_time(std::string_view time, std::string_view* clock, std::string_view* zone) {
    size_t cut = time.size();
    if (cut > 10) {
        const size_t mark = time.find_first_of("Z+-", 11);
        if (mark != std::string_view::npos) cut = mark;
    }
    *clock = time.substr(0, cut);
    *zone = time.substr(cut);
}

// Times differ when they differ at the coarser of their precisions: a long
// listing shows a file's time of day until it is half a year old and its
// year after, which is no change of the file.
bool times_differ(std::string_view old_value, std::string_view new_value) {
    std::string_view old_clock, old_zone, new_clock, new_zone;
    split_time(old_value, &old_clock, &old_zone);
    split_time(new_value, &new_clock, &new_zone);
    const size_t common = old_clock.size() < new_clock.size() ? old_clock.size() : new_clock.size();
    if (old_clock.substr(0, common) != new_clock.substr(0, common)) return true;
    return !old_zone.empty() && !new_zone.empty() && old_zone != new_zone && common > 10;
}

struct Output {
    int fd = -1;
    std::string data;
    bool failed = false;

    void flush() {
        size_t done = 0;
        while (fd >= 0 && done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        data.clear();
    }
    void line_done() {
        data.push_back('\n');
        if (data.size() >= WRITE_AT) flush();
    }
    // The entry's own object with the change put first.
    void entry(const char* change, std::string_view line) {
        data.append("{\"change\":\"").append(change).append("\",").append(line.substr(1));
        line_done();
    }
};

// What differs between two lines of one path: the kind, the size (when both
// have one) and the time.
void compare(std::string_view old_line, std::string_view new_line, std::vector<const char*>* fields) {
    fields->clear();
    const bool type = json_field(old_line, "type") != json_field(new_line, "type");
    if (type) fields->push_back("type");
    const std::string_view old_size = json_field(old_line, "size"), new_size = json_field(new_line, "size");
    if (!old_size.empty() && !new_size.empty() && old_size != new_size) fields->push_back("size");
    const std::string_view old_time = json_field(old_line, "modified"), new_time = json_field(new_line, "modified");
    if (old_time.size() >= 2 && new_time.size() >= 2 &&
        times_differ(old_time.substr(1, old_time.size() - 2), new_time.substr(1, new_time.size() - 2)))
        fields->push_back("modified");
}

struct Queued {
    std::string key;
    // The crawl's listing of this directory's parent was not whole and did
    // not show it: what that crawl holds under it is unknown, not absent.
    bool new_unknown;
    bool old_unknown;
};

ChangeCounts refuse(ChangesOutcome outcome, const std::string& out) {
    unlink(out.c_str());
    ChangeCounts counts;
    counts.outcome = outcome;
    return counts;
}

ChangeCounts fail(const std::string& out, std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return refuse(ChangesOutcome::FAILED, out);
}

}  // namespace

ChangeCounts changes_write(const std::string& previous, const std::string& current, const std::string& out,
                           std::string* why) {
    Crawl old_crawl, new_crawl;
    int error = 0;
    if (!index_crawl(&old_crawl, previous, &error)) {
        if (error == ENOENT) return refuse(ChangesOutcome::NO_PREVIOUS, out);
        return fail(out, why, previous + ": " + strerror(error));
    }
    if (!old_crawl.has_run || !old_crawl.run.completed) return refuse(ChangesOutcome::PREVIOUS_ENDED, out);
    if (!index_crawl(&new_crawl, current, &error)) return fail(out, why, current + ": " + strerror(error));
    if (!new_crawl.has_run || !new_crawl.run.completed) return refuse(ChangesOutcome::NOT_RUN, out);
    if (old_crawl.run.root != new_crawl.run.root || old_crawl.run.port != new_crawl.run.port ||
        old_crawl.run.host != new_crawl.run.host)
        return refuse(ChangesOutcome::PREVIOUS_OTHER, out);

    Output output;
    unlink(out.c_str());
    output.fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (output.fd < 0) return fail(out, why, out + ": " + strerror(errno));

    ChangeCounts counts;
    counts.outcome = ChangesOutcome::COMPARED;
    counts.directories = old_crawl.groups.size() + new_crawl.groups.size();
    std::vector<Entry> old_entries, new_entries;
    std::unordered_map<std::string_view, size_t> old_by_path;
    std::vector<bool> old_matched;
    std::vector<const char*> fields;
    std::deque<Queued> queue;
    queue.push_back(Queued{dir_key(new_crawl.run.root), false, false});
    bool read_ok = true;
    while (!queue.empty() && read_ok) {
        const Queued dir = std::move(queue.front());
        queue.pop_front();
        size_t old_count = 0, new_count = 0;
        read_ok = read_group(&old_crawl, dir.key, &old_entries, &old_count) &&
                  read_group(&new_crawl, dir.key, &new_entries, &new_count);
        if (old_count > counts.largest_directory) counts.largest_directory = old_count;
        if (new_count > counts.largest_directory) counts.largest_directory = new_count;
        // A directory either crawl did not list whole: what it lacks there may
        // still be on the server.
        const bool new_whole = !dir.new_unknown && new_crawl.refused.count(dir.key) == 0;
        const bool old_whole = !dir.old_unknown && old_crawl.refused.count(dir.key) == 0;

        old_by_path.clear();
        old_matched.assign(old_count, false);
        for (size_t i = 0; i < old_count; ++i) old_by_path.emplace(old_entries[i].path(), i);
        auto queue_child = [&](std::string_view path, bool in_old, bool in_new) {
            std::string key = dir_key(path);
            const uint64_t hash = fnv1a(key);
            if (old_crawl.groups.count(hash) == 0 && new_crawl.groups.count(hash) == 0) return;
            queue.push_back(Queued{std::move(key), !in_new && !new_whole, !in_old && !old_whole});
        };
        for (size_t i = 0; i < new_count; ++i) {
            const Entry& e = new_entries[i];
            const std::string_view path = e.path();
            auto found = old_by_path.find(path);
            if (found == old_by_path.end()) {
                if (old_whole) {
                    output.entry("added", e.line);
                    ++counts.added;
                }
                queue_child(path, false, true);
                continue;
            }
            old_matched[found->second] = true;
            const std::string_view old_line = old_entries[found->second].line;
            compare(old_line, e.line, &fields);
            if (!fields.empty()) {
                output.data.append("{\"change\":\"changed\",\"path\":").append(path).append(",\"fields\":[");
                for (size_t f = 0; f < fields.size(); ++f) {
                    if (f > 0) output.data.push_back(',');
                    output.data.append("\"").append(fields[f]).append("\"");
                }
                output.data.append("],\"old\":").append(old_line).append(",\"new\":").append(e.line).append("}");
                output.line_done();
                ++counts.changed;
            }
            queue_child(path, true, true);
        }
        for (size_t i = 0; i < old_count; ++i) {
            if (old_matched[i]) continue;
            if (new_whole) {
                output.entry("removed", old_entries[i].line);
                ++counts.removed;
            }
            queue_child(old_entries[i].path(), true, false);
        }
    }
    if (!read_ok) {
        close(output.fd);
        return fail(out, why, "a report could not be read back");
    }

    output.data.append("{\"changes\":{\"added\":").append(std::to_string(counts.added));
    output.data.append(",\"removed\":").append(std::to_string(counts.removed));
    output.data.append(",\"changed\":").append(std::to_string(counts.changed));
    output.data.append(",\"previous_start\":");
    json_append_string(output.data, old_crawl.run.start);
    output.data.append(",\"previous_end\":");
    json_append_string(output.data, old_crawl.run.end);
    output.data.append("}}");
    output.line_done();
    output.flush();
    const bool closed = close(output.fd) == 0;
    if (output.failed || !closed) return fail(out, why, out + ": " + strerror(errno));
    return counts;
}

std::string changes_summary(const ChangeCounts& c) {
    switch (c.outcome) {
        case ChangesOutcome::NOT_RUN: return {};
        case ChangesOutcome::NO_PREVIOUS: return "no previous crawl to compare with";
        case ChangesOutcome::PREVIOUS_ENDED: return "no previous completed crawl to compare with";
        case ChangesOutcome::PREVIOUS_OTHER: return "the previous crawl was of another server or directory: not compared";
        case ChangesOutcome::FAILED: return "the changes since the last crawl could not be written";
        case ChangesOutcome::COMPARED: break;
    }
    return std::to_string(c.added) + " added, " + std::to_string(c.removed) + " removed, " +
           std::to_string(c.changed) + " changed since the last crawl";
}
