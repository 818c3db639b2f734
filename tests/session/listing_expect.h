// What the tests of every listing reader check: a line read into the entry
// its row expects, and a refused line that says why and leaves the entry as
// it was (the caller may still hold the previous entry there).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/entry.h"
#include "session/listing_parser.h"

namespace vtest {

using LineReader = std::function<ParsedLine(std::string_view, DirNode*)>;

struct ExpectedEntry {
    std::string line;
    const char* name;
    const char* date;
    const char* time;
    int is_dir;
    uint64_t size;
};

// The entry starts filled with 0x5a, so a field the reader leaves unwritten
// shows. Returns it for the checks of a reader's own.
inline std::unique_ptr<DirNode> expect_entry(const LineReader& read, const ExpectedEntry& e) {
    SCOPED_TRACE(e.line);
    auto entry = std::make_unique<DirNode>();
    std::memset(entry.get(), 0x5a, sizeof *entry);
    const ParsedLine parsed = read(e.line, entry.get());
    EXPECT_STREQ(line_verdict_name(parsed.verdict), "ENTRY");
    if (parsed.verdict != LineVerdict::ENTRY) return entry;
    EXPECT_EQ(parsed.name, e.name);
    EXPECT_STREQ(entry->name, e.name);
    EXPECT_STREQ(entry->date_text, e.date);
    EXPECT_STREQ(entry->time_text, e.time);
    EXPECT_EQ(entry->is_dir, e.is_dir);
    EXPECT_EQ(entry->size, e.size);
    return entry;
}

// Returns what the reader said, for a check of the name it handed back.
inline ParsedLine expect_refused(const LineReader& read, const std::string& line, LineVerdict verdict) {
    SCOPED_TRACE(line);
    auto entry = std::make_unique<DirNode>();
    std::memset(entry.get(), 0x5a, sizeof *entry);
    const ParsedLine parsed = read(line, entry.get());
    EXPECT_STREQ(line_verdict_name(parsed.verdict), line_verdict_name(verdict));
    const std::string untouched(sizeof *entry, '\x5a');
    EXPECT_EQ(std::memcmp(entry.get(), untouched.data(), untouched.size()), 0) << "a refused line wrote into the entry";
    return parsed;
}

}  // namespace vtest
