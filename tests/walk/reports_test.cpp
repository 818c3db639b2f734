// The report files: the worked run byte for byte, which entries reach the HTML
// page, escaping and link encoding, long paths, the list of passed-over
// directories, and the files failing to open with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/settings.h"
#include "support/test_util.h"
#include "walk/dir_tree.h"
#include "walk/html_text.h"
#include "walk/reports.h"

namespace {

time_t worked_example_time() {
    struct tm t {};
    t.tm_year = 2003 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 10;
    t.tm_hour = 9;
    t.tm_min = 26;
    t.tm_sec = 53;
    t.tm_isdst = -1;
    return mktime(&t);
}

DirNode make_entry(const char* name, bool is_dir, uint64_t size, const char* date, const char* time) {
    DirNode entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.date_text, sizeof entry.date_text, "%s", date);
    std::snprintf(entry.time_text, sizeof entry.time_text, "%s", time);
    entry.is_dir = is_dir ? 1 : 0;
    entry.size = size;
    return entry;
}

DirNode file(const char* name, uint64_t size = 1) { return make_entry(name, false, size, "02/27/2003", "08:15"); }
DirNode dir(const char* name) { return make_entry(name, true, 0, "06/25/2002", "10:30"); }

// The worked run's login and settings, and a fresh work directory.
struct ReportTest : ::testing::Test {
    vtest::TempDir work;
    Reports reports;
    ReportHeader header{"archive", "192.0.2.7", 0, "anonymous", "Unix"};
    DirWalk walk{};

    void SetUp() override {
        ASSERT_TRUE(work.ok());
        reports.work_dir = work.path() + "/";
        std::snprintf(Host, sizeof Host, "archive");
        std::snprintf(MyRootIs, sizeof MyRootIs, "/pub");
        std::snprintf(FindWord, sizeof FindWord, "READ");
        LevelDeep = 0;
        IWantName = 1;
        DirInHtm = 0;
        LaunchBrowser = 0;  // never start a browser from a test
        reports.clock = [] { return worked_example_time(); };
        walk_init(&walk, MyRootIs);
    }
    void TearDown() override {
        walk_release(&walk);
        std::snprintf(FindWord, sizeof FindWord, "%s", "");
    }

    std::string davir(const char* name) const { return work.file(std::string("DAVIR/") + name); }
    std::string text() const { return vtest::read_file(davir("archive")); }
    std::string html() const { return vtest::read_file(davir("archive.htm")); }

    // Adds the entry to the walk and reports it, as the walk driver does.
    void add(const DirNode& entry) {
        const WalkAdded added = walk_add_entry(&walk, &entry);
        ASSERT_NE(added.node, nullptr);
        report_entry(&reports, added.node, added.path, added.length);
    }

    // Lists `dir_path` (which must be the next directory) with these entries,
    // as one batch: the walk driver flushes the reports after each.
    void list(const char* dir_path, const std::vector<DirNode>& entries) {
        const char* next = walk_next_dir(&walk);
        ASSERT_NE(next, nullptr);
        ASSERT_STREQ(next, dir_path);
        for (const DirNode& e : entries) ASSERT_NO_FATAL_FAILURE(add(e));
        report_flush(&reports);
    }

    // The link lines of the HTML page, as written.
    std::vector<std::string> links() const {
        std::vector<std::string> out;
        std::string page = html();
        for (size_t at = page.find("<p><a href="); at != std::string::npos; at = page.find("<p><a href=", at + 1))
            out.push_back(page.substr(at, page.find("\r\n", at) - at));
        return out;
    }
};

