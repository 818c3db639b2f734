// The paths a symbolic link leads to, as the walk that follows links
// (FollowLinks) needs them: a target resolved against the directory that
// lists the link, and whether one path lies within another.
#pragma once
#include <string>
#include <string_view>

// The absolute path `target` names from the directory `dir` (absolute),
// with "." and ".." taken out and no doubled or trailing slash; false when
// it is empty or climbs above "/".
bool link_target_path(std::string_view dir, std::string_view target, std::string* out);
// Whether `path` is `dir` or lies below it (both resolved as above).
bool path_within(std::string_view path, std::string_view dir);
