// The settings values of a run: their built-in defaults, loading them from the
// settings file, start-up's refusals and adjustments, and the test that Host
// can name files.
#include "settings/settings.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/run_outcome.h"
#include "core/text.h"
#include "platform/ini_file.h"

const char* const DEFAULT_HOST = "ftp.example.org";
const char* const DEFAULT_PASSWORD = "vantrel@example.org";
const char* const SETTINGS_SECTION = "General";

char Host[255];
char MyRootIs[260];
char User[255];
char Password[255];
bool PasswordFromOutside = false;
char FindWord[255];
uint16_t IWantName;
uint16_t FullRFC959;
uint16_t LaunchBrowser;
uint16_t DirInHtm;
uint16_t LevelDeep;
int32_t Trace;
int32_t TraceLen;
int32_t Timeout;
int32_t MaxEntries;
int32_t ListAhead;
uint16_t Passive = 1;
uint16_t Mlsd = 1;
uint16_t FollowLinks = 0;
uint16_t Jsonl = 1;
int32_t Retries = 3;
int32_t Connections = 4;
uint16_t Tls = TLS_IF_OFFERED;
uint16_t TlsVerify = 1;
char TlsFingerprint[TLS_FINGERPRINT_TEXT];
char Index[1024];
int32_t IndexKeep = 0;

bool ListOverData = true;
char TraceFile[4096];

namespace {

constexpr int DEFAULT_TRACE_LEN = 80;
constexpr int DEFAULT_TIMEOUT = 60;
constexpr int DEFAULT_MAX_ENTRIES = 1000000;
constexpr int DEFAULT_LIST_AHEAD = 8;

struct Override {
    std::string key;  // as the settings spell it
    std::string value;
    SettingsSource source;
    std::string origin;
};
std::vector<Override> Overrides;

const Override* override_of(const char* key) {
    const Override* strongest = nullptr;
    for (const Override& given : Overrides) {
        if (strcasecmp(given.key.c_str(), key) == 0 && (strongest == nullptr || given.source >= strongest->source))
            strongest = &given;
    }
    return strongest;
}

// The file's getters with the overrides in front of them. A text override
// answers its whole length, so that a check can see it would be cut.
int get_string(const char* key, const char* fallback, char* buffer, int size, const char* path) {
    if (const Override* given = override_of(key)) {
        snprintf(buffer, static_cast<size_t>(size), "%s", given->value.c_str());
        return static_cast<int>(given->value.size());
    }
    return pf_ini_get_string(SETTINGS_SECTION, key, fallback, buffer, size, path);
}

int get_int(const char* key, int fallback, const char* path) {
    if (const Override* given = override_of(key)) {
        // settings_check_value has refused anything but a number in range.
        return static_cast<int>(strtoll(given->value.c_str(), nullptr, 10));
    }
    return pf_ini_get_int(SETTINGS_SECTION, key, fallback, path);
}

// Where the value of key comes from, for the messages.
const char* origin_of(const char* key, const char* path) {
    const Override* given = override_of(key);
    return given != nullptr ? given->origin.c_str() : path;
}

// An empty value must not leave the key empty: the session cannot connect to
// "" or log in as nobody, so the default stands in for it.
void read_text(const char* key, const char* fallback, char* buffer, int size, const char* path) {
    get_string(key, fallback, buffer, size, path);
    if (buffer[0] == '\0') {
        snprintf(buffer, static_cast<size_t>(size), "%s", fallback);
    }
}

uint16_t read_u16_or(const char* key, int fallback, const char* path) {
    return static_cast<uint16_t>(static_cast<uint32_t>(get_int(key, fallback, path)));
}

uint16_t read_u16(const char* key, const char* path) { return read_u16_or(key, 0, path); }

int32_t at_least_zero(int32_t value) { return value < 0 ? 0 : value; }

// The longest value of any text key, and one byte more to see that it was cut.
static_assert(sizeof Index >= sizeof MyRootIs && sizeof Index >= sizeof Host);
constexpr size_t RAW_VALUE_SIZE = sizeof Index + 1;

// Every key of [General]: a text with the size of its variable, or a number
// with the range a value given outside the file must keep to (the file's own
// numbers are read as they always were: wrapped, clamped or taken as on/off).
struct Key {
    const char* key;
    bool text;
    size_t size;     // a text's, terminator included
    bool rooted;     // a "/" is put in front of a text without one (settings_adjust)
    long long least;  // a number's range
    long long most;
};

constexpr long long U16_MOST = UINT16_MAX;
constexpr long long I32_MOST = INT32_MAX;

const Key KEYS[] = {
    {"Host", true, sizeof Host, false, 0, 0},
    {"MyRootIs", true, sizeof MyRootIs, true, 0, 0},
    {"User", true, sizeof User, false, 0, 0},
    {"Password", true, sizeof Password, false, 0, 0},
    {"FindWord", true, sizeof FindWord, false, 0, 0},
    {"TlsFingerprint", true, RAW_VALUE_SIZE, false, 0, 0},
    {"Index", true, sizeof Index, false, 0, 0},
    {"IWantName", false, 0, false, 0, U16_MOST},
    {"FullRFC959", false, 0, false, 0, U16_MOST},
    {"LaunchBrowser", false, 0, false, 0, U16_MOST},
    {"DirInHtm", false, 0, false, 0, U16_MOST},
    {"LevelDeep", false, 0, false, 0, U16_MOST},
    {"Trace", false, 0, false, INT32_MIN, I32_MOST},
    {"TraceLen", false, 0, false, INT32_MIN, I32_MOST},
    {"Timeout", false, 0, false, 0, I32_MOST},
    {"MaxEntries", false, 0, false, 0, I32_MOST},
    {"ListAhead", false, 0, false, 0, I32_MOST},
    {"Passive", false, 0, false, 0, 1},
    {"Mlsd", false, 0, false, 0, 1},
    {"FollowLinks", false, 0, false, 0, 1},
    {"Jsonl", false, 0, false, 0, 1},
    {"Retries", false, 0, false, 0, I32_MOST},
    {"Connections", false, 0, false, 1, 16},
    {"Tls", false, 0, false, TLS_OFF, TLS_IF_OFFERED},
    {"TlsVerify", false, 0, false, 0, 1},
    {"IndexKeep", false, 0, false, 0, I32_MOST},
};

const Key* key_of(const char* name) {
    for (const Key& key : KEYS) {
        if (strcasecmp(key.key, name) == 0) return &key;
    }
    return nullptr;
}

// The room of a text value: a rooted one without its "/" needs one byte for it.
size_t text_room(const Key& key, const char* value) {
    return key.rooted && value[0] != '/' ? key.size - 2 : key.size - 1;
}

// A whole decimal number, with an optional sign, in [least, most].
bool number_in_range(const std::string& text, long long least, long long most) {
    size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at >= text.size() || text.size() - at > 12) return false;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    long long value = strtoll(text.c_str(), nullptr, 10);
    return value >= least && value <= most;
}

