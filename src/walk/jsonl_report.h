// The JSON Lines report's text: each entry as one object on one line, the
// run's closing object, and the string rule that keeps any byte of a remote
// name: valid UTF-8 as it is, every other byte as a lone surrogate escape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct DirNode;

// A string never takes more than this many bytes per byte of its text
// ("\udcXX", "\u001f"), besides its two quotes.
constexpr size_t JSON_STRING_GROWTH = 6;

// Writes text as a JSON string, quotes included, and returns the end. Valid
// UTF-8 is copied; '"', '\\' and control bytes are escaped; a byte that
// starts no valid sequence (or a cut, overlong or surrogate one) is written
// as "\udcXX", XX its value 80-ff. No valid sequence becomes such an escape,
// so reading them back gives the bytes exactly.
char* json_put_string(char* out, const char* text, size_t length);
// The decimal digits of value (at most 20), unterminated; returns the end.
char* json_put_uint(char* out, uint64_t value);
void json_append_string(std::string& out, std::string_view text);
// The bytes a JSON string stands for, read from `quoted` at *pos (its opening
// quote) on; *pos is moved past the closing quote. "\udcXX" alone is the
// byte XX; other escapes are UTF-8. False on a malformed string.
bool json_read_string(std::string_view quoted, size_t* pos, std::string* out);
// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void json_append_utf8(std::string& out, uint32_t code);

// What the run's closing object counts. Entries are the four kinds summed.
struct JsonlCounts {
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t links = 0;
    uint64_t others = 0;
    uint64_t bytes = 0;  // the sizes of the files
};
void jsonl_count(JsonlCounts* counts, const DirNode* node);

// What the report says of an entry besides its path and size: its kind, its
// time with the precision (modified_length 0 and precision nullptr when the
// date is none the calendar has), and its link target and permission text as
// the listing gave them (nullptr when it gave none).
struct JsonlFacts {
    const char* type = nullptr;
    char modified[32] = {};
    size_t modified_length = 0;
    const char* precision = nullptr;
    const char* target = nullptr;
    size_t target_length = 0;
    const char* perm = nullptr;
    size_t perm_length = 0;
};
void jsonl_entry_facts(const DirNode* node, JsonlFacts* out);

// The most bytes jsonl_put_entry writes for the node under a path of length bytes.
size_t jsonl_entry_room(const DirNode* node, size_t length);
// One entry's object and its line feed:
// {"path":..,"type":"file|dir|link|other","size":N,"modified":"2023-04-05T06:15:12Z",
//  "precision":"day|minute|second","target":..,"perm":..}
// size is left out for a directory; modified and precision when the entry's
// date is none the calendar has; target and perm when the listing gave none.
char* jsonl_put_entry(char* out, const DirNode* node, const char* path, size_t length);

// "2026-12-25T22:40:46Z".
void json_utc_time(time_t when, char out[21]);

struct JsonlRun {
    std::string host;     // as looked up
    std::string address;  // connected to
    uint16_t port = 0;
    std::string root;
    time_t start = 0;
    time_t end = 0;
    JsonlCounts counts;
    std::vector<std::string> refused;  // directories not listed wholly, each once
    bool completed = false;
};
// {"run":{"host":..,"address":..,"port":N,"root":..,"start":..,"end":..,"entries":N,"files":N,"dirs":N,
//  "links":N,"others":N,"bytes":N,"refused":[..],"completed":true|false}} and its line feed.
void jsonl_append_run(std::string& out, const JsonlRun& run);
// A line jsonl_append_run wrote (without its line feed) read back: false when
// it is no such line. Paths in refused are left as their JSON strings, quotes
// included, as entries' paths are compared.
struct JsonlRunSeen {
    std::string host;
    std::string address;
    uint64_t port = 0;
    std::string root;  // the JSON string, quotes included
    std::string start;
    std::string end;
    std::vector<std::string> refused;  // the JSON strings
    bool completed = false;
};
bool jsonl_read_run(std::string_view line, JsonlRunSeen* out);

// The value of a top-level key of one object line as it stands in the line
// (a string with its quotes, a number, an object...), or an empty view.
std::string_view json_field(std::string_view line, std::string_view key);
