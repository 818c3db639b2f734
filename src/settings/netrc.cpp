// The netrc's tokens and entries, and reading the netrc and a password file
// only when they are their owner's alone.
#include "settings/netrc.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "platform/fd_io.h"

namespace {

// Far more than any netrc; a larger file is read only this far.
constexpr size_t NETRC_MAX_BYTES = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct Tokens {
    const std::string& text;
    size_t at = 0;
    bool line_start = true;  // nothing but blanks since the last line end

    // The next token, false at the end of the text. A comment line and the
    // blanks before a token are passed over.
    bool next(std::string* token) {
        for (;;) {
            while (at < text.size() && is_blank(text[at])) {
                if (text[at] == '\n') line_start = true;
                ++at;
            }
            if (at >= text.size()) return false;
            if (!(line_start && text[at] == '#')) break;
            while (at < text.size() && text[at] != '\n') ++at;
        }
        line_start = false;
        token->clear();
        if (text[at] != '"') {
            while (at < text.size() && !is_blank(text[at])) token->push_back(text[at++]);
            return true;
        }
        ++at;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\' && at < text.size()) {
                c = text[at++];
                c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
            token->push_back(c);
        }
        if (at < text.size()) ++at;  // the closing quote
        return true;
    }

    // A macro's body runs up to the first empty line after the macdef line.
    void skip_macro() {
        while (at < text.size() && text[at] != '\n') ++at;
        while (at < text.size()) {
            ++at;  // the line end
            size_t end = at;
            while (end < text.size() && text[end] == '\r') ++end;
            if (end >= text.size() || text[end] == '\n') {
                at = end;
                break;
            }
            while (at < text.size() && text[at] != '\n') ++at;
        }
        line_start = true;
    }
};

// Reads at most limit bytes of an open file into text.
struct PrivateFile {
    std::string text;
    mode_t mode = 0;
    int error = 0;  // errno of a failed open or read, 0 when read
};

PrivateFile read_file(const std::string& path, size_t limit) {
    PrivateFile file;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    // The mode of the file read, not of whatever the name points at later.
    // A pipe (--password-file /dev/stdin) or /dev/null reads as well; it was
    // opened without blocking only so that a FIFO without a writer cannot
    // hold the open.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        file.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        file.error = EISDIR;
    } else {
        file.mode = info.st_mode;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!pf_read_all(fd, limit, &file.text)) file.error = errno;
    }
    close(fd);
    return file;
}

bool others_may_read(mode_t mode) { return (mode & (S_IRWXG | S_IRWXO)) != 0; }

std::string others_may_read_text(const std::string& path, mode_t mode) {
    char octal[8];
    snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return path + " may be read by others (mode " + octal + "): make it yours alone (chmod 600)";
}

}  // namespace

NetrcLogin netrc_find(const std::string& text, const std::string& host, const std::string& login) {
    Tokens tokens{text};
    std::string token;
    NetrcLogin entry;
    bool in_entry = false;  // inside an entry that names host
    // An entry ends where the next machine or default begins (or the text).
    auto entry_done = [&]() { return in_entry && (login.empty() || (entry.has_login && entry.login == login)); };
    while (tokens.next(&token)) {
        if (token == "machine" || token == "default") {
            if (entry_done()) break;
            entry = NetrcLogin{};
            std::string name;
            if (token == "default") {
                in_entry = true;
            } else {
                in_entry = tokens.next(&name) && ascii_same(name, host);
            }
        } else if (token == "login" || token == "password" || token == "account") {
            std::string value;
            if (!tokens.next(&value)) break;
            if (!in_entry) continue;
            if (token == "login") {
                entry.login = value;
                entry.has_login = true;
            } else if (token == "password") {
                entry.password = value;
                entry.has_password = true;
            }
        } else if (token == "macdef") {
            if (entry_done()) break;
            in_entry = false;
            tokens.skip_macro();
        }
        // Anything else is a token no client knows: passed over.
    }
    if (!entry_done()) return NetrcLogin{};
    entry.found = true;
    return entry;
}

std::string netrc_path() {
    const char* named = getenv("NETRC");
    if (named != nullptr && named[0] != '\0') return named;
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        struct passwd* user = getpwuid(geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return {};
    std::string path = home;
    if (path.back() != '/') path += '/';
    return path + ".netrc";
}

NetrcResult netrc_lookup(const std::string& path, const std::string& host, const std::string& login, NetrcLogin* out,
                         std::string* why) {
    *out = NetrcLogin{};
    if (path.empty()) return NETRC_NONE;
    PrivateFile file = read_file(path, NETRC_MAX_BYTES);
    if (file.error == ENOENT) return NETRC_NONE;
    if (file.error != 0) {
        *why = path + ": " + strerror(file.error);
        return NETRC_REFUSED;
    }
    NetrcLogin entry = netrc_find(file.text, host, login);
    if (!entry.found) return NETRC_NONE;
    // Only a file that has something for this host stops the run: a shared
    // netrc without it is none of this run's business.
    if (others_may_read(file.mode)) {
        *why = others_may_read_text(path, file.mode);
        return NETRC_REFUSED;
    }
    *out = entry;
    return NETRC_FOUND;
}

bool password_file_read(const std::string& path, std::string* password, std::string* why) {
    PrivateFile file = read_file(path, 4096);
    if (file.error != 0) {
        *why = path + ": " + strerror(file.error);
        return false;
    }
    if (others_may_read(file.mode)) {
        *why = others_may_read_text(path, file.mode);
        return false;
    }
    std::string line = file.text.substr(0, file.text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *why = path + ": the first line, the password, is empty";
        return false;
    }
    *password = line;
    return true;
}