TEST_F(ReportTest, WorkedRunByteForByte) {
    EXPECT_EQ(report_open(&reports, header), 1) << "the headers are written";
    list("/pub", {make_entry("docs", true, 0, "06/25/2002", "10:30"),
                  make_entry("readme.txt", false, 12345, "03/03/1996", "  :  ")});
    list("/pub/docs", {make_entry("read.me", false, 2048, "02/27/2003", "08:15")});
    EXPECT_EQ(walk_next_dir(&walk), nullptr);
    report_trailer(&reports);
    EXPECT_NE(report_ok(&reports), 0);
    report_close(&reports);
    EXPECT_EQ(report_ok(&reports), 0);

    EXPECT_EQ(text(),
              "Root from: /pub LevelDeep: 0 at: archive (192.0.2.7) as user: anonymous System: Unix\r\n"
              "\r\n"
              "06/25/2002 10:30        [DIR] /pub/docs\r\n"
              "03/03/1996   :          12345 /pub/readme.txt\r\n"
              "02/27/2003 08:15         2048 /pub/docs/read.me\r\n"
              "*** END WRITE DIRECTORY WITH NO ERROR at Mon Mar 10 09:26:53 2003\r\n"
              " ***\r\n");
    EXPECT_EQ(html(),
              "<head>\r\n"
              "<meta charset=\"utf-8\">\r\n"
              "<title>Vantrel directory at archive (192.0.2.7)</title>\r\n"
              "</head>\r\n"
              "\r\n"
              "<body bgcolor=\"#FFFFFF\">Vantrel directory from: /pub searching for word: \"READ\" (DeepLevel: 0) at "
              "archive (192.0.2.7).\r\n"
              "<p>If you like this program please email at <a "
              "href=\"mailto:vantrel@example.org\">vantrel@example.org</a></p>\r\n"
              "You were connected as anonymous on a System: Unix\r\n"
              "\r\n"
              "<p><a href=\"ftp://archive/pub/readme.txt\">/pub/readme.txt</a> (12345 - 03/03/1996) </p>\r\n"
              "<p><a href=\"ftp://archive/pub/docs/read.me\">/pub/docs/read.me</a> (2048 - 02/27/2003 08:15)</p>\r\n"
              "<p>*** END WRITE DIRECTORY WITH NO ERROR at Mon Mar 10 09:26:53 2003\r\n"
              " ***</p>\r\n"
              "<p>Vantrel " VANTREL_VERSION "</p><p>Feedback to vantrel@example.org</p>\r\n"
              "</body>\r\n"
              "</html>");
}

// A link must reach the server crawled: its port goes with it unless it is
// FTP's own. The headers name the host as resolved, without a port.
// A URL puts an IPv6 address in brackets (RFC 3986); the headers show it as
// the family writes it. A name stays as it is.
TEST_F(ReportTest, LinksCarryTheChosenHostAndAnyPortButFtpsOwn) {
    struct Case {
        const char* name;  // as the lookup found it (the address itself when it found none)
        const char* address;
        uint16_t port;  // as connected to
        uint16_t i_want_name;
        const char* link;
    } cases[] = {
        {"archive", "192.0.2.7", 21, 1, "ftp://archive/pub/readme.txt"},
        {"archive", "192.0.2.7", 2121, 1, "ftp://archive:2121/pub/readme.txt"},
        {"archive", "192.0.2.7", 21, 0, "ftp://192.0.2.7/pub/readme.txt"},
        {"archive", "192.0.2.7", 2121, 0, "ftp://192.0.2.7:2121/pub/readme.txt"},
        {"::1", "::1", 2121, 0, "ftp://[::1]:2121/pub/readme.txt"},
        {"::1", "::1", 21, 0, "ftp://[::1]/pub/readme.txt"},
        {"::1", "::1", 2121, 1, "ftp://[::1]:2121/pub/readme.txt"},
        {"v6.test", "::1", 2121, 1, "ftp://v6.test:2121/pub/readme.txt"},
    };
    for (const Case& c : cases) {
        header.host_name = c.name;
        header.host_address = c.address;
        header.port = c.port;
        IWantName = c.i_want_name;
        walk_release(&walk);
        walk_init(&walk, "/pub");
        report_open(&reports, header);
        list("/pub", {file("readme.txt", 5)});
        report_close(&reports);
        const std::string page = vtest::read_file(reports.html_path);
        EXPECT_NE(page.find(std::string("<p><a href=\"") + c.link +
                            "\">/pub/readme.txt</a> (5 - 02/27/2003 08:15)</p>\r\n"),
                  std::string::npos)
            << c.link << " " << c.i_want_name;
        const std::string shown = std::string(c.name) + " (" + c.address + ")";
        EXPECT_NE(page.find("<title>Vantrel directory at " + shown + "</title>"), std::string::npos) << c.link;
        EXPECT_NE(vtest::read_file(reports.text_path).find(" at: " + shown + " as user: "), std::string::npos)
            << c.link;
    }
}

