// Taking a crawl's URL apart: the scheme, the login, the host and port in the
// form Host takes, and the percent-decoded path.
#include "settings/url.h"

#include <cstring>

#include "core/text.h"
#include "settings/settings.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) { return c <= '9' ? c - '0' : (ascii_upper(c) - 'A' + 10); }

// RFC 3986 percent-decoding of one part. A decoded CR, LF or NUL is refused
// here: the part becomes a command argument, and any of them would end the
// command early and let the URL's author write the next one.
bool decode(std::string_view text, const char* part, std::string* out, std::string* why) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
                // Only the three bytes are shown: the part may be the password.
                *why = std::string("the URL's ") + part + " holds a \"%\" that is not followed by two hex digits" +
                       " (write \"%\" itself as %25)";
                return false;
            }
            c = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        }
        if (c == '\r' || c == '\n' || c == '\0') {
            *why = std::string("the URL's ") + part + " holds a line break or a zero byte";
            return false;
        }
        out->push_back(c);
    }
    return true;
}

// The host and port: "[v6]" keeps its brackets, as Host wants them.
bool split_host_port(std::string_view authority, FtpUrl* out, std::string* why) {
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            *why = "the URL's IPv6 address has no closing \"]\"";
            return false;
        }
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                *why = "the URL's host has \"" + std::string(rest) + "\" after its \"]\"";
                return false;
            }
            has_port = true;
            port = rest.substr(1);
        }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        if (authority.find(':', colon + 1) != std::string_view::npos) {
            *why = "write an IPv6 address in brackets, as in ftp://[::1]:2121/";
            return false;
        }
        host = authority.substr(0, colon);
        has_port = true;
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") {
        *why = "the URL names no server";
        return false;
    }
    out->host = std::string(host);
    // "host:" is the default port (RFC 3986 allows the empty port).
    if (has_port && !port.empty()) {
        const std::string port_text(port);
        if (settings_port(port_text.c_str()) == 0) {
            *why = "the URL's port must be a number from 1 to 65535, not \"" + port_text + "\"";
            return false;
        }
        out->host += ":" + port_text;
    }
    return true;
}

}  // namespace

bool url_is_url(const char* text) {
    if (text == nullptr) return false;
    const char* c = text;
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) return false;
    while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '+' ||
           *c == '-' || *c == '.') {
        ++c;
    }
    return strncmp(c, "://", 3) == 0;
}

bool url_parse(const char* text, FtpUrl* out, std::string* why) {
    *out = FtpUrl{};
    if (!url_is_url(text)) {
        *why = "not a URL";
        return false;
    }
    const std::string_view url(text);
    const size_t scheme_end = url.find("://");
    const std::string_view scheme = url.substr(0, scheme_end);
    if (ascii_same(scheme, "ftps")) {
        out->implicit_tls = true;
    } else if (!ascii_same(scheme, "ftp")) {
        *why = "only ftp:// and ftps:// URLs can be crawled, not " + std::string(scheme) + "://";
        return false;
    }
    const std::string_view rest = url.substr(scheme_end + 3);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    // The last "@" ends the login: a password typed with a bare "@" in it
    // still leaves the host whole.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view login = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t colon = login.find(':');
        if (!decode(login.substr(0, colon), "user", &out->user, why)) return false;
        out->has_user = !out->user.empty();
        if (colon != std::string_view::npos) {
            if (!decode(login.substr(colon + 1), "password", &out->password, why)) return false;
            out->has_password = true;
        }
    }
    if (!split_host_port(authority, out, why)) return false;

    if (!decode(path, "path", &out->path, why)) return false;
    // "ftp://host/pub/" names the directory pub: the walk's root has no
    // trailing "/" but for the root itself.
    while (out->path.size() > 1 && out->path.back() == '/') out->path.pop_back();
    if (out->path.empty()) out->path = "/";
    return true;
}
