// Reading the numbers out of 229 and 227 replies.
#include "session/passive_reply.h"

#include <cstddef>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at `at`, at most `max` in value; `at` moves past them.
bool read_number(std::string_view line, size_t& at, uint32_t max, uint32_t* value) {
    const size_t start = at;
    uint32_t n = 0;
    while (at < line.size() && is_digit(line[at])) {
        n = n * 10 + static_cast<uint32_t>(line[at] - '0');
        if (n > max) return false;
        ++at;
    }
    if (at == start) return false;
    *value = n;
    return true;
}

}  // namespace

bool parse_epsv_reply(std::string_view line, uint16_t* port) {
    const size_t open = line.find('(');
    if (open == std::string_view::npos || open + 5 > line.size()) return false;
    size_t at = open + 1;
    const char d = line[at];
    if (d < '!' || d > '~' || is_digit(d)) return false;
    // No network protocol and no address: the data connection goes to the
    // control connection's peer.
    if (line[at + 1] != d || line[at + 2] != d) return false;
    at += 3;
    uint32_t value = 0;
    if (!read_number(line, at, 65535, &value) || value == 0) return false;
    if (at + 1 >= line.size() || line[at] != d || line[at + 1] != ')') return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool parse_pasv_reply(std::string_view line, uint8_t (&address)[4], uint16_t* port) {
    // The numbers come after the code and its separator.
    size_t at = line.size() > 4 ? 4 : line.size();
    while (at < line.size() && !is_digit(line[at])) ++at;
    uint32_t numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= line.size() || line[at] != ',') return false;
            ++at;
        }
        if (!read_number(line, at, 255, &numbers[i])) return false;
    }
    const uint32_t p = numbers[4] * 256 + numbers[5];
    if (p == 0) return false;
    for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(numbers[i]);
    *port = static_cast<uint16_t>(p);
    return true;
}