// What a blank, a quote or another stray byte in a host text is called.
const char* byte_name(char c, char* own, size_t size) {
    if (c == ' ' || c == '\t') return "a blank";
    if (c == '"' || c == '\'') return "a quote";
    snprintf(own, size, "\"%c\"", c);
    return own;
}

bool host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The reasons a Host value cannot name a server, most telling first, so a
// URL is called a URL rather than a name with a "/" in it.
int check_host(const char* host, const char* path, char* why, size_t size) {
    char shown[4 * sizeof Host];
    escape_control_bytes(host, shown, sizeof shown);
    const bool bracketed = host[0] == '[';
    const char* close = bracketed ? strchr(host, ']') : nullptr;
    const char* colon = bracketed ? (close != nullptr && close[1] == ':' ? close + 1 : nullptr) : strchr(host, ':');

    if (settings_is_placeholder(host)) {
        snprintf(why, size, "Host %s in %s is only a placeholder: set Host to the FTP server to walk", shown, path);
        return 0;
    }
    if (strstr(host, "://") != nullptr) {
        snprintf(why, size, "Host \"%s\" is a URL: give the server's name or address alone, with \":port\" after it if needed",
                 shown);
        return 0;
    }
    // The trace file and the reports are named after the whole text, port
    // included, so no byte of it may leave WorkDir or garble a file name.
    if (!settings_host_is_safe(host)) {
        snprintf(why, size, "Host \"%s\" cannot name a file", shown);
        return 0;
    }
    if (!bracketed && colon != nullptr && strchr(colon + 1, ':') != nullptr) {
        snprintf(why, size, "Host \"%s\": write an IPv6 address in brackets, as in [::1] or [::1]:2121", shown);
        return 0;
    }
    if (bracketed) {
        HostParts parts;
        if (close == nullptr || (close[1] != '\0' && close[1] != ':') || !settings_split_host(host, &parts) ||
            !parts.bracketed) {
            if (close != nullptr && close[1] == ':' && settings_port(close + 2) == 0) {
                char port[sizeof shown];
                escape_control_bytes(close + 2, port, sizeof port);
                snprintf(why, size, "Host \"%s\": the port must be a number from 1 to 65535, not \"%s\"", shown, port);
                return 0;
            }
            snprintf(why, size, "Host \"%s\": the brackets must hold an IPv6 address, as in [::1] or [::1]:2121", shown);
            return 0;
        }
        return 1;
    }
    size_t host_length = colon != nullptr ? static_cast<size_t>(colon - host) : strlen(host);
    if (host_length == 0) {
        snprintf(why, size, "Host \"%s\" has no host name before the colon", shown);
        return 0;
    }
    for (size_t i = 0; i < host_length; ++i) {
        if (!host_byte(host[i])) {
            char own[8];
            snprintf(why, size, "Host \"%s\" is not a host name or address: it holds %s", shown,
                     byte_name(host[i], own, sizeof own));
            return 0;
        }
    }
    if (colon != nullptr && settings_port(colon + 1) == 0) {
        char port[sizeof shown];
        escape_control_bytes(colon + 1, port, sizeof port);
        snprintf(why, size, "Host \"%s\": the port must be a number from 1 to 65535, not \"%s\"", shown, port);
        return 0;
    }
    return 1;
}

}  // namespace

