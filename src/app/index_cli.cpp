// The commands keep grep's exit codes (0 found, 1 none, 2 trouble), so that
// scripts can tell "nothing matched" from an index they could not read.
#include "app/index_cli.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "index/index_changes.h"
#include "index/index_merge.h"
#include "index/index_schema.h"
#include "index/index_search.h"
#include "settings/settings.h"
#include "walk/html_text.h"
#include "walk/jsonl_report.h"

namespace {

// Also returned when a search or a comparison succeeds, and for --help.
constexpr int EXIT_FOUND = 0;
constexpr int EXIT_NONE = 1;
// Covers run-time trouble as well as bad usage: an index that won't open, a query that fails, a
// report that can't be made.
constexpr int EXIT_USAGE = 2;

const char* const DEFAULT_INDEX = "vantrel.sqlite";

const char* const SEARCH_USAGE =
    "usage: vantrel search [--index FILE] [--path] [--glob] [--host HOST[:PORT]] [--min-size N]\n"
    "                      [--max-size N] [--newer DATE] [--older DATE] [--type file|dir|link|other]\n"
    "                      [--all-crawls] [--json] [--limit N] PATTERN\n";
const char* const CHANGES_USAGE = "usage: vantrel changes [--index FILE] [--json] HOST[:PORT] [CRAWL_A CRAWL_B]\n";
const char* const MERGE_USAGE = "usage: vantrel index merge INDEX... -o OUTPUT\n";

// The name includes its dashes and is matched whole, so abbreviations are not accepted.
struct Option {
    const char* name;
    bool takes_value;
};

// What parse makes of the words. A bad word does not stop the parsing: the first problem stays in
// error, and usage_or_help must be asked before the rest is used.
struct Parsed {
    std::vector<std::pair<std::string, std::string>> options;  // in the order given
    std::vector<std::string> words;
    std::string error;
    bool help = false;

    // Goes through the whole list without stopping, so a repeated option's last value wins:
    // "--limit 5 --limit 9" gives 9. The pointer leads into options and lives no longer than this
    // Parsed; nullptr means the option was not given.
    const std::string* last(const char* name) const {
        const std::string* found = nullptr;
        for (const auto& [key, value] : options)
            if (key == name) found = &value;
        return found;
    }
    bool has(const char* name) const { return last(name) != nullptr; }
};

// Options anywhere among the words, "--name value" or "--name=value"; after
// "--" everything is a word.
Parsed parse(int argc, char** argv, std::initializer_list<Option> known) {
    Parsed p;
    bool words_only = false;
    // Starts at 1 because argv[0] is the command word that index_cli_main chose by.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are too short to be options and count as words.
        if (words_only || arg.size() < 2 || arg[0] != '-') {
            p.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            words_only = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            p.help = true;
            continue;
        }
        const size_t equals = arg.find('=');
        // Split at the first "=", so a value may contain more of them. Without one, equals is npos
        // and substr takes the whole argument.
        const std::string name = arg.substr(0, equals);
        const Option* option = nullptr;
        for (const Option& o : known)
            if (name == o.name) option = &o;
        if (option == nullptr) {
            // Only the first error is kept. An unknown option's separate value then lands among
            // the words, which does no harm because the error is answered before the words are
            // looked at.
            if (p.error.empty()) p.error = "unknown option " + name;
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            // "--json=1" is still added to the options below, but the error set here ends the
            // command first.
            if (!option->takes_value && p.error.empty()) p.error = name + " takes no value";
            value = arg.substr(equals + 1);
        } else if (option->takes_value) {
            if (i + 1 >= argc) {
                if (p.error.empty()) p.error = name + " needs a value";
                continue;
            }
            // The next argument is taken whatever it looks like: in "--limit --json" the value is
            // "--json", which the number check then refuses.
            value = argv[++i];
        }
        p.options.emplace_back(name, value);
    }
    return p;
}

int usage_error(const std::string& why, const char* usage) {
    fprintf(stderr, "vantrel: %s\n%s", why.c_str(), usage);
    return EXIT_USAGE;
}

// The exit code of a usage error or of --help; -1 to go on.
int usage_or_help(const Parsed& p, const char* usage) {
    // An error wins over --help: it goes to standard error with 2, while requested help goes to
    // standard output with 0.
    if (!p.error.empty()) return usage_error(p.error, usage);
    if (!p.help) return -1;
    fputs(usage, stdout);
    return EXIT_FOUND;
}