TEST_F(ReportTest, WhichEntriesReachTheHtmlPage) {
    struct Case {
        const char* find_word;
        uint16_t dir_in_htm;
        std::vector<std::string> linked;  // the paths shown, in order
    } cases[] = {
        {"", 0, {"/pub/README.TXT", "/pub/docs/Readme", "/pub/docs/a.txt"}},
        {"", 1, {"/pub/docs", "/pub/README.TXT", "/pub/docs/Readme", "/pub/docs/a.txt"}},
        {"READ", 0, {"/pub/README.TXT", "/pub/docs/Readme"}},
        {"read", 0, {"/pub/README.TXT", "/pub/docs/Readme"}},
        {"DOCS", 0, {"/pub/docs/Readme", "/pub/docs/a.txt"}},
        {"DOCS", 1, {"/pub/docs", "/pub/docs/Readme", "/pub/docs/a.txt"}},
        {"NOWHERE", 1, {}},
        // At the very end of a path, across a "/", starting with no letter,
        // and a word that runs past the end of a path it starts in.
        {"TXT", 0, {"/pub/README.TXT", "/pub/docs/a.txt"}},
        {"S/R", 0, {"/pub/docs/Readme"}},
        {"/A", 0, {"/pub/docs/a.txt"}},
        {"A.TXTX", 0, {}},
    };
    for (const Case& c : cases) {
        walk_release(&walk);
        walk_init(&walk, "/pub");
        std::snprintf(FindWord, sizeof FindWord, "%s", c.find_word);
        DirInHtm = c.dir_in_htm;
        report_open(&reports, header);
        list("/pub", {dir("docs"), file("README.TXT")});
        list("/pub/docs", {file("Readme"), file("a.txt")});
        report_close(&reports);
        std::vector<std::string> shown;
        for (const std::string& line : links()) {
            size_t start = line.find("\">") + 2;
            shown.push_back(line.substr(start, line.find("</a>") - start));
        }
        EXPECT_EQ(shown, c.linked) << "FindWord \"" << c.find_word << "\" DirInHtm " << c.dir_in_htm;
        // Every entry is in the text report whatever the search.
        EXPECT_NE(text().find("/pub/docs/a.txt\r\n"), std::string::npos);
    }
}

