// Whole runs of the vantrel program against ProFTPD and Pure-FTPd (run from
// their unpacked packages) and pyftpdlib, in STAT, LIST and MLSD listings:
// the text report holds what `find` sees in the served tree, symbolic links
// as entries never walked into; MLSD gives the entries LIST gives, dated by
// the files' mtimes in UTC whatever the local zone; the trace shows which
// listing command each run used.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/real_servers.h"
#include "support/test_util.h"
#include "support/unpacked_servers.h"

namespace fs = std::filesystem;

using vtest::TempDir;

namespace {

// What `find` says of one path below the served root.
struct FoundEntry {
    char type;  // 'f', 'd' or 'l'
    long long size;
    time_t mtime;  // of the entry itself: a link's own, not its target's
};
// "/docs/read.me" -> what find says of it
using Found = std::map<std::string, FoundEntry>;

// Names that need care (blanks, UTF-8), a file past 4 GiB (sparse), an
// empty directory, and links: to a file, to a directory, dangling, and two
// that point at each other.
void build_tree(const std::string& root, bool with_links) {
    const std::vector<std::string> dirs = {"/docs", "/docs/deep", "/empty", "/my dir", "/\xc3\xa9t\xc3\xa9"};
    for (const auto& d : dirs) fs::create_directories(root + d);
    const std::vector<std::pair<std::string, long long>> files = {
        {"/readme.txt", 12345},       {"/docs/read.me", 2048},       {"/docs/deep/notes.txt", 7},
        {"/my dir/a file.txt", 99},   {"/\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", 3}, {"/big.iso", 5000000000LL},
    };
    for (const auto& [path, size] : files) {
        std::ofstream(root + path).close();
        ASSERT_EQ(truncate((root + path).c_str(), size), 0) << path;
    }
    if (with_links) {
        const std::vector<std::pair<std::string, std::string>> links = {{"/link-to-readme", "readme.txt"},
                                                                        {"/docs/link-to-deep", "deep"},
                                                                        {"/dangling", "no such file"},
                                                                        {"/loop-a", "loop-b"},
                                                                        {"/loop-b", "loop-a"}};
        for (const auto& [link, target] : links) fs::create_symlink(target, root + link);
    }
    // The servers' anonymous user is nobody; a mode is no link's own.
    chmod(root.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    // Every entry its own date and time of day, on different days, hours and
    // minutes, set last: making an entry changes its directory's mtime.
    time_t when = 1615734566;  // 2021-03-14 15:09:26 UTC
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    for (const auto& path : all) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        when += 86400 + 3600 + 61;
    }
}

// The tree as `find` lists it, links not followed.
Found find_tree(const std::string& root) {
    vtest::ProcessResult r = vtest::run_process({"find", root, "-mindepth", "1", "-printf", "%y\t%s\t%T@\t%P\n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Found found;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
        found["/" + line.substr(c + 1)] = {line[0], std::stoll(line.substr(a + 1, b - a - 1)),
                                           static_cast<time_t>(std::stod(line.substr(b + 1, c - b - 1)))};
    }
    return found;
}

struct ReportLine {
    std::string date, time, size;  // as the columns show them, blanks trimmed
};

struct Report {
    std::map<std::string, ReportLine> entries;
    std::vector<std::string> paths;  // in report order, for duplicate checks
    bool trailer = false;
};

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Date, time, size and path in columns 0-9, 11-15, 17-28 and from 30 on,
// after a header line.
Report read_report(const std::string& text) {
    Report r;
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos && pos + 2 < text.size()) {
        pos += 2;
        size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        if (line.rfind("*** END WRITE DIRECTORY WITH NO ERROR at ", 0) == 0) r.trailer = true;
        if (line.size() < 31 || line.rfind("***", 0) == 0) continue;
        r.paths.push_back(line.substr(30));
        r.entries[line.substr(30)] = {trimmed(line.substr(0, 10)), trimmed(line.substr(11, 5)),
                                      trimmed(line.substr(17, 12))};
    }
    return r;
}

struct CrawlRun {
    vtest::ProcessResult result;
    std::string text;
    std::string trace;
    std::string refused;
};

// Everything traced, so the listing commands show; in a zone far from UTC,
// so a date converted to local time shows too.
CrawlRun run_vantrel(const vtest::RealServer& server, const std::string& settings) {
    TempDir work;
    vtest::write_file(work.file("site.VTR"), "[General]\r\nHost=" + server.host() + "\r\n" + settings +
                                                 "MyRootIs=/\r\nTimeout=20\r\nTrace=-1\r\nTraceLen=100000\r\n");
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    options.env = {"TZ=VTZ-5:30"};
    CrawlRun run;
    run.result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
    run.text = vtest::read_file(work.file("DAVIR/" + server.host()));
    run.trace = vtest::read_file(work.file(server.host() + ".DBG"));
    run.refused = vtest::read_file(work.file("DAVIR/" + server.host() + ".refused"));
    return run;
}

std::string describe(const CrawlRun& run) {
    return "exit " + std::to_string(run.result.exit_code) + "\nstderr: " + run.result.err + "\nreport:\n" + run.text +
           "\nrefused:\n" + run.refused;
}

// Each path once, every entry find sees and no other, with its size, [DIR]
// or [LNK]; nothing below a link.
void expect_whole_tree(const Report& report, const Found& found) {
    std::set<std::string> seen;
    for (const auto& path : report.paths) EXPECT_TRUE(seen.insert(path).second) << "reported twice: " << path;
    std::map<std::string, std::string> expected, got;
    for (const auto& [path, entry] : found)
        expected[path] = entry.type == 'd' ? "[DIR]" : entry.type == 'l' ? "[LNK]" : std::to_string(entry.size);
    for (const auto& [path, line] : report.entries) got[path] = line.size;
    EXPECT_EQ(got, expected);
    for (const auto& [path, entry] : found) {
        if (entry.type != 'l') continue;
        for (const auto& reported : report.paths)
            EXPECT_NE(reported.rfind(path + "/", 0), 0u) << "walked into the link " << path;
    }
}

// How often the run sent `verb` with a path ("MLSD /docs"): the trace has
// each command on a line of its own.
size_t commands(const CrawlRun& run, const std::string& verb) {
    return vtest::count_of(run.trace, "\n    " + verb + " /");
}

// The root and every directory below it are listed once each.
size_t directories(const Found& found) {
    size_t n = 1;
    for (const auto& [path, entry] : found) n += entry.type == 'd' ? 1 : 0;
    return n;
}

// MLSD's modify fact is UTC, and the report shows it as sent.
void expect_utc_dates(const Report& report, const Found& found) {
    for (const auto& [path, entry] : found) {
        SCOPED_TRACE(path);
        auto it = report.entries.find(path);
        if (it == report.entries.end()) continue;  // missing: expect_whole_tree says so
        tm utc{};
        gmtime_r(&entry.mtime, &utc);
        char date[16], time[8];
        strftime(date, sizeof date, "%m/%d/%Y", &utc);
        strftime(time, sizeof time, "%H:%M", &utc);
        EXPECT_EQ(it->second.date, date);
        EXPECT_EQ(it->second.time, time);
    }
}

// A whole run that listed every directory with `verb` alone and reported
// `expected`; its report, for the caller's own checks.
Report expect_run(const CrawlRun& run, const Found& expected, const char* verb, size_t directories) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    const Report report = read_report(run.text);
    EXPECT_TRUE(report.trailer) << run.text;
    expect_whole_tree(report, expected);
    for (const char* other : {"STAT", "LIST", "MLSD"})
        EXPECT_EQ(commands(run, other), other == std::string(verb) ? directories : 0) << other << "\n" << run.trace;
    return report;
}