void settings_load(const char* path) {
    read_text("Host", DEFAULT_HOST, Host, sizeof Host, path);
    read_text("MyRootIs", "/", MyRootIs, sizeof MyRootIs, path);
    read_text("User", "anonymous", User, sizeof User, path);
    read_text("Password", DEFAULT_PASSWORD, Password, sizeof Password, path);

    PasswordFromOutside = override_of("Password") != nullptr;

    get_string("FindWord", "", FindWord, sizeof FindWord, path);
    for (char* c = FindWord; *c != '\0'; ++c) *c = ascii_upper(*c);

    IWantName = read_u16("IWantName", path);
    FullRFC959 = read_u16("FullRFC959", path);
    LaunchBrowser = read_u16("LaunchBrowser", path);
    DirInHtm = read_u16("DirInHtm", path);
    LevelDeep = read_u16("LevelDeep", path);
    Trace = get_int("Trace", 0, path);
    TraceLen = get_int("TraceLen", DEFAULT_TRACE_LEN, path);
    Timeout = at_least_zero(get_int("Timeout", DEFAULT_TIMEOUT, path));
    MaxEntries = at_least_zero(get_int("MaxEntries", DEFAULT_MAX_ENTRIES, path));
    ListAhead = at_least_zero(get_int("ListAhead", DEFAULT_LIST_AHEAD, path));
    Passive = get_int("Passive", 1, path) != 0 ? 1 : 0;
    Mlsd = get_int("Mlsd", 1, path) != 0 ? 1 : 0;
    FollowLinks = get_int("FollowLinks", 0, path) != 0 ? 1 : 0;
    Jsonl = get_int("Jsonl", 1, path) != 0 ? 1 : 0;
    Retries = at_least_zero(get_int("Retries", 3, path));
    // Fewer than one would list nothing; the server is spared more than 16.
    Connections = get_int("Connections", 4, path);
    if (Connections < 1) Connections = 1;
    if (Connections > 16) Connections = 16;
    Tls = read_u16_or("Tls", TLS_IF_OFFERED, path);
    TlsVerify = get_int("TlsVerify", 1, path) != 0 ? 1 : 0;
    char pin[RAW_VALUE_SIZE];
    get_string("TlsFingerprint", "", pin, static_cast<int>(sizeof pin), path);
    if (!settings_normalize_fingerprint(pin, TlsFingerprint, sizeof TlsFingerprint)) TlsFingerprint[0] = '\0';
    get_string("Index", "", Index, static_cast<int>(sizeof Index), path);
    IndexKeep = at_least_zero(get_int("IndexKeep", 0, path));
}

namespace {

// The one list of what a snapshot holds, for both directions.
template <typename Snapshot, typename Copy>
void pair_values(Snapshot* kept, Copy copy) {
    copy(kept->host, Host);
    copy(kept->my_root_is, MyRootIs);
    copy(kept->user, User);
    copy(kept->password, Password);
    copy(kept->password_from_outside, PasswordFromOutside);
    copy(kept->find_word, FindWord);
    copy(kept->i_want_name, IWantName);
    copy(kept->full_rfc959, FullRFC959);
    copy(kept->launch_browser, LaunchBrowser);
    copy(kept->dir_in_htm, DirInHtm);
    copy(kept->level_deep, LevelDeep);
    copy(kept->trace, Trace);
    copy(kept->trace_len, TraceLen);
    copy(kept->timeout, Timeout);
    copy(kept->max_entries, MaxEntries);
    copy(kept->list_ahead, ListAhead);
    copy(kept->passive, Passive);
    copy(kept->mlsd, Mlsd);
    copy(kept->follow_links, FollowLinks);
    copy(kept->jsonl, Jsonl);
    copy(kept->retries, Retries);
    copy(kept->connections, Connections);
    copy(kept->tls, Tls);
    copy(kept->tls_verify, TlsVerify);
    copy(kept->tls_fingerprint, TlsFingerprint);
    copy(kept->index, Index);
    copy(kept->index_keep, IndexKeep);
    copy(kept->list_over_data, ListOverData);
    copy(kept->trace_file, TraceFile);
}

}  // namespace

