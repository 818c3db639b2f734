// Logins kept outside the settings file: the netrc, read as the common FTP
// clients read it, and a password file, both private to their owner.
#pragma once
#include <string>

struct NetrcLogin {
    bool found = false;  // an entry for the host (its machine line or default)
    bool has_login = false;
    bool has_password = false;
    std::string login;
    std::string password;
};

// The entry for host in a netrc's text: the first "machine" of that name (in
// any case) or "default", whichever comes first; with a login given, the
// first such entry for that login. Tokens are separated by blanks and line
// ends; a token may be written in double quotes with \" \\ \n \r \t in it; a
// line whose first token starts with "#" is a comment; "account" is read and
// left unused; "macdef" skips its lines up to the next empty one.
NetrcLogin netrc_find(const std::string& text, const std::string& host, const std::string& login);
// $NETRC when it is set and not empty, else ~/.netrc ("" without a home).
std::string netrc_path();

enum NetrcResult {
    NETRC_NONE,     // no file, or no entry for the host
    NETRC_FOUND,
    NETRC_REFUSED,  // why says why, naming the file
};
// netrc_find on the file at path. A file that others may read (any group or
// other permission bit) is refused when it has an entry for the host, as is
// one that cannot be read for any reason but its absence.
NetrcResult netrc_lookup(const std::string& path, const std::string& host, const std::string& login, NetrcLogin* out,
                         std::string* why);

// The first line of a password file, without its line end. False with why
// (naming the file) when it cannot be read, others may read it, or the line
// is empty.
bool password_file_read(const std::string& path, std::string* password, std::string* why);