// --index, else $VANTREL_INDEX, else vantrel.sqlite in the current directory.
std::string index_path(const Parsed& p) {
    if (const std::string* given = p.last("--index")) return *given;
    const char* from_env = getenv("VANTREL_INDEX");
    // A variable that is set but empty counts as not set.
    return from_env != nullptr && *from_env != '\0' ? from_env : DEFAULT_INDEX;
}

// The index to read; nullptr once the reason is on standard error. A
// missing file is not made: a mistyped name would otherwise search an empty
// index and find nothing.
sqlite3* open_existing(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "vantrel: no index at %s\n", path.c_str());
        return nullptr;
    }
    std::string why;
    sqlite3* db = index_open(path, false, &why);
    if (db == nullptr) fprintf(stderr, "vantrel: %s\n", why.c_str());
    return db;
}

bool parse_count(const std::string& text, int64_t* out) {
    // Eighteen digits at most: 999999999999999999 is below INT64_MAX, so stoll cannot throw on
    // what gets past this line. Signs and spaces are refused too.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stoll(text);
    return true;
}

// Bytes, with k, M, G or T (either case) for binary thousands: 4G, 10M, 1k.
bool parse_size(const std::string& text, int64_t* out) {
    std::string digits = text;
    int shift = 0;
    // back() may not be called on an empty string; parse_count refuses the empty text further
    // down.
    if (!digits.empty()) {
        const char* units = "kmgt";
        const char* unit = strchr(units, tolower(static_cast<unsigned char>(digits.back())));
        // strchr also finds the terminating zero, so a match on it must not pass for a unit.
        if (unit != nullptr && *unit != '\0') {
            // The unit's place gives the power of 1024: "k" is at 0 and shifts by 10, "g" is at 2
            // and shifts by 30, so 4G becomes 4 << 30. A unit with no digits before it leaves an
            // empty text, which is refused.
            shift = 10 * static_cast<int>(unit - units + 1);
            digits.pop_back();
        }
    }
    int64_t value = 0;
    // The limit is shifted down instead of the value up, so the overflow is caught before it
    // happens: with T the largest number accepted is 8388607.
    if (!parse_count(digits, &value) || value > (INT64_MAX >> shift)) return false;
    *out = value << shift;
    return true;
}

// YYYY-MM-DD, a day the calendar has.
bool parse_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // With each of these places known to be a digit, the stoi calls below cannot throw.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    const int year = std::stoi(text.substr(0, 4));
    // February has 29 here; the return below takes the day away in common years, so 2000-02-29
    // passes and 1900-02-29 does not.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    return !(month == 2 && day == 29 && (year % 4 != 0 || (year % 100 == 0 && year % 400 != 0)));
}

// HOST, HOST:PORT, [V6]:PORT or a bare IPv6 address; port 0 when none is given.
bool parse_server(const std::string& text, std::string* host, int64_t* port) {
    *port = 0;
    if (text.empty()) return false;
    // More than one colon without a bracket can only be read as an address, so the whole text is
    // the host and the port stays 0. An IPv6 address with a port has to be written as [::1]:2121.
    if (text[0] != '[' && std::count(text.begin(), text.end(), ':') > 1) {
        *host = text;
        return true;
    }
    HostParts parts;
    if (!settings_split_host(text.c_str(), &parts)) return false;
    *host = parts.host;
    if (parts.port_given) *port = parts.port;
    return true;
}

// "ftp://host[:port]" and the path percent-encoded as the HTML report's links
// have them.
void append_url(std::string& out, const std::string& host, int64_t port, const std::string& path) {
    out.append("ftp://");
    // A host with a colon in it is an IPv6 address, and its brackets are put back so that the
    // port's colon stands apart.
    if (host.find(':') != std::string::npos) out.append("[").append(host).append("]");
    else out.append(host);
    // 21 is FTP's standard port and 0 means none is known; neither is written.
    if (port != 21 && port != 0) out.append(":").append(std::to_string(port));
    if (path.empty() || path[0] != '/') out.push_back('/');
    const size_t at = out.size();
    // The encoder writes through a plain pointer, so the string is first grown by
    // URL_ENCODE_GROWTH bytes for each byte of the path, then cut at the end the encoder returns.
    out.resize(at + path.size() * URL_ENCODE_GROWTH);
    char* end = url_put_encoded(out.data() + at, path.data(), path.size());
    out.resize(static_cast<size_t>(end - out.data()));
}

