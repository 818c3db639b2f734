#include "support/json_lines.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "walk/jsonl_report.h"

namespace vtest {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string text_field(const std::string& line, const char* key) {
    const std::string_view value = json_field(line, key);
    std::string out;
    size_t at = 0;
    if (!value.empty() && value[0] == '"') {
        EXPECT_TRUE(json_read_string(value, &at, &out)) << line;
    }
    return out;
}

void make_file(const std::string& path, uint64_t size) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
}

void set_mtime(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void make_every_byte_tree(const std::string& root) {
    std::filesystem::create_directories(root + "/sub/deeper");
    std::filesystem::create_directories(root + "/caf\xc3\xa9 \xe6\x97\xa5");
    make_file(root + "/big", 5000000000ull);
    make_file(root + "/caf\xc3\xa9 \xe6\x97\xa5/\xe2\x82\xac.txt", 3);
    for (int b = 1; b < 256; ++b) {
        if (b == '/' || b == '\n' || b == '\r') continue;
        make_file(root + "/sub/deeper/b" + std::to_string(b) + "-" + std::string(1, static_cast<char>(b)) + "-", b);
    }
    std::filesystem::create_symlink("sub/deeper", root + "/link");
    set_mtime(root + "/big", 978350400);  // 2001-01-01 12:00 UTC: the listing gives the day only
}

}  // namespace vtest
