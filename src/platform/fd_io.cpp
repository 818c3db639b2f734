/*
 * Both loops advance by whatever each call moved, so on failure the bytes already written, or
 * appended to `text`, stay there.
 */
#include "platform/fd_io.h"

#include <cerrno>
#include <unistd.h>

bool pf_write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool pf_read_all(int fd, size_t limit, std::string* text) {
    const size_t start = text->size();
    char chunk[8192];
    while (text->size() - start < limit) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text->append(chunk, static_cast<size_t>(got));
    }
    // The last chunk can overshoot: with limit 10000, two full reads append 16384 bytes, cut here
    // to 10000 past `start`.
    if (text->size() - start > limit) text->resize(start + limit);
    return true;
}