// Standard output through one buffer; false once a write failed (a pipe's
// reader gone), when there is no point in going on.
struct Output {
    // Callers append a line's text here directly and finish it with line_done.
    std::string data;
    bool failed = false;
    bool flush() {
        if (!failed && !data.empty() && fwrite(data.data(), 1, data.size(), stdout) != data.size()) failed = true;
        // Cleared after a failure too, so lines that can't be written don't pile up.
        data.clear();
        // fwrite may only have filled stdio's own buffer; fflush brings the write error out here.
        if (!failed && fflush(stdout) != 0) failed = true;
        return !failed;
    }
    // Ends the line and writes out once 64 KiB are gathered. Callers must stop at the first false:
    // the buffer is empty by then, and another short line would return true again.
    bool line_done() {
        data.push_back('\n');
        return data.size() < 65536 || flush();
    }
};

// One hit as a JSON object without its newline. What the index doesn't hold is left out instead of
// written as null, and "precision" comes only along with "modified".
void append_hit_json(std::string& out, const SearchHit& h) {
    out.append("{\"host\":");
    json_append_string(out, h.host);
    out.append(",\"port\":").append(std::to_string(h.port));
    out.append(",\"crawl\":").append(std::to_string(h.crawl));
    out.append(",\"url\":");
    std::string url;
    append_url(url, h.host, h.port, h.path);
    json_append_string(out, url);
    out.append(",\"path\":");
    json_append_string(out, h.path);
    out.append(",\"type\":");
    json_append_string(out, h.type);
    if (h.has_size) out.append(",\"size\":").append(std::to_string(h.size));
    if (!h.modified.empty()) {
        out.append(",\"modified\":");
        json_append_string(out, h.modified);
        out.append(",\"precision\":");
        json_append_string(out, h.precision);
    }
    if (h.has_target) {
        out.append(",\"target\":");
        json_append_string(out, h.target);
    }
    if (h.has_perm) {
        out.append(",\"perm\":");
        json_append_string(out, h.perm);
    }
    out.append("}");
}

// Checks every option before the index is opened, then prints each hit from within index_search's
// callback, so the hits are never held all at once.
int search_main(int argc, char** argv) {
    const Parsed p = parse(argc, argv,
                           {{"--index", true}, {"--path", false}, {"--glob", false}, {"--host", true},
                            {"--min-size", true}, {"--max-size", true}, {"--newer", true}, {"--older", true},
                            {"--type", true}, {"--all-crawls", false}, {"--json", false}, {"--limit", true}});
    if (const int done = usage_or_help(p, SEARCH_USAGE); done >= 0) return done;
    // A pattern that starts with "-" has to come after "--".
    if (p.words.size() != 1) return usage_error("search takes one PATTERN", SEARCH_USAGE);
    SearchQuery q;
    q.pattern = p.words[0];
    q.path = p.has("--path");
    q.glob = p.has("--glob");
    q.all_crawls = p.has("--all-crawls");
    if (const std::string* host = p.last("--host"); host != nullptr && !parse_server(*host, &q.host, &q.port))
        return usage_error("--host " + *host + ": not HOST or HOST:PORT", SEARCH_USAGE);
    if (const std::string* size = p.last("--min-size")) {
        if (!parse_size(*size, &q.min_size)) return usage_error("--min-size " + *size + ": not a size", SEARCH_USAGE);
        // A flag of its own, since 0 is a valid bound and could not also mean "none given".
        q.has_min_size = true;
    }
    if (const std::string* size = p.last("--max-size")) {
        if (!parse_size(*size, &q.max_size)) return usage_error("--max-size " + *size + ": not a size", SEARCH_USAGE);
        q.has_max_size = true;
    }
    // Both dates get the same check, each written through a pointer to its field of the query.
    // They stay text.
    for (const auto& [name, field] : {std::pair{"--newer", &q.newer}, std::pair{"--older", &q.older}}) {
        const std::string* date = p.last(name);
        if (date == nullptr) continue;
        if (!parse_date(*date)) return usage_error(std::string(name) + " " + *date + ": not YYYY-MM-DD", SEARCH_USAGE);
        *field = *date;
    }
    if (const std::string* type = p.last("--type")) {
        if (*type != "file" && *type != "dir" && *type != "link" && *type != "other")
            return usage_error("--type " + *type + ": file, dir, link or other", SEARCH_USAGE);
        q.type = *type;
    }
    if (const std::string* limit = p.last("--limit"); limit != nullptr && !parse_count(*limit, &q.limit))
        return usage_error("--limit " + *limit + ": not a number", SEARCH_USAGE);

    const std::string path = index_path(p);
    sqlite3* db = open_existing(path);
    if (db == nullptr) return EXIT_USAGE;
    const bool json = p.has("--json");
    Output out;
    std::string why;
    // Negative for a failure, with why filled; otherwise 0 when nothing matched.
    const int64_t found = index_search(
        db, q,
        [&](const SearchHit& h) {
            if (json) {
                append_hit_json(out.data, h);
            } else {
                // Three columns separated by tabs, with "-" for a missing size or date so that the
                // columns keep their places.
                append_url(out.data, h.host, h.port, h.path);
                out.data.append("\t").append(h.has_size ? std::to_string(h.size) : "-");
                out.data.append("\t").append(h.modified.empty() ? "-" : h.modified);
            }
            return out.line_done();
        },
        &why);
    index_close(db);
    // Comes before the check of found, so hits gathered before a failure are still printed.
    out.flush();
    if (found < 0) {
        fprintf(stderr, "vantrel: %s: %s\n", path.c_str(), why.c_str());
        return EXIT_USAGE;
    }
    return found > 0 ? EXIT_FOUND : EXIT_NONE;
}