void settings_save(SettingsSnapshot* kept) {
    pair_values(kept, [](auto& into, const auto& live) {
        static_assert(sizeof into == sizeof live);
        memcpy(&into, &live, sizeof into);
    });
}

void settings_restore(const SettingsSnapshot* kept) {
    pair_values(kept, [](const auto& from, auto& live) {
        static_assert(sizeof from == sizeof live);
        memcpy(&live, &from, sizeof live);
    });
}

void settings_override(const char* key, const std::string& value, SettingsSource source, const std::string& origin) {
    const char* name = settings_key_name(key);
    Overrides.push_back(Override{name != nullptr ? name : key, value, source, origin});
}

void settings_clear_overrides() { Overrides.clear(); }

const char* settings_key_name(const char* name) {
    const Key* key = key_of(name);
    return key != nullptr ? key->key : nullptr;
}

int settings_check_value(const char* name, const std::string& value, const char* origin, char* why, size_t size) {
    const Key* key = key_of(name);
    if (key == nullptr) {
        snprintf(why, size, "%s in %s is no settings key", name, origin);
        return 0;
    }
    if (key->text) {
        // Every text goes into a command or a file name sooner or later.
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            snprintf(why, size, "%s in %s holds a line break or a zero byte", key->key, origin);
            return 0;
        }
        const size_t room = text_room(*key, value.c_str());
        if (value.size() > room) {
            snprintf(why, size, "%s in %s is longer than %zu characters", key->key, origin, room);
            return 0;
        }
        return 1;
    }
    if (!number_in_range(value, key->least, key->most)) {
        char shown[64];
        escape_control_bytes(value.substr(0, 40).c_str(), shown, sizeof shown);
        snprintf(why, size, "%s in %s must be a number from %lld to %lld, not \"%s\"", key->key, origin, key->least,
                 key->most, shown);
        return 0;
    }
    return 1;
}

std::string settings_given(const char* key, const char* path) {
    if (const Override* given = override_of(key)) return given->value;
    if (path == nullptr || path[0] == '\0') return {};
    char value[RAW_VALUE_SIZE];
    pf_ini_get_string(SETTINGS_SECTION, key, "", value, static_cast<int>(sizeof value), path);
    return value;
}

int settings_check(const char* path, char* why, size_t size) {
    if (path == nullptr) path = "";
    if (path[0] != '\0') {
        int error = pf_ini_read_error(path);
        if (error != 0) {
            snprintf(why, size, "%s: %s", path, strerror(error));
            return 0;
        }
    }
    for (const Override& given : Overrides) {
        if (override_of(given.key.c_str()) != &given) continue;  // a stronger one stands for it
        if (!settings_check_value(given.key.c_str(), given.value, given.origin.c_str(), why, size)) return 0;
    }
    char value[RAW_VALUE_SIZE];
    for (const Key& key : KEYS) {
        if (!key.text || override_of(key.key) != nullptr) continue;
        size_t length = static_cast<size_t>(
            pf_ini_get_string(SETTINGS_SECTION, key.key, "", value, static_cast<int>(sizeof value), path));
        size_t room = text_room(key, value);
        if (length > room) {
            snprintf(why, size, "%s in %s is longer than %zu characters", key.key, path, room);
            return 0;
        }
    }
    const int tls = get_int("Tls", TLS_IF_OFFERED, path);
    if (tls < TLS_OFF || tls > TLS_IF_OFFERED) {
        snprintf(why, size, "Tls in %s must be 0 (plain FTP), 1 (AUTH TLS), 2 (implicit TLS) or 3 (TLS when offered), not %d",
                 path, tls);
        return 0;
    }
    get_string("TlsFingerprint", "", value, static_cast<int>(sizeof value), path);
    char pin[TLS_FINGERPRINT_TEXT];
    if (value[0] != '\0' && !settings_normalize_fingerprint(value, pin, sizeof pin)) {
        snprintf(why, size, "TlsFingerprint in %s is not a SHA-256 fingerprint (32 bytes in hex, as in AB:CD:...)",
                 origin_of("TlsFingerprint", path));
        return 0;
    }
    get_string("Host", "", value, static_cast<int>(sizeof value), path);
    if (value[0] == '\0') {
        snprintf(why, size, "no Host in %s", origin_of("Host", path));
        return 0;
    }
    return check_host(value, origin_of("Host", path), why, size);
}