std::map<std::string, std::string> sizes(const Report& report) {
    std::map<std::string, std::string> out;
    for (const auto& [path, line] : report.entries) out[path] = line.size;
    return out;
}

// LIST and then MLSD over data connections (passive, the default): MLSD
// gives the entries LIST gives, save those the server's MLSD leaves out
// (`by_mlsd` is what it can show), dated in UTC.
void list_then_mlsd(const vtest::RealServer& server, const Found& found, const Found& by_mlsd) {
    const Report list = expect_run(run_vantrel(server, "FullRFC959=0\r\nMlsd=0\r\n"), found, "LIST",
                                   directories(found));
    const Report mlsd = expect_run(run_vantrel(server, "FullRFC959=0\r\nMlsd=1\r\n"), by_mlsd, "MLSD",
                                   directories(found));
    expect_utc_dates(mlsd, by_mlsd);
    std::map<std::string, std::string> listed = sizes(list);
    for (auto it = listed.begin(); it != listed.end();)
        it = by_mlsd.count(it->first) != 0 ? std::next(it) : listed.erase(it);
    EXPECT_EQ(sizes(mlsd), listed);
}

// ProFTPD 1.3.8's MLSD passes over a link whose target it cannot reach (one
// dangling, or in a loop) where its LIST shows it; FactsOptions UseSlink
// does not bring such links back.
Found without_unreachable_links(const Found& found, const std::string& root) {
    Found out;
    struct stat target;
    for (const auto& [path, entry] : found)
        if (entry.type != 'l' || stat((root + path).c_str(), &target) == 0) out[path] = entry;
    return out;
}

class UnpackedServers : public ::testing::TestWithParam<std::string> {
protected:
    vtest::RealServer start(const std::string& root) {
        return GetParam() == "proftpd" ? vtest::start_proftpd(root) : vtest::start_pureftpd(root);
    }
};

TEST_P(UnpackedServers, StatListAndMlsdReportTheWholeTree) {
    TempDir served;
    const std::string root = served.file("root");
    build_tree(root, true);
    const Found found = find_tree(root);
    ASSERT_EQ(found.size(), 16u);
    auto server = start(root);
    VTEST_REQUIRE_SERVER(server);
    expect_run(run_vantrel(server, "FullRFC959=1\r\n"), found, "STAT", directories(found));
    list_then_mlsd(server, found, GetParam() == "proftpd" ? without_unreachable_links(found, root) : found);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnpackedServers, ::testing::Values("proftpd", "pure-ftpd"),
                         [](const auto& info) { return info.param == "pure-ftpd" ? "pureftpd" : info.param; });

// pyftpdlib's MLSD follows symbolic links (a link to a file is listed as
// that file, one to a directory as a directory) where its LIST shows them
// as links, so its tree has none.
TEST(PyftpdlibListings, MlsdReportsWhatListReports) {
    TempDir served;
    const std::string root = served.file("root");
    build_tree(root, false);
    const Found found = find_tree(root);
    auto server = vtest::start_pyftpdlib(root);
    VTEST_REQUIRE_SERVER(server);
    list_then_mlsd(server, found, found);
}

}  // namespace