std::string utc(int64_t when) {
    char text[21];
    json_utc_time(static_cast<time_t>(when), text);
    return text;
}

// A JSON string field of a change record, decoded.
std::string text_field(std::string_view line, std::string_view key) {
    const std::string_view value = json_field(line, key);
    std::string out;
    size_t at = 0;
    // A missing field, a value that is not a string and a string that can't be decoded all give
    // "".
    if (!value.empty() && value[0] == '"' && !json_read_string(value, &at, &out)) out.clear();
    return out;
}

// Picks two crawls of the server, has their differences written to a temporary file and prints
// that file as it is (--json) or as lines of text.
int changes_main(int argc, char** argv) {
    const Parsed p = parse(argc, argv, {{"--index", true}, {"--json", false}});
    if (const int done = usage_or_help(p, CHANGES_USAGE); done >= 0) return done;
    // Two words are refused: one crawl number alone leaves nothing to compare it with.
    if (p.words.size() != 1 && p.words.size() != 3)
        return usage_error("changes takes HOST[:PORT] and either no crawls or two", CHANGES_USAGE);
    std::string host;
    int64_t port = 0, first = 0, second = 0;
    if (!parse_server(p.words[0], &host, &port))
        return usage_error(p.words[0] + ": not HOST or HOST:PORT", CHANGES_USAGE);
    // 0 is what first and second hold when no crawls are named, so a typed 0 is refused.
    if (p.words.size() == 3 && (!parse_count(p.words[1], &first) || !parse_count(p.words[2], &second) ||
                                first == 0 || second == 0))
        return usage_error("a crawl is named by its number (search --json gives it)", CHANGES_USAGE);

    const std::string path = index_path(p);
    sqlite3* db = open_existing(path);
    if (db == nullptr) return EXIT_USAGE;
    CrawlRecord older, newer;
    std::string why;
    const PickOutcome picked = index_changes_pick(db, host, port, first, second, &older, &newer, &why);
    if (picked != PickOutcome::PICKED) {
        index_close(db);
        // Any other outcome short of PICKED is no trouble with the index, so it ends with 1 and
        // not 2.
        if (picked == PickOutcome::FAILED) {
            fprintf(stderr, "vantrel: %s: %s\n", path.c_str(), why.c_str());
            return EXIT_USAGE;
        }
        fprintf(stderr, "vantrel: %s\n", why.c_str());
        return EXIT_NONE;
    }
    // The records go through a file of their own, written as a crawl's
    // change report is, then out.
    const char* tmp = getenv("TMPDIR");
    std::string report = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantrel-changes-XXXXXX";
    // Replaces the X's in place, so from here on report holds the real name.
    const int fd = mkstemp(report.data());
    if (fd < 0) {
        index_close(db);
        fprintf(stderr, "vantrel: %s: %s\n", report.c_str(), strerror(errno));
        return EXIT_USAGE;
    }
    // Only the name is needed: index_changes_write is given the path, not the descriptor.
    close(fd);
    const ChangeCounts counts = index_changes_write(db, older, newer, report, &why);
    index_close(db);
    if (counts.outcome != ChangesOutcome::COMPARED) {
        unlink(report.c_str());
        // The index was readable but the two crawls can't be compared, hence 1.
        if (counts.outcome == ChangesOutcome::PREVIOUS_OTHER) {
            fprintf(stderr, "vantrel: crawls %lld and %lld are of two start directories: not compared\n",
                    static_cast<long long>(older.id), static_cast<long long>(newer.id));
            return EXIT_NONE;
        }
        fprintf(stderr, "vantrel: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    FILE* in = fopen(report.c_str(), "re");
    // On POSIX systems the data stays readable through the open stream after the name is gone, so
    // the way out below only has to close it.
    unlink(report.c_str());
    if (in == nullptr) {
        fprintf(stderr, "vantrel: %s: %s\n", report.c_str(), strerror(errno));
        return EXIT_USAGE;
    }
    const bool json = p.has("--json");
    Output out;
    char* line = nullptr;
    size_t room = 0;
    ssize_t length;
    // getline reuses and grows one buffer: record is valid only until the next round, and the
    // buffer is freed once after the loop.
    while ((length = getline(&line, &room, in)) > 0) {
        std::string_view record(line, static_cast<size_t>(length));
        // line_done adds the newline itself.
        if (record.back() == '\n') record.remove_suffix(1);
        if (json) {
            out.data.append(record);
        } else if (record.rfind("{\"changes\":", 0) == 0) {
            out.data.append(changes_summary(counts));
            out.data.append(": crawl ").append(std::to_string(older.id)).append(" (").append(utc(older.started));
            out.data.append(") to crawl ").append(std::to_string(newer.id)).append(" (");
            out.data.append(utc(newer.started)).append(")");
        } else {
            const std::string change = text_field(record, "change");
            out.data.append(change).append("\t");
            append_url(out.data, newer.host, newer.port, text_field(record, "path"));
            if (change == "changed") {
                out.data.append("\t");
                const std::string_view fields = json_field(record, "fields");
                // Drops the JSON array's punctuation except the commas: ["a","b"] prints as a,b.
                for (char c : fields)
                    if (c != '[' && c != ']' && c != '"') out.data.push_back(c);
            }
        }
        if (!out.line_done()) break;
    }
    free(line);
    fclose(in);
    out.flush();
    // Says that the comparison was made, whether or not anything differed.
    return EXIT_FOUND;
}

// Here argv[0] is "index", so "merge" is the first of the words and the inputs follow it.
int merge_main(int argc, char** argv) {
    const Parsed p = parse(argc, argv, {{"-o", true}, {"--output", true}});
    if (const int done = usage_or_help(p, MERGE_USAGE); done >= 0) return done;
    const std::string* output = p.last("-o");
    // -o wins over --output whichever comes last.
    if (output == nullptr) output = p.last("--output");
    if (p.words.empty() || p.words[0] != "merge") return usage_error("the index command is merge", MERGE_USAGE);
    if (output == nullptr || output->empty()) return usage_error("merge needs -o OUTPUT", MERGE_USAGE);
    const std::vector<std::string> inputs(p.words.begin() + 1, p.words.end());
    if (inputs.empty()) return usage_error("merge needs at least one index", MERGE_USAGE);
    MergeCounts counts;
    std::string why;
    if (!index_merge(inputs, *output, &counts, &why)) {
        fprintf(stderr, "vantrel: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    // The counts go to standard error, so standard output stays empty.
    fprintf(stderr, "vantrel: %lld crawls (%lld entries) merged into %s; %lld it held already\n",
            static_cast<long long>(counts.added), static_cast<long long>(counts.entries), output->c_str(),
            static_cast<long long>(counts.skipped));
    return EXIT_FOUND;
}

}  // namespace

bool index_cli_is_command(const char* word) {
    return strcmp(word, "search") == 0 || strcmp(word, "changes") == 0 || strcmp(word, "index") == 0;
}

// argv[0] must be a word index_cli_is_command accepts: anything but "search" and "changes" ends up
// in merge_main.
int index_cli_main(int argc, char** argv) {
    if (strcmp(argv[0], "search") == 0) return search_main(argc, argv);
    if (strcmp(argv[0], "changes") == 0) return changes_main(argc, argv);
    return merge_main(argc, argv);
}