bool settings_normalize_fingerprint(const char* text, char* out, size_t size) {
    static const char HEX[] = "0123456789ABCDEF";
    if (size < TLS_FINGERPRINT_TEXT) return false;
    size_t digits = 0;
    size_t used = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ':' || *c == ' ') continue;
        const char upper = ascii_upper(*c);
        const char* at = upper != '\0' ? strchr(HEX, upper) : nullptr;
        if (at == nullptr || digits >= 64) return false;
        if (digits > 0 && digits % 2 == 0) out[used++] = ':';
        out[used++] = upper;
        ++digits;
    }
    out[used] = '\0';
    return digits == 64;
}

void settings_adjust(const char* work_dir) {
    if (FullRFC959 != 0) {
        ListOverData = false;
    }
    // settings_check has made sure the "/" fits; without that check a cut
    // root is still a path below "/".
    if (MyRootIs[0] != '/') {
        size_t length = strnlen(MyRootIs, sizeof MyRootIs - 2);
        memmove(MyRootIs + 1, MyRootIs, length);
        MyRootIs[0] = '/';
        MyRootIs[length + 1] = '\0';
    }

    // A hand-written TraceLen can be large enough to overflow the byte count;
    // the limit saturates instead of wrapping to a negative one, which would
    // empty the log before every line.
    int64_t bytes = static_cast<int64_t>(TraceLen) * 1000;
    if (bytes > INT32_MAX) {
        bytes = INT32_MAX;
    } else if (bytes < INT32_MIN) {
        bytes = INT32_MIN;
    }
    TraceLen = static_cast<int32_t>(bytes);

    // A cut path would name some other file; without a usable path the log
    // stays off (opening "" fails quietly).
    int n = snprintf(TraceFile, sizeof TraceFile, "%s%s.DBG", work_dir, Host);
    if (n < 0 || static_cast<size_t>(n) >= sizeof TraceFile) {
        TraceFile[0] = '\0';
    }
}

int settings_host_is_safe(const char* host) {
    // The trace file and the reports are named after the whole text, port
    // included, so no byte of it may leave WorkDir or garble a file name.
    if (host == nullptr || host[0] == '\0' || host[0] == '.') {
        return 0;
    }
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(host); *c != '\0'; ++c) {
        if (*c == '/' || *c < 0x20 || *c >= 0x7F) {
            return 0;
        }
    }
    return 1;
}

uint16_t settings_port(const char* text) {
    uint32_t port = 0;
    if (text == nullptr || *text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        port = port * 10 + static_cast<uint32_t>(*text - '0');
        if (port > 65535) return 0;
    }
    return static_cast<uint16_t>(port);
}

int settings_split_host(const char* text, HostParts* out) {
    *out = HostParts{};
    if (text == nullptr || text[0] == '\0') return 0;
    const char* port_text = nullptr;
    const char* start = text;
    size_t length = 0;
    if (text[0] == '[') {
        const char* close = strchr(text, ']');
        if (close == nullptr) return 0;
        start = text + 1;
        length = static_cast<size_t>(close - start);
        if (close[1] == ':') port_text = close + 2;
        else if (close[1] != '\0') return 0;
        out->bracketed = true;
    } else {
        const char* colon = strchr(text, ':');
        length = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
        if (colon != nullptr) port_text = colon + 1;
    }
    if (length == 0 || length >= sizeof out->host) return 0;
    memcpy(out->host, start, length);
    out->host[length] = '\0';
    if (out->bracketed) {
        in6_addr address;
        if (inet_pton(AF_INET6, out->host, &address) != 1) return 0;
    }
    out->port_given = port_text != nullptr;
    out->port = port_text != nullptr ? settings_port(port_text) : (Tls == TLS_IMPLICIT ? 990 : 21);
    return out->port != 0 ? 1 : 0;
}

int settings_is_placeholder(const char* host) {
    if (host == nullptr) return 0;
    const char* colon = strchr(host, ':');
    size_t length = colon != nullptr ? static_cast<size_t>(colon - host) : strlen(host);
    size_t placeholder_length = strlen(DEFAULT_HOST);
    // A fully qualified name's trailing dot is looked up all the same.
    if (length == placeholder_length + 1 && host[placeholder_length] == '.') --length;
    return length == placeholder_length && strncasecmp(host, DEFAULT_HOST, length) == 0;
}
