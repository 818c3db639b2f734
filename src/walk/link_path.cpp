// Resolving a link's target text into a path, segment by segment.
#include "walk/link_path.h"

namespace {

// Takes one segment of `text` from *pos on into the resolved path.
bool take_segment(std::string_view text, size_t* pos, std::string* out) {
    size_t end = text.find('/', *pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(*pos, end - *pos);
    *pos = end + 1;
    if (segment.empty() || segment == ".") return true;
    if (segment == "..") {
        if (out->empty()) return false;
        out->erase(out->rfind('/'));
        return true;
    }
    out->push_back('/');
    out->append(segment);
    return true;
}

bool resolve_into(std::string_view text, std::string* out) {
    for (size_t pos = 0; pos < text.size();) {
        if (!take_segment(text, &pos, out)) return false;
    }
    return true;
}

}  // namespace

bool link_target_path(std::string_view dir, std::string_view target, std::string* out) {
    out->clear();
    if (target.empty()) return false;
    // Built without the leading "/" of the root, which is put back at the end.
    if (target[0] != '/' && !resolve_into(dir, out)) return false;
    if (!resolve_into(target, out)) return false;
    if (out->empty()) out->push_back('/');
    return true;
}

bool path_within(std::string_view path, std::string_view dir) {
    if (dir == "/") return !path.empty() && path[0] == '/';
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}