TEST_F(ReportTest, DirectoryLinkAndSizesBeyond32Bits) {
    FindWord[0] = '\0';
    DirInHtm = 1;
    report_open(&reports, header);
    list("/pub", {dir("docs"), file("big", 3000000000u), file("huge", 5000000000u)});
    std::string t = text();
    EXPECT_NE(t.find("02/27/2003 08:15   3000000000 /pub/big\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("02/27/2003 08:15   5000000000 /pub/huge\r\n"), std::string::npos) << t;
    EXPECT_EQ(links(), (std::vector<std::string>{
                           "<p><a href=\"ftp://archive/pub/docs\">/pub/docs</a> ([DIR] - 06/25/2002 10:30)</p>",
                           "<p><a href=\"ftp://archive/pub/big\">/pub/big</a> (3000000000 - 02/27/2003 08:15)</p>",
                           "<p><a href=\"ftp://archive/pub/huge\">/pub/huge</a> (5000000000 - 02/27/2003 08:15)</p>",
                       }));
}

// A symbolic link shows [LNK] where a size would be (its listed size is its
// target's path length) and is linked like a file, even without DirInHtm.
TEST_F(ReportTest, SymbolicLinksShowLnkAndAreLinkedLikeFiles) {
    FindWord[0] = '\0';
    DirInHtm = 0;
    report_open(&reports, header);
    DirNode link = file("latest", 12);
    link.flags = NODE_LINK;
    list("/pub", {link, dir("docs")});
    EXPECT_NE(text().find("02/27/2003 08:15        [LNK] /pub/latest\r\n"), std::string::npos) << text();
    EXPECT_EQ(links(), (std::vector<std::string>{
                           "<p><a href=\"ftp://archive/pub/latest\">/pub/latest</a> ([LNK] - 02/27/2003 08:15)</p>",
                       }));
}

TEST_F(ReportTest, NamesAreEscapedInHtmlAndEncodedInLinksButPlainInText) {
    FindWord[0] = '\0';
    report_open(&reports, header);
    list("/pub", {file("a<b>&\"c.txt"), file("two words#1?x=%.txt"), file("caf\xC3\xA9")});
    std::string t = text();
    EXPECT_NE(t.find(" /pub/a<b>&\"c.txt\r\n"), std::string::npos);
    EXPECT_NE(t.find(" /pub/two words#1?x=%.txt\r\n"), std::string::npos);
    EXPECT_EQ(links(),
              (std::vector<std::string>{
                  "<p><a href=\"ftp://archive/pub/a%3Cb%3E%26%22c.txt\">/pub/a&lt;b&gt;&amp;&quot;c.txt</a> (1 - "
                  "02/27/2003 08:15)</p>",
                  "<p><a href=\"ftp://archive/pub/two%20words%231%3Fx%3D%25.txt\">/pub/two words#1?x=%.txt</a> (1 - "
                  "02/27/2003 08:15)</p>",
                  "<p><a href=\"ftp://archive/pub/caf%C3%A9\">/pub/caf\xC3\xA9</a> (1 - 02/27/2003 08:15)</p>",
              }));
}

TEST_F(ReportTest, SettingsAndServerTextsAreEscapedInTheHtmlHeader) {
    std::snprintf(MyRootIs, sizeof MyRootIs, "/a&b");
    std::snprintf(FindWord, sizeof FindWord, "<X>");
    header.host_name = "h\"ost";
    header.user = "u<1>";
    header.system = "Unknown";  // a login that never analysed a greeting
    report_open(&reports, header);
    report_close(&reports);
    std::string h = html();
    EXPECT_NE(h.find("<title>Vantrel directory at h&quot;ost (192.0.2.7)</title>"), std::string::npos) << h;
    EXPECT_NE(h.find("from: /a&amp;b searching for word: \"&lt;X&gt;\" (DeepLevel: 0) at h&quot;ost"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("You were connected as u&lt;1&gt; on a System: Unknown\r\n"), std::string::npos) << h;
    EXPECT_EQ(text(), "Root from: /a&b LevelDeep: 0 at: h\"ost (192.0.2.7) as user: u<1> System: Unknown\r\n\r\n");
}

TEST_F(ReportTest, ReportedPathsJoinOnceUnderEveryRoot) {
    struct Case {
        const char* root;
        const char* sub;
        std::vector<std::string> paths;
    } cases[] = {
        {"/", "/docs", {"/docs", "/docs/a.txt"}},
        {"/pub/", "/pub/docs", {"/pub/docs", "/pub/docs/a.txt"}},
        {"/pub", "/pub/docs", {"/pub/docs", "/pub/docs/a.txt"}},
    };
    for (const Case& c : cases) {
        walk_release(&walk);
        walk_init(&walk, c.root);
        report_open(&reports, header);
        list(c.root, {dir("docs")});
        list(c.sub, {file("a.txt")});
        report_close(&reports);
        std::vector<std::string> paths;
        std::string t = text();
        for (size_t at = t.find("\r\n\r\n") + 4; at < t.size(); at = t.find("\r\n", at) + 2)
            paths.push_back(t.substr(at + 30, t.find("\r\n", at) - at - 30));
        EXPECT_EQ(paths, c.paths) << "root " << c.root;
    }
}

TEST_F(ReportTest, VeryLongPathsAreWrittenWhole) {
    FindWord[0] = '\0';
    report_open(&reports, header);
    std::string name(200, 'n');
    std::string path = "/pub";
    for (int level = 0; level < 25; ++level) {
        list(path.c_str(), {dir(name.c_str())});
        path += "/" + name;
    }
    list(path.c_str(), {file("end.txt")});
    path += "/end.txt";
    ASSERT_GT(path.size(), 5000u);
    EXPECT_NE(text().find(" " + path + "\r\n"), std::string::npos);
    EXPECT_EQ(links().back(),
              "<p><a href=\"ftp://archive" + path + "\">" + path + "</a> (1 - 02/27/2003 08:15)</p>");
}

TEST_F(ReportTest, ReportsOfAnEarlierRunAreReplaced) {
    report_open(&reports, header);
    list("/pub", {file("first")});
    report_close(&reports);
    walk_release(&walk);
    walk_init(&walk, "/pub");
    const mode_t old_mask = umask(0);  // the mode is the program's, not the umask's doing
    report_open(&reports, header);
    umask(old_mask);
    list("/pub", {file("second")});
    report_close(&reports);
    EXPECT_EQ(text().find("first"), std::string::npos);
    EXPECT_NE(text().find("/pub/second"), std::string::npos);
    EXPECT_EQ(html().rfind("<head>", 0), 0u);
    for (const char* name : {"archive", "archive.htm", "archive.refused"}) {
        struct stat st {};
        ASSERT_EQ(stat(davir(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
    }
}

TEST_F(ReportTest, CloseWithoutOpenWritesNothing) {
    report_close(&reports);
    report_close(&reports);
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR")));
    EXPECT_EQ(report_ok(&reports), 0);
}

TEST_F(ReportTest, TextReportThatCannotBeOpened) {
    ASSERT_EQ(mkdir(work.file("DAVIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(davir("archive").c_str(), 0755), 0);  // a directory where the file should be
    EXPECT_EQ(report_open(&reports, header), 0) << "no headers, so no caption change";
    list("/pub", {file("readme")});
    report_trailer(&reports);
    EXPECT_EQ(report_ok(&reports), 0);
    report_close(&reports);
    EXPECT_FALSE(vtest::file_exists(davir("archive.htm")));
}

TEST_F(ReportTest, HtmlReportThatCannotBeOpened) {
    ASSERT_EQ(mkdir(work.file("DAVIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(davir("archive.htm").c_str(), 0755), 0);
    report_open(&reports, header);
    list("/pub", {file("readme")});
    report_trailer(&reports);
    EXPECT_EQ(report_ok(&reports), 0);
    report_close(&reports);
    EXPECT_EQ(text(),
              "02/27/2003 08:15            1 /pub/readme\r\n"
              "*** END WRITE DIRECTORY WITH NO ERROR at Mon Mar 10 09:26:53 2003\r\n"
              " ***\r\n");
}

TEST_F(ReportTest, ReportsStayInsideDavir) {
    struct Case {
        const char* host;
        const char* file;  // the text report under DAVIR, or nullptr for none
    } cases[] = {
        {"archive:2121", "archive:2121"}, {"archive:21", "archive"}, {"archive", "archive"},
        {"..", nullptr}, {".", nullptr}, {"a/b", nullptr}, {":21", nullptr}, {"..:2121", nullptr},
        // An IPv6 address keeps its brackets and colons: two servers on one
        // address but different ports still get reports of their own.
        {"[::1]:2121", "[::1]:2121"}, {"[::1]", "[::1]"}, {"[::1]:21", "[::1]"}, {"[2001:db8::7]:990", "[2001:db8::7]:990"},
        {"[::1", nullptr}, {"[..]", nullptr},
    };
    for (const Case& c : cases) {
        std::snprintf(Host, sizeof Host, "%s", c.host);
        report_open(&reports, header);
        EXPECT_EQ(report_ok(&reports) != 0, c.file != nullptr) << c.host;
        report_close(&reports);
        if (c.file != nullptr) {
            EXPECT_EQ(reports.text_path, davir(c.file)) << c.host;
            EXPECT_EQ(reports.html_path, davir(c.file) + ".htm") << c.host;
            EXPECT_EQ(reports.refused_path, davir(c.file) + ".refused") << c.host;
            for (const char* suffix : {"", ".htm", ".refused"})
                EXPECT_TRUE(vtest::file_exists(davir(c.file) + suffix)) << c.host << suffix;
        }
    }
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR.htm")));
    EXPECT_FALSE(vtest::file_exists(work.file("..htm")));
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR/a")));
}

// Checked before the connection, an earlier run's reports untouched until
// the login replaces them: a link in the place of a report is replaced, never
// followed, and a stale .refused goes. A run that ends before the login takes
// away what the check made and leaves the earlier reports as they were.
TEST_F(ReportTest, PrepareChecksTheReportsAndTheLoginReplacesThem) {
    char why[512] = "untouched";
    ASSERT_EQ(report_prepare(&reports, why, sizeof why), 1);
    EXPECT_STREQ(why, "untouched");
    report_close(&reports);
    EXPECT_FALSE(vtest::file_exists(work.file("DAVIR"))) << "nothing left by a run that never logged in";

    ASSERT_EQ(mkdir(work.file("DAVIR").c_str(), 0755), 0);
    ASSERT_TRUE(vtest::write_file(davir("archive"), "earlier"));
    ASSERT_TRUE(vtest::write_file(davir("archive.refused"), "/old\t550 gone\n"));
    ASSERT_TRUE(vtest::write_file(work.file("target"), "keep"));
    ASSERT_EQ(symlink(work.file("target").c_str(), davir("archive.htm").c_str()), 0);
    ASSERT_EQ(report_prepare(&reports, why, sizeof why), 1);
    report_close(&reports);
    EXPECT_EQ(vtest::read_file(davir("archive")), "earlier");
    EXPECT_EQ(vtest::read_file(davir("archive.refused")), "/old\t550 gone\n");

    ASSERT_EQ(report_prepare(&reports, why, sizeof why), 1);
    report_open(&reports, header);
    report_refused(&reports, "/pub/locked", "550 Permission denied.");
    list("/pub", {file("readme")});
    report_close(&reports);
    for (const char* name : {"archive", "archive.htm", "archive.refused"}) {
        struct stat st {};
        ASSERT_EQ(lstat(davir(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(vtest::read_file(work.file("target")), "keep");
    EXPECT_EQ(text().rfind("Root from: /pub LevelDeep: 0 at: archive (192.0.2.7)", 0), 0u);
    EXPECT_NE(text().find(" /pub/readme\r\n"), std::string::npos);
    EXPECT_EQ(html().rfind("<head>", 0), 0u);
    EXPECT_EQ(vtest::read_file(davir("archive.refused")), "/pub/locked\t550 Permission denied.\n");
}

// A report that cannot be written is named with the system's reason, and the
// run has no reports to go on with. Each case fails for root as well.
TEST_F(ReportTest, PrepareSaysWhichReportCannotBeWrittenAndWhy) {
    enum Block { DAVIR_IS_FILE, DIRECTORY_AT, NO_WORK_DIR };
    struct Case {
        Block block;
        const char* name;  // under DAVIR for DIRECTORY_AT
        const char* failing;  // the path named, relative to the temp dir
        int error;
    } cases[] = {
        {DAVIR_IS_FILE, "", "DAVIR", ENOTDIR},
        {DIRECTORY_AT, "archive", "DAVIR/archive", EISDIR},
        {DIRECTORY_AT, "archive.htm", "DAVIR/archive.htm", EISDIR},
        {DIRECTORY_AT, "archive.refused", "DAVIR/archive.refused", EISDIR},
        {NO_WORK_DIR, "", "missing/DAVIR", ENOENT},
    };
    for (const Case& c : cases) {
        vtest::TempDir scratch;
        ASSERT_TRUE(scratch.ok());
        reports.work_dir = scratch.path() + "/";
        if (c.block == DAVIR_IS_FILE) {
            ASSERT_TRUE(vtest::write_file(scratch.file("DAVIR"), "a file"));
        }
        if (c.block == DIRECTORY_AT) {
            ASSERT_EQ(mkdir(scratch.file("DAVIR").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(scratch.file(std::string("DAVIR/") + c.name).c_str(), 0755), 0);
        }
        if (c.block == NO_WORK_DIR) reports.work_dir = scratch.path() + "/missing/";
        char why[512] = "";
        EXPECT_EQ(report_prepare(&reports, why, sizeof why), 0) << c.failing;
        EXPECT_EQ(std::string(why), scratch.file(c.failing) + ": " + std::strerror(c.error));
        EXPECT_EQ(report_ok(&reports), 0) << c.failing;
        report_close(&reports);
    }
}

// One line per directory, whatever bytes its path or the server's reply
// holds: control bytes and the backslash are escaped, so a reader can split
// on LF and TAB and undo the escapes. Other bytes (UTF-8) stay as they are.
TEST_F(ReportTest, RefusedDirectoriesAreOneEscapedLineEach) {
    struct Case {
        const char* path;
        const char* reason;
        const char* line;
    } cases[] = {
        {"/pub/locked", "550 Permission denied.", "/pub/locked\t550 Permission denied.\n"},
        {"/pub/a\tb\nc", "550 x\r\n", "/pub/a\\x09b\\x0ac\t550 x\\x0d\\x0a\n"},
        {"/pub/back\\slash", "450 del\x7f", "/pub/back\\\\slash\t450 del\\x7f\n"},
        {"/pub/a\\x09", "450 \x1b[1m", "/pub/a\\\\x09\t450 \\x1b[1m\n"},
        {"/pub/caf\xc3\xa9", "an entry name is longer than 1024 bytes",
         "/pub/caf\xc3\xa9\tan entry name is longer than 1024 bytes\n"},
    };
    report_open(&reports, header);
    std::string expected;
    for (const Case& c : cases) {
        report_refused(&reports, c.path, c.reason);
        expected += c.line;
    }
    EXPECT_EQ(report_refused_count(&reports), std::size(cases));
    EXPECT_EQ(vtest::read_file(reports.refused_path), "") << "batched like the other reports";
    report_close(&reports);
    EXPECT_EQ(vtest::read_file(davir("archive.refused")), expected);

    report_open(&reports, header);
    EXPECT_EQ(report_refused_count(&reports), 0u) << "counted per run";
    report_close(&reports);
    EXPECT_EQ(vtest::read_file(davir("archive.refused")), "") << "an earlier run's list is gone";
}

// Entries wait in memory until a flush (or until they are old), a large batch goes out on its own
// before it grows without bound, and a run that ends early still has every
// entry it reported on disk.
TEST_F(ReportTest, BatchedLinesReachTheFilesByEveryRoute) {
    FindWord[0] = '\0';
    report_open(&reports, header);
    const std::string headers = text();
    ASSERT_EQ(walk_next_dir(&walk), std::string("/pub"));
    DirNode a = file("a.txt");
    ASSERT_NO_FATAL_FAILURE(add(a));
    EXPECT_EQ(text(), headers) << "held until the batch ends";
    reports.max_lag_ms = 60000;
    report_flush_stale(&reports);
    EXPECT_EQ(text(), headers) << "not old enough yet";
    reports.max_lag_ms = 0;
    report_flush_stale(&reports);
    EXPECT_NE(text().find(" /pub/a.txt\r\n"), std::string::npos);
    EXPECT_NE(html().find(">/pub/a.txt</a>"), std::string::npos);

    // A listing far larger than one batch: most of it is written while it runs.
    std::string name(200, 'n');
    for (int i = 0; i < 2000; ++i) {
        DirNode e = file((name + std::to_string(i)).c_str());
        ASSERT_NO_FATAL_FAILURE(add(e));
    }
    EXPECT_GT(text().size(), 300000u);

    // No trailer, no flush: closing is enough.
    DirNode last = file("last.txt");
    ASSERT_NO_FATAL_FAILURE(add(last));
    report_close(&reports);
    std::string t = text();
    EXPECT_NE(t.find(" /pub/" + name + "1999\r\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 16), " /pub/last.txt\r\n");
    EXPECT_EQ(t.find("*** END"), std::string::npos);
    std::string h = html();
    EXPECT_NE(h.find(">/pub/last.txt</a>"), std::string::npos);
    EXPECT_EQ(h.substr(h.size() - 16), "</body>\r\n</html>");
}

// Reports dropped without report_close (a run that ended some other way)
// still leave every line they collected in the files.
TEST_F(ReportTest, DroppedReportsKeepWhatTheyCollected) {
    FindWord[0] = '\0';
    {
        Reports dropped;
        dropped.work_dir = reports.work_dir;
        ASSERT_EQ(report_open(&dropped, header), 1);
        ASSERT_STREQ(walk_next_dir(&walk), "/pub");
        DirNode a = file("a.txt");
        const WalkAdded added = walk_add_entry(&walk, &a);
        ASSERT_NE(added.node, nullptr);
        report_entry(&dropped, added.node, added.path, added.length);
        EXPECT_EQ(text().find("/pub/a.txt"), std::string::npos) << "still batched";
    }
    EXPECT_EQ(text().substr(text().size() - 13), " /pub/a.txt\r\n");
    EXPECT_NE(html().find(">/pub/a.txt</a>"), std::string::npos);
}

// A run cut off after it took stock of its lengths, and one going on from
// there, write the same bytes as one run that was never cut off: whatever
// the first wrote past its lengths (a listing begun again, the page's footer
// of an interrupted end) is cut away. With the reports prepared first or not.
TEST_F(ReportTest, ResumedReportsAreThoseOfAnUninterruptedRun) {
    header.port = 2121;  // the links' host and port come back without a header
    const DirNode docs = dir("docs"), readme = file("readme.txt", 12345), read_me = file("read.me", 2048);
    auto entry = [](Reports* r, const DirNode& node, const char* path) {
        report_entry(r, &node, path, std::strlen(path));
    };
    auto first_part = [&](Reports* r) {
        entry(r, docs, "/pub/docs");
        entry(r, readme, "/pub/readme.txt");
        report_refused(r, "/pub/locked", "550 Permission denied.");
    };
    auto second_part = [&](Reports* r) {
        entry(r, read_me, "/pub/docs/read.me");
        report_refused(r, "/pub/docs/old", "550 No such directory.");
        report_trailer(r);
        report_close(r);
    };
    ASSERT_EQ(report_open(&reports, header), 1);
    first_part(&reports);
    second_part(&reports);
    const std::string whole[] = {text(), html(), vtest::read_file(davir("archive.refused"))};

    for (bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "prepared" : "not prepared");
        Reports cut_off;
        cut_off.work_dir = reports.work_dir;
        ASSERT_EQ(report_open(&cut_off, header), 1);
        first_part(&cut_off);
        uint64_t text_bytes = 0, html_bytes = 0, refused_bytes = 0;
        report_lengths(&cut_off, &text_bytes, &html_bytes, &refused_bytes);
        EXPECT_EQ(text_bytes, text().size());
        EXPECT_EQ(html_bytes, html().size());
        EXPECT_EQ(refused_bytes, vtest::read_file(davir("archive.refused")).size());
        const unsigned refused = report_refused_count(&cut_off);
        entry(&cut_off, read_me, "/pub/docs/read.me");
        report_refused(&cut_off, "/pub/docs/old", "550 No such directory.");
        report_close(&cut_off);

        Reports resumed;
        resumed.work_dir = reports.work_dir;
        resumed.clock = reports.clock;
        char why[512] = "";
        if (prepare) {
            ASSERT_EQ(report_prepare(&resumed, why, sizeof why), 1) << why;
        }
        ASSERT_EQ(report_resume(&resumed, header, text_bytes, html_bytes, refused_bytes, refused, why, sizeof why), 1)
            << why;
        EXPECT_EQ(report_refused_count(&resumed), 1u);
        second_part(&resumed);
        EXPECT_EQ(text(), whole[0]);
        EXPECT_EQ(html(), whole[1]);
        EXPECT_EQ(vtest::read_file(davir("archive.refused")), whole[2]);
    }
}

// Reports that are not as the journal left them are not gone on with, and
// nothing of theirs is taken away: a missing one, one cut shorter than its
// length. A run that prepared them takes away only what it made.
TEST_F(ReportTest, ResumeRefusesMissingOrShortenedReports) {
    ASSERT_EQ(report_open(&reports, header), 1);
    list("/pub", {file("readme.txt")});
    uint64_t lengths[3] = {};
    report_lengths(&reports, &lengths[0], &lengths[1], &lengths[2]);
    report_close(&reports);
    const std::string text_before = text();

    struct Case {
        const char* what;
        bool prepare;
        const char* gone;     // removed before the resume
        const char* shorter;  // cut by a byte before the resume
        std::string why;
    } cases[] = {
        {"page cut", false, nullptr, "archive.htm",
         davir("archive.htm") + ": " + std::to_string(lengths[1] - 1) + " bytes, shorter than the " +
             std::to_string(lengths[1]) + " the interrupted run wrote: it was changed"},
        {"refused list gone", false, "archive.refused", nullptr,
         davir("archive.refused") + ": " + std::strerror(ENOENT)},
        {"text gone, prepared", true, "archive", nullptr, davir("archive") + ": " + std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string page = html();
        ASSERT_TRUE(vtest::write_file(davir("archive"), text_before));
        ASSERT_TRUE(vtest::write_file(davir("archive.refused"), ""));
        if (c.gone != nullptr) {
            ASSERT_EQ(unlink(davir(c.gone).c_str()), 0);
        }
        if (c.shorter != nullptr) {
            ASSERT_EQ(truncate(davir(c.shorter).c_str(), lengths[1] - 1), 0);
        }
        Reports resumed;
        resumed.work_dir = reports.work_dir;
        char why[512] = "";
        if (c.prepare) {
            ASSERT_EQ(report_prepare(&resumed, why, sizeof why), 1) << why;
        }
        EXPECT_EQ(report_resume(&resumed, header, lengths[0], lengths[1], lengths[2], 0, why, sizeof why), 0);
        EXPECT_EQ(why, c.why);
        report_close(&resumed);
        EXPECT_EQ(vtest::file_exists(davir(c.gone != nullptr ? c.gone : "archive")), c.gone == nullptr);
        if (c.gone == nullptr || std::strcmp(c.gone, "archive") != 0) {
            EXPECT_EQ(text(), text_before);
        }
        if (c.shorter != nullptr) {
            ASSERT_TRUE(vtest::write_file(davir(c.shorter), page));
        }
    }
}

TEST(ReportTime, FixedEnglishFormWithTwoDigitDay) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* expected;
    } cases[] = {
        {2003, 3, 10, 9, 26, 53, "Mon Mar 10 09:26:53 2003\n"},
        {2024, 12, 1, 23, 5, 0, "Sun Dec 01 23:05:00 2024\n"},
        {2000, 2, 29, 0, 0, 9, "Tue Feb 29 00:00:09 2000\n"},
    };
    for (const Case& c : cases) {
        struct tm t {};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        t.tm_isdst = -1;
        char out[26];
        report_time_text(mktime(&t), out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(UrlEncoding, KeepsUnreservedAndSlashEncodesTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/pub/A-z_0.9~", "/pub/A-z_0.9~"},
        {" ", "%20"},
        {"#", "%23"},
        {"?", "%3F"},
        {"%", "%25"},
        {"+&=:@", "%2B%26%3D%3A%40"},
        {"\xC3\xA9", "%C3%A9"},
        {"\x7F\x01\xFF", "%7F%01%FF"},
    };
    for (const Case& c : cases) {
        std::string out;
        url_append_encoded(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

}  // namespace
