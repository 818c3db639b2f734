// Merging indexes: the crawls of several index files added to one, each
// crawl once, so that indexes written on several machines can be searched as
// one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MergeCounts {
    int64_t added = 0;    // crawls copied in
    int64_t skipped = 0;  // crawls the output held already
    int64_t entries = 0;  // entries copied in
};

// Adds every crawl of each input to output (created when missing) that it
// does not hold yet: a crawl is the same when its host, port, root, start and
// end are. Each input goes in whole in one transaction or not at all. An
// input of a newer schema, an input that is the output, or one that is no
// index is refused with why, before anything is written.
bool index_merge(const std::vector<std::string>& inputs, const std::string& output, MergeCounts* counts,
                 std::string* why);
