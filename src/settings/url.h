// A crawl named by URL instead of a settings file: ftp:// (or ftps://, TLS
// from the first byte) taken apart into the Host, MyRootIs, User and
// Password it stands for.
#pragma once
#include <string>

struct FtpUrl {
    std::string host;      // "name", "name:port", "[v6]" or "[v6]:port", as Host takes it
    std::string path;      // percent-decoded, "/" when the URL has none
    std::string user;      // percent-decoded; has_user says whether one was written
    std::string password;  // percent-decoded; has_password likewise
    bool has_user = false;
    bool has_password = false;
    bool implicit_tls = false;  // ftps://
};

// Nonzero when text starts with a scheme and "://" (any scheme): it is meant
// as a URL, never as a file name.
bool url_is_url(const char* text);
// ftp://[user[:password]@]host[:port][/path]. False with one line in why for
// another scheme, no host, a port that is not 1 to 65535, a "%" without two
// hex digits after it, and a user, password or path that holds CR, LF or
// NUL once decoded (it would end the command it goes into). The messages
// never show the password.
bool url_parse(const char* text, FtpUrl* out, std::string* why);
