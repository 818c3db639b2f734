// Whole runs of the program against a scripted server that misbehaves in one
// way per row, and against odd settings files: every run must end by itself,
// say why, keep what it found and write nowhere but its working directory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/script_server.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
using vtest::Script;

namespace {

// Unix long format with fixed fields: 55 bytes come before the name, and the name is appended raw,
// so blanks, patterns and control bytes in it reach the client as they stand. Rows that cut a line
// short count on those 55 bytes.
std::string dir_line(const std::string& name) { return "drwxr-xr-x   2 ftp      ftp          4096 Jan 12  2020 " + name; }
// Also 55 bytes before the name, with a size of 42. line_of_length() pads after the first "ftp "
// in this line, so the owner field has to stay the first place where those four bytes occur.
std::string file_line(const std::string& name) { return "-rw-r--r--   1 ftp      ftp            42 Jan 12  2020 " + name; }

// left must not be empty, since back() is taken of it. The root already ends in a slash and gets
// no second one: join("/", "d") gives "/d", and joining "d" to that gives "/d/d".
std::string join(const std::string& left, const std::string& name) {
    return left.back() == '/' ? left + name : left + "/" + name;
}

// Random bytes without line feeds (and without zero bytes, which would end a
// line early and make the row's outcome depend on where they fall).
std::string random_line(std::mt19937& rng, size_t max_length) {
    // Lengths start at 1, so a random line is never empty. The generator comes in by reference and
    // runs on from line to line; with the fixed seed of its row, the same standard library gives
    // the same bytes on each run.
    std::uniform_int_distribution<int> length(1, static_cast<int>(max_length));
    std::uniform_int_distribution<int> byte(1, 255);
    std::string line(static_cast<size_t>(length(rng)), 'x');
    for (char& c : line) {
        // A drawn 10 becomes a blank, so one call makes exactly one line whatever end the caller
        // adds. Carriage returns stay possible, also as the last byte.
        int b = byte(rng);
        c = static_cast<char>(b == '\n' ? ' ' : b);
    }
    return line;
}

// Every byte a name can hold: all but the line feed and "/"; a carriage
// return stays away from the line end.
std::string every_byte_name() {
    std::string name;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. Of the 255 values two are left out, so the name has 253 bytes, starts with 0x01 and
    // ends with 0xFF; the carriage return sits near the front.
    for (int b = 0x01; b <= 0xFF; ++b)
        if (b != 0x0A && b != '/') name += static_cast<char>(b);
    return name;
}

// The chained call hands back a reference to the temporary Script, so the result has to be moved
// out into the return value before that temporary dies at the end of the statement. Other rows
// wrap their chains in std::move for the same reason.
Script login() { return std::move(Script().login_anonymous()); }

// Plays active mode up to the 150 and stops there, before a data connection is opened, so that a
// row can decide what goes wrong next. PORT is matched by prefix because its argument holds a port
// the client picks anew. The same Script comes back, for chaining.
Script& port_list_prelude(Script& s, const std::string& path) {
    return s.expect_prefix("PORT ")
        .send("200 PORT command successful\r\n")
        .expect("LIST " + path)
        .send("150 Here comes the directory listing\r\n");
}

// Endless in practice: far more than any cap lets through.
std::string repeated(const std::string& unit, size_t total) {
    // Whole units are appended until total is reached, so the result can pass total by up to one
    // unit less a byte; the reserve covers that. repeated("/d", 4000) is exactly 2000 units. An
    // empty unit would loop forever.
    std::string out;
    out.reserve(total + unit.size());
    while (out.size() < total) out += unit;
    return out;
}

// What one run left behind, filled in by the test body and handed to the row's check. The strings
// stay empty when their file does not exist, which is why the two main reports have flags of their
// own: an empty report and a missing one are different outcomes.
struct Outcome {
    vtest::ProcessResult result;
    bool text_exists = false;
    bool html_exists = false;
    std::string text;
    std::string html;
    // Empty both when the .refused file is missing and when it holds nothing; the test body checks
    // separately, through the list of files, that it was written.
    std::string refused;
    // Read from the .DBG file in the working directory. Rows that look into it have to switch
    // tracing on in their settings, or they search an empty string.
    std::string trace;
    std::vector<std::string> lines;  // what the server received on the control connection
};

// One run as data: the settings and the script that go in, and the outcome that must come out. The
// single test body applies the common checks to each row, so a new failure case usually needs only
// a new row; check is for what the common fields cannot say.
struct Row {
    std::string name;
    // The [General] lines after Host and MyRootIs=/; Timeout=5 unless given.
    std::string settings;
    // A function and not a finished Script, so that it runs inside the test: ports and sockets a
    // script needs are then taken just before the program starts, not when the rows are listed. An
    // empty function stands for a server that accepts and says nothing.
    std::function<Script()> script;
    // 0 is a whole walk, 1 a run that ended early, and 3 a walk that finished but could not list
    // some directory wholly. The test body derives the trailer, the .state file and the .refused
    // content it expects from this number.
    int exit_code;
    std::string said;                 // a word standard error must hold ("" for a clean end)
    // Each is matched from the blank before it to the line end, so "/a" is not satisfied by
    // "/a/in.txt".
    std::vector<std::string> found;   // paths the text report must hold
    // Searched as plain substrings anywhere in the report, so a short text here rules out more
    // than one path; add "\r\n" to pin the end of a path, as the MaxEntries rows do.
    std::vector<std::string> absent;  // texts it must not hold
    bool reports;                     // whether the reports were opened
    // The time the program gets before it counts as hanging. It has to be longer than the waits
    // the row provokes, such as a Timeout multiplied by the new sessions that Retries allows.
    int limit_ms;
    // Runs after the common checks, and only if they did not stop the test with an ASSERT.
    std::function<void(const Outcome&)> check;
    // Where the scripted server listens ("::1" for the IPv6 rows).
    std::string listen = "127.0.0.1";

    // The trailing parameters are positional, so a row that needs only a check has to spell out
    // the ones before it: {}, {}, true, 15000. listen is no parameter; the IPv6 rows set it on
    // r.back() right after they are added.
    Row(std::string name_, std::string settings_, std::function<Script()> script_, int exit_code_, std::string said_,
        std::vector<std::string> found_ = {}, std::vector<std::string> absent_ = {}, bool reports_ = true,
        int limit_ms_ = 15000, std::function<void(const Outcome&)> check_ = {})
        : name(std::move(name_)), settings(std::move(settings_)), script(std::move(script_)), exit_code(exit_code_),
          said(std::move(said_)), found(std::move(found_)), absent(std::move(absent_)), reports(reports_),
          limit_ms(limit_ms_), check(std::move(check_)) {}
};

// Test names say which row; the default printer would dump the record's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// A default is added only where the row's own text lacks the key, because a row that sets the key
// must be the only one to do so. The search is for plain text with the equals sign: "TlsVerify=0"
// does not count as "Tls=", while "Tls=3" does.
std::string settings_for(const Row& row, const std::string& host) {
    std::string text = "[General]\r\nHost=" + host + "\r\nMyRootIs=/\r\n" + row.settings;
    // A script speaks with one session unless the row asks for more.
    if (row.settings.find("Connections=") == std::string::npos) text += "Connections=1\r\n";
    // The reconnect and stall rows shorten this to 1 or 2 seconds, so that the program's own
    // timeout ends the wait long before limit_ms does.
    if (row.settings.find("Timeout=") == std::string::npos) text += "Timeout=5\r\n";
    // The scripts speak plain FTP unless a row plays TLS.
    if (row.settings.find("Tls=") == std::string::npos) text += "Tls=0\r\n";
    return text;
}

// Counts report lines by their shape and not by their names, so rows can detect doubled or stray
// entries that the found list would miss.
size_t count_entries(const std::string& text) {
    // Entry lines carry the path from column 30; the header and the trailer
    // do not start with a date or blanks.
    size_t n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed is measured to the end of the text; pos then moves past
        // the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        // In "12/31/2023 23:59   5000000000 /big file.bin" the first byte is a digit, the third is
        // the slash of the date, and the path begins at column 30. The length test comes first,
        // which keeps pos + 2 inside the text.
        if (end - pos > 30 && (text[pos] == ' ' || (text[pos] >= '0' && text[pos] <= '9')) && text[pos + 2] == '/') ++n;
        pos = end + 1;
    }
    return n;
}

// Holds for reports of failed runs too: a run that dies in the middle of a listing must still
// leave complete CRLF lines. An empty text passes, since rows without reports come through here as
// well.
void expect_whole_lines(const std::string& text, const char* what) {
    if (text.empty()) return;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << what << " ends in the middle of a line";
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        // The ASSERT leaves only this helper, so a report with wrong line ends gives one message
        // and not one per line, and the test body goes on with its other checks.
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << what << ": bare line feed at byte " << i;
    }
}

// Directories are in the set beside files, relative to dir, which is why the callers also expect
// "DAVIR" and "work".
std::set<std::string> files_under(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    // Both the constructor and increment() take the error code: a directory that cannot be read
    // turns the iterator into the end iterator, so the set comes out short or empty and the
    // comparison fails, instead of an exception ending the test.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.insert(fs::relative(it->path(), dir).string());
    }
    return out;
}

// The fixture has no state of its own; each run makes its own server and temporary directory, so
// rows do not depend on each other or on their order.
class FaultMatrix : public ::testing::TestWithParam<Row> {};

// Starts the scripted server, writes the settings that point at it, runs the real program to its
// end, gathers the files it left into an Outcome, and checks that against the row. The common
// checks are the exit code, the message, the shape of both reports and the exact set of files
// written.
TEST_P(FaultMatrix, EndsBySelfKeepsWhatWasFound) {
    const Row& row = GetParam();
    // A machine without IPv6 loopback is no fault of the tests: skipped, even under CI.
    if (row.listen == "::1" && !vtest::ipv6_loopback_available()) GTEST_SKIP() << "this machine has no ::1";
    // The server is given five seconds more than the program, so in a hang the program's limit
    // strikes first and the failure is reported as the program's. It has to exist before the
    // settings are written, because they contain its host.
    vtest::ScriptServer server(row.script ? row.script() : Script().hold_open(), row.limit_ms + 5000, row.listen);
    // The working directory sits one level down, so a file written next to
    // it shows up in a directory nobody else uses.
    vtest::TempDir root;
    ASSERT_TRUE(root.ok());
    const std::string work = root.file("work");
    fs::create_directory(work);
    ASSERT_TRUE(vtest::write_file(work + "/site.VTR", settings_for(row, server.host())));

    vtest::ProcessOptions options;
    // The program is given a relative settings name, and its reports are looked for below this
    // directory, so the working directory decides where both are found.
    options.cwd = work;
    options.timeout_ms = row.limit_ms;
    // Turns leak detection on where the program was built with AddressSanitizer; other builds
    // ignore the variable. A leak report would then be caught by the search for "Sanitizer" in
    // standard error further down.
    options.env = {"ASAN_OPTIONS=detect_leaks=1"};
    Outcome run;
    run.result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
    // Stopped before its lines are read, so that the record of received commands no longer changes
    // while the checks look at it.
    server.stop();
    run.lines = server.lines();

    // The scripted server is never on port 21: the reports carry the port.
    const std::string report_name = server.host();
    const std::string text_path = work + "/DAVIR/" + report_name;
    run.text_exists = vtest::file_exists(text_path);
    run.html_exists = vtest::file_exists(text_path + ".htm");
    // Read only where the file exists; a missing report shows up in the flags compared with
    // row.reports below.
    if (run.text_exists) run.text = vtest::read_file(text_path);
    if (run.html_exists) run.html = vtest::read_file(text_path + ".htm");
    if (vtest::file_exists(text_path + ".refused")) run.refused = vtest::read_file(text_path + ".refused");
    const std::string trace_name = server.host() + ".DBG";
    if (vtest::file_exists(work + "/" + trace_name)) run.trace = vtest::read_file(work + "/" + trace_name);

    // Attached to most checks below, because a failed row can rarely be understood without both
    // sides: what the program said and how far the script got.
    const std::string context = "stderr: " + run.result.err + "\nserver:\n" + server.report();
    ASSERT_TRUE(run.result.started);
    // An ASSERT, since the reports of a program that was stopped from outside may end anywhere and
    // the checks after this would only add noise.
    ASSERT_FALSE(run.result.timed_out) << "still running after " << row.limit_ms << " ms\n" << context;
    // A crash is told apart from an orderly failure here: the program must end with an exit code
    // of its own even when the server resets or sends junk.
    EXPECT_EQ(run.result.term_signal, 0) << context;
    EXPECT_EQ(run.result.exit_code, row.exit_code) << context;
    if (!row.said.empty()) {
        EXPECT_NE(run.result.err.find(row.said), std::string::npos) << context;
    }
    // A clean run may print its summary and nothing else, so a stray warning fails the row. Runs
    // with other codes are held to the words in said.
    if (row.exit_code == 0) {
        EXPECT_EQ(vtest::without_summary(run.result.err), "") << context;
    }
    // "Sanitizer" is part of the reports of AddressSanitizer and LeakSanitizer, and "runtime
    // error:" of those of UndefinedBehaviorSanitizer, which by default lets the program go on, so
    // the exit code alone would not show it.
    for (const char* sanitizer : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(run.result.err.find(sanitizer), std::string::npos) << context;

    // Compared in both directions: a run that fails before the login is done must not leave
    // reports, and a run that gets further must leave both, even if it found nothing.
    EXPECT_EQ(run.text_exists, row.reports) << context;
    EXPECT_EQ(run.html_exists, row.reports) << context;
    expect_whole_lines(run.text, "text report");
    for (const std::string& path : row.found)
        EXPECT_NE(run.text.find(" " + path + "\r\n"), std::string::npos)
            << "missing " << path.substr(0, 80) << "\n" << run.text.substr(0, 2000);
    for (const std::string& text : row.absent) EXPECT_EQ(run.text.find(text), std::string::npos) << text;
    // The trailer tells a reader of the report that the walk came to its end. It has to be there
    // for 0 and 3 and has to be missing for 1, so a report cut short cannot pass for a complete
    // one.
    const bool trailer = run.text.find("*** END WRITE DIRECTORY WITH NO ERROR") != std::string::npos;
    if (row.reports) {
        EXPECT_EQ(trailer, row.exit_code == 0 || row.exit_code == 3) << run.text.substr(0, 2000);
        // Only a walk that passed directories over leaves lines in the .refused report.
        if (row.exit_code != 3) {
            EXPECT_EQ(run.refused, "") << "directories passed over in a run that had none";
        }
    }
    // The HTML report must be closed properly also when the run failed half way. The closing text
    // has no line end after it, and the size is asserted first because the subtraction below would
    // wrap for a shorter file.
    if (run.html_exists) {
        const std::string closing = "</body>\r\n</html>";
        ASSERT_GE(run.html.size(), closing.size());
        EXPECT_EQ(run.html.substr(run.html.size() - closing.size()), closing);
    }

    // The full list of what may exist afterwards; since it is compared for equality, a file too
    // many fails the row just as a missing one does. The .refused report is expected even when it
    // is empty.
    std::set<std::string> expected = {"site.VTR"};
    if (row.reports) {
        for (const char* suffix : {"", ".htm", ".refused", ".jsonl"}) expected.insert("DAVIR/" + report_name + suffix);
        expected.insert("DAVIR");
        // A crawl that ended early keeps its journal, to be resumed.
        if (row.exit_code == 1) expected.insert("DAVIR/" + report_name + ".state");
    }
    std::set<std::string> written = files_under(work);
    // Taken out whether or not it was there, because only rows with tracing on write it; the rows
    // that need it look at its content instead.
    written.erase(trace_name);
    EXPECT_EQ(written, expected);
    // The one entry more is the "work" directory itself. Anything written one level up, for
    // instance through a wrong relative path, makes the difference larger.
    EXPECT_EQ(files_under(root.path()).size(), files_under(work).size() + 1) << "a file appeared beside WorkDir";

    if (row.check) row.check(run);
}

const std::string SOME_DIR = "/a";
const std::string SOME_FILE = "/b.txt";

// A root listing of one directory and one file, then a cut third line.
std::string root_reply_start() {
    // The third line is cut at 60 bytes: 55 before the name leave "cut-o", and no line end
    // follows. The rows that close or reset here must not take it for a file; StatReplyStalls adds
    // the line end and expects "/cut-o".
    return "213-Status of /:\r\n" + dir_line("a") + "\r\n" + file_line("b.txt") + "\r\n" + file_line("cut-off").substr(0, 60);
}

// The same directory and file as in root_reply_start(), but whole and without status lines, as a
// data connection carries them. A script that sends this must also be ready for a listing of /a.
std::string root_listing() { return vtest::crlf_lines({dir_line("a"), file_line("b.txt")}); }

// The names run from f0 to one below the count, so a row can check the first and the last.
// wait_client_close() must stay the last step, because MaxEntriesCapStat changes the kind of
// exactly that step.
Script generated_stat_listing(size_t entries) {
    std::vector<std::string> lines;
    lines.reserve(entries);
    for (size_t i = 0; i < entries; ++i) lines.push_back(file_line("f" + std::to_string(i)));
    Script s = login();
    s.stat_listing("/", lines).wait_client_close();
    return s;
}

// The LIST counterpart of generated_stat_listing(), with the same names, so the two
// hundred-thousand rows differ only in the way the lines travel.
Script generated_data_listing(size_t entries) {
    std::vector<std::string> lines;
    lines.reserve(entries);
    for (size_t i = 0; i < entries; ++i) lines.push_back(file_line("f" + std::to_string(i)));
    Script s = login();
    s.port_listing("/", vtest::crlf_lines(lines), 65536).wait_client_close();
    return s;
}

// The count is copied into the function returned, which can serve as a row's check or be called on
// the spot inside a larger one, as entries_are(5)(run).
std::function<void(const Outcome&)> entries_are(size_t n) {
    return [n](const Outcome& run) { EXPECT_EQ(count_entries(run.text), n); };
}

// The .refused report holds exactly these lines (path, tab, reason).
std::function<void(const Outcome&)> refused_are(std::vector<std::string> lines) {
    // The whole file is compared, so the order of the records counts too. These lines end in a
    // plain line feed, unlike the CRLF of the text report, and an empty list demands an empty
    // file.
    return [lines](const Outcome& run) {
        std::string expected;
        for (const std::string& line : lines) expected += line + "\n";
        EXPECT_EQ(run.refused, expected);
    };
}

// A listing over a data connection whose last line has no line feed.
Script unterminated_data_listing() {
    // The last line ends only with the close of the data connection, so b.txt is found only if the
    // client still takes what is left in its buffer at that point. /a needs a listing of its own,
    // here an empty one.
    Script s = login();
    s.port_listing("/", vtest::crlf_lines({dir_line("a")}) + file_line("b.txt")).port_listing("/a", "")
        .wait_client_close();
    return s;
}

// The root lists one file, "wide", whose line is `length` bytes long before
// its line end: blanks between the fields make up the length, so the name
// stays short.
std::string line_of_length(size_t length) {
    // The line for "wide" has 59 bytes, so a length of 4094 means 4035 extra blanks after the
    // owner. length must not be below 59, since the unsigned subtraction would wrap; the line end
    // is not part of it.
    std::string line = file_line("wide");
    return line.insert(line.find("ftp ") + 4, std::string(length - line.size(), ' '));
}

// over_data picks LIST on a data connection or STAT on the control connection, so the limit is
// tried on both readers with the same line. As in the generated listings, the last step is the
// wait that the row for 4095 bytes replaces.
Script long_line_listing(bool over_data, size_t length) {
    Script s = login();
    if (over_data)
        s.port_listing("/", line_of_length(length) + "\r\n", 1000);
    else
        s.stat_listing("/", {line_of_length(length)});
    s.wait_client_close();
    return s;
}

// Ends right after the listing and without a wait for the close, so the caller can add more
// directories, a refusal or its own ending.
Script listing_of(bool over_data, const std::string& path, const std::vector<std::string>& lines) {
    Script s = login();
    if (over_data)
        s.port_listing(path, vtest::crlf_lines(lines));
    else
        s.stat_listing(path, lines);
    return s;
}

std::vector<std::string> numbered_files(size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) lines.push_back(file_line("f" + std::to_string(i)));
    return lines;
}

// Whole lines are compared, so "MLSD /" does not count an "MLSD /a".
size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The two-directory tree in passive mode: the root's listing, then /a's,
// each behind the command the script's `passive` plays (EPSV or PASV with
// its reply); the client sends the next one right after each 226.
Script passive_tree(const std::function<void(Script&, int)>& passive) {
    // The callback gets slot 0 for the root and slot 1 for /a, and plays whatever comes before the
    // LIST. Because it is asked for each directory separately, a row can let the first attempt
    // fail and check that the client remembers it for the second.
    Script s = login();
    passive(s, 0);
    s.expect("LIST /").data_accept(0).send("150 Here it comes\r\n").data_send(root_listing(), 0, 0, 0).data_close(0)
        .send("226 Done\r\n");
    passive(s, 1);
    s.expect("LIST /a").data_accept(1).send("150 Here it comes\r\n").data_close(1).send("226 Done\r\n")
        .wait_client_close();
    return s;
}

// Data connections in passive mode, and what is tried when the server
// refuses it, names a foreign address, or sends numbers that name nothing.
// A server whose FEAT offers MLST, with the unique fact sent when asked for
// (which the client does), then SYST.
Script login_offering_mlst(bool asks_unique = true) {
    // The facts marked with a star in the FEAT reply are those the server sends by default.
    // "unique" has no star, so a client that wants it must ask with OPTS. Pass false where the
    // client has no use for MLSD and therefore sends no OPTS; otherwise the script would wait for
    // it.
    Script s;
    s.send("220 Ready\r\n").expect("USER anonymous").send("331 Password\r\n").expect_prefix("PASS ")
        .send("230 Logged in\r\n").expect("FEAT")
        .send("211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;unique;\r\n211 End\r\n");
    if (asks_unique)
        s.expect("OPTS MLST type;size;modify;unique;").send("200 MLST OPTS type;size;modify;unique;\r\n");
    s.expect("SYST").send("215 UNIX Type: L8\r\n");
    return s;
}

// One passive listing: EPSV, `command`, then `reply` (150 and the lines, or
// a refusal) on the slot's data connection.
void passive_listing(Script& s, int slot, const std::string& command, const std::string& lines) {
    // The port is opened before the reply that announces it, so the client can connect as soon as
    // it reads the number. Rows alternate the slot between listings, which keeps one listing's
    // connection apart from the next one's.
    s.expect("EPSV").passive_listen(slot).send_epsv(slot).expect(command).data_accept(slot)
        .send("150 Here it comes\r\n").data_send(lines, 0, 0, slot).data_close(slot).send("226 Done\r\n");
}

void mlsd_rows(std::vector<Row>& r) {
    const std::string passive = "FullRFC959=0\r\nPassive=1\r\nTrace=1\r\n";
    // Each line tries one thing: the directory itself, two names with the same unique value, fact
    // names in capitals, a size above 32 bits, a time with a fraction, and a symbolic link.
    const std::string root = "type=cdir;modify=20230101000000; /\r\n"
                             "type=dir;modify=20230405061512;unique=801g1; sub\r\n"
                             "type=dir;modify=20230405061512;unique=801g1; same as sub\r\n"
                             "Type=File;Size=5000000000;Modify=20231231235959.5;UNIX.mode=0644; big file.bin\r\n"
                             "type=OS.unix=slink:/sub;modify=20230405061512; to-sub\r\n";
    const std::string sub = "type=cdir; /sub\r\ntype=pdir; /\r\ntype=file;size=1;modify=19990102030405; a\r\n";
    // MLSD where offered: exact times in UTC, links as entries, cdir and
    // pdir no entries, fact names in any case; a directory whose unique
    // fact was seen already (a server whose MLSD follows links) is an
    // entry, but not listed again.
    r.push_back({"MlsdWhereMlstIsOffered", passive, [=] {
                     // The script offers MLSD for the root and /sub only. A client that also
                     // listed "/same as sub" would send a command no step here expects.
                     Script s = login_offering_mlst();
                     passive_listing(s, 0, "MLSD /", root);
                     passive_listing(s, 1, "MLSD /sub", sub);
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/sub", "/same as sub", "/big file.bin", "/to-sub", "/sub/a"}, {"/sub/sub", "/same as sub/a"},
                 true, 15000,
                 [](const Outcome& run) {
                     // The time 20231231235959.5 appears as 12/31/2023 23:59: seconds and fraction
                     // are dropped, not rounded up into the next year, and no time zone is
                     // applied.
                     EXPECT_NE(run.text.find("12/31/2023 23:59   5000000000 /big file.bin"), std::string::npos) << run.text;
                     EXPECT_NE(run.text.find("04/05/2023 06:15        [LNK] /to-sub"), std::string::npos) << run.text;
                     EXPECT_NE(run.text.find("01/02/1999 03:04            1 /sub/a"), std::string::npos) << run.text;
                     // Three names under the root besides /sub, and one in /sub, make five. A cdir
                     // or pdir line taken for an entry would raise the number.
                     entries_are(5)(run);
                 }});
    // Pure-FTPd reads LIST's and STAT's argument as ls does: blanks and
    // patterns are escaped for it (and for no other server); MLSD's is not.
    for (const char* method : {"FullRFC959=1\r\n", "FullRFC959=0\r\nPassive=1\r\nMlsd=0\r\n"}) {
        // Decides both the test's name and the way the script answers, so the two settings share
        // one row definition.
        const bool stat_listing = std::string(method).find("FullRFC959=1") != std::string::npos;
        r.push_back({std::string("PureFtpdArgumentsEscaped") + (stat_listing ? "Stat" : "List"), method,
                     [stat_listing] {
                         Script s;
                         // The name of the server software appears only in the greeting's first
                         // line, so the client has to keep the whole multi-line greeting to
                         // recognise it.
                         s.login_anonymous("anonymous", "220---------- Welcome to Pure-FTPd [privsep] ----------\r\n"
                                                        "220 You are user number 1 of 50 allowed.\r\n");
                         const std::string root = vtest::crlf_lines({dir_line("my dir*"), file_line("a[1]?")});
                         const std::string sub = vtest::crlf_lines({file_line("in.txt")});
                         if (stat_listing) {
                             s.stat_listing("/", {dir_line("my dir*"), file_line("a[1]?")});
                             s.stat_listing("/my\\ dir\\*", {file_line("in.txt")});
                         } else {
                             passive_listing(s, 0, "LIST /", root);
                             passive_listing(s, 1, "LIST /my\\ dir\\*", sub);
                         }
                         s.wait_client_close();
                         return s;
                     }, 0, "", {"/my dir*", "/a[1]?", "/my dir*/in.txt"}});
    }
    // Refused although offered: LIST for this directory and every later one.
    r.push_back({"MlsdRefusedFallsBackToList", passive, [=] {
                     Script s = login_offering_mlst();
                     // The 500 arrives after the passive port was opened, so the client has to
                     // give up that connection and ask for a new one. The second listing uses slot
                     // 1 for that reason, and slot 0 is used again for /a.
                     s.expect("EPSV").passive_listen(0).send_epsv(0).expect("MLSD /").send("500 Unknown command\r\n");
                     passive_listing(s, 1, "LIST /", vtest::crlf_lines({dir_line("a"), file_line("b.txt")}));
                     passive_listing(s, 0, "LIST /a", vtest::crlf_lines({file_line("c.txt")}));
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/a", "/b.txt", "/a/c.txt"}, {}, true, 15000, [](const Outcome& run) {
                     // One MLSD in the whole run shows that the refusal is remembered: /a is asked
                     // for with LIST at once.
                     EXPECT_EQ(count_of(run.lines, "MLSD /"), 1u);
                     EXPECT_NE(run.trace.find("MLSD refused (500 Unknown command): LIST for the rest of the run"),
                               std::string::npos) << run.trace;
                     EXPECT_EQ(run.refused, "");
                 }});
    // An MLSD whose every line is unreadable is listed again with LIST.
    r.push_back({"MlsdUnreadableFallsBackToList", passive, [=] {
                     Script s = login_offering_mlst();
                     // The transfer itself succeeds with 226, so only the content tells the client
                     // that this MLSD is of no use.
                     passive_listing(s, 0, "MLSD /", "this is no MLSD line\r\nnor this\r\n");
                     passive_listing(s, 1, "LIST /", vtest::crlf_lines({file_line("b.txt")}));
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/b.txt"}, {}, true, 15000, [](const Outcome& run) {
                     EXPECT_NE(run.trace.find("MLSD gave no line that reads: LIST for the rest of the run"),
                               std::string::npos) << run.trace;
                     EXPECT_EQ(run.refused, "");
                     // The root was listed twice, but nothing may be counted twice, and the lines
                     // nobody could read leave no record of a refused directory.
                     entries_are(1)(run);
                 }});
    // Mlsd=0: LIST although MLST is offered.
    r.push_back({"MlsdOffSendsList", passive + "Mlsd=0\r\n", [] {
                     Script s = login_offering_mlst(false);
                     passive_listing(s, 0, "LIST /", vtest::crlf_lines({file_line("b.txt")}));
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/b.txt"}});
}

// A session whose control connection is lost after the login is replaced,
// and the directory it was listing is listed again: every entry once.
void reconnect_rows(std::vector<Row>& r) {
    // Tracing is on in these settings because the shared check looks for the note about the lost
    // connection.
    const std::string stat = "FullRFC959=1\r\nTrace=1\r\n";
    const std::string passive = "FullRFC959=0\r\nPassive=1\r\nTrace=1\r\n";
    const std::vector<std::string> root = {dir_line("a"), file_line("b.txt"), file_line("c.txt")};
    // Four entries is the size of the whole tree: /a, /b.txt, /c.txt and /a/in.txt. Where the
    // first session had already delivered part of the root, the second delivers it again, and a
    // client that kept both would reach a higher number.
    const auto once_each = [](const Outcome& run) {
        entries_are(4)(run);
        EXPECT_NE(run.trace.find("Connection lost ("), std::string::npos) << run.trace.substr(0, 3000);
        EXPECT_EQ(run.refused, "");
    };
    // Reset in the middle of a STAT reply: two lines arrived, the rest never.
    r.push_back({"ResetMidStatListingReconnects", stat, [=] {
                     Script s = login();
                     // The pause gives the client time to read the two whole lines before the
                     // reset, because a reset can throw away data that was received but not yet
                     // read. After next_connection() the script speaks to the new session, which
                     // begins with a login.
                     s.expect("STAT /").send("213-Status of /:\r\n" + dir_line("a") + "\r\n" + file_line("b.txt") + "\r\n")
                         .pause(200).reset().next_connection();
                     s.login_anonymous().stat_listing("/", root).stat_listing("/a", {file_line("in.txt")});
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/a", "/b.txt", "/c.txt", "/a/in.txt"}, {}, true, 15000, once_each});
    // Reset while the data connection carries half of a listing.
    r.push_back({"ResetMidDataListingReconnects", passive + "Mlsd=0\r\n", [=] {
                     Script s = login();
                     // Both connections are reset, since losing the data connection alone is a
                     // different case that ends the run (see DataResetInListing). The new session
                     // uses slot 1 first.
                     s.expect("EPSV").passive_listen(0).send_epsv(0).expect("LIST /").data_accept(0)
                         .send("150 Here it comes\r\n").data_send(dir_line("a") + "\r\n" + file_line("b.txt") + "\r\n", 0, 0, 0)
                         .pause(200).reset().data_reset(0).next_connection();
                     s.login_anonymous();
                     passive_listing(s, 1, "LIST /", vtest::crlf_lines(root));
                     passive_listing(s, 0, "LIST /a", vtest::crlf_lines({file_line("in.txt")}));
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/a", "/b.txt", "/c.txt", "/a/in.txt"}, {}, true, 15000, once_each});
    // A server that stops answering (Timeout), and one that says 421.
    r.push_back({"SilentServerIsReplaced", stat + "Timeout=1\r\n", [=] {
                     Script s = login();
                     // 1800 ms is longer than the one-second timeout, so the client has given up
                     // on this session by the time the script turns to the next one.
                     s.expect("STAT /").pause(1800).next_connection();
                     s.login_anonymous().stat_listing("/", root).stat_listing("/a", {file_line("in.txt")});
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/a", "/b.txt", "/c.txt", "/a/in.txt"}, {}, true, 15000, once_each});
    r.push_back({"Reply421IsReplaced", stat, [=] {
                     Script s = login();
                     // Here the root was complete before the loss. The second session is asked for
                     // /a only, so listing the root again would break the script.
                     s.stat_listing("/", root).expect("STAT /a").send("421 Timeout.\r\n").close().next_connection();
                     s.login_anonymous().stat_listing("/a", {file_line("in.txt")});
                     s.wait_client_close();
                     return s;
                 }, 0, "", {"/a", "/b.txt", "/c.txt", "/a/in.txt"}, {}, true, 15000, once_each});
    // Retries=1: the second loss in one directory ends the run, what was
    // found kept; Retries=0: the first.
    r.push_back({"LostBeyondRetriesEndsTheRun", stat + "Retries=1\r\n", [=] {
                     Script s = login();
                     // The new session starts with the directory that was lost, and is lost at the
                     // same place. The entries of the root come from the first session and must
                     // survive both losses.
                     s.stat_listing("/", root).expect("STAT /a").reset().next_connection();
                     s.login_anonymous().expect("STAT /a").reset();
                     return s;
                 }, 1, "failed (error", {"/a", "/b.txt", "/c.txt"}});
    // The server gone for good (it still takes connections, and never
    // greets): the new sessions fail, and the loss that began it is what
    // the run ends with.
    r.push_back({"ServerGoneForGoodEndsWithTheLoss", stat + "Retries=2\r\nTimeout=2\r\n", [=] {
                     Script s = login();
                     // With no next_connection() the new sessions get no greeting and each waits
                     // out its two seconds. Error 104 is ECONNRESET on Linux, so this row's text
                     // is tied to that platform; it must come before the words about the failed
                     // sessions.
                     s.stat_listing("/", root).expect("STAT /a").reset();
                     return s;
                 }, 1, "failed (error 104) (2 new sessions failed, the last: no answer from the server", {"/a", "/b.txt", "/c.txt"}});
    r.push_back({"RetriesZeroEndsAtTheFirstLoss", stat + "Retries=0\r\n", [=] {
                     Script s = login();
                     s.stat_listing("/", root).expect("STAT /a").reset();
                     return s;
                 }, 1, "failed (error", {"/a", "/b.txt", "/c.txt"}});
}

void passive_rows(std::vector<Row>& r) {
    const std::string passive = "FullRFC959=0\r\nPassive=1\r\n";
    // For the rows that read the trace; the others leave tracing off.
    const std::string traced = passive + "Trace=1\r\n";
    // Behind NAT the server's connect back never arrives: passive mode lists
    // the tree, active mode ends with the advice to switch (DataNeverOpens).
    r.push_back({"NatPassiveCompletes", passive, [] {
                     return passive_tree([](Script& s, int slot) {
                         s.expect("EPSV").passive_listen(slot).send_epsv(slot);
                     });
                 }, 0, "", {SOME_DIR, SOME_FILE}});
    r.push_back({"NatActiveNeverConnected", "FullRFC959=0\r\nPassive=0\r\nTimeout=2\r\n", [] {
                     Script s = login();
                     // The script accepts PORT and LIST and then does nothing, as a server does
                     // whose connection towards the client is blocked. The two-second timeout has
                     // to end the wait with advice.
                     s.expect_prefix("PORT ").send("200 PORT command successful\r\n").expect("LIST /").hold_open();
                     return s;
                 }, 1, "waiting for the data connection (a firewall or NAT may block active mode (PORT); try Passive=1"});
    // EPSV unknown: PASV for the rest of the run, EPSV asked once; the
    // address PASV names is not where the connection goes.
    r.push_back({"EpsvUnknownPasvNamesAnotherHost", traced, [] {
                     // For slot 0 the refusal of EPSV is played first, for slot 1 only PASV, so a
                     // client that tried EPSV again for /a would not fit the script. The port in
                     // the PASV reply is real; only the address is foreign.
                     return passive_tree([](Script& s, int slot) {
                         // The LIST behind the refused EPSV has no data connection.
                         if (slot == 0)
                             s.expect("EPSV").send("500 EPSV not understood\r\n").expect("LIST /")
                                 .send("503 Bad sequence of commands\r\n");
                         s.expect("PASV").passive_listen(slot).send_pasv("10.1.2.3", slot);
                     });
                 }, 0, "", {SOME_DIR, SOME_FILE}, {}, true, 15000, [](const Outcome& run) {
                     EXPECT_EQ(count_of(run.lines, "EPSV"), 1u);
                     EXPECT_GE(count_of(run.lines, "PASV"), 2u);
                     EXPECT_NE(run.trace.find("EPSV not known (500): PASV from now on"), std::string::npos);
                     // The address in a PASV reply can be a private one behind NAT or point at
                     // some third machine, so the connection must go to the host already spoken
                     // to. The trace has to name both.
                     EXPECT_NE(run.trace.find("PASV names 10.1.2.3: connecting to the control connection's peer "
                                              "127.0.0.1 instead"),
                               std::string::npos)
                         << run.trace;
                 }});
    // Both refused: active mode for the rest of the run, said once.
    r.push_back({"PassiveRefusedActiveUsed", traced, [] {
                     Script s = login();
                     // A LIST still arrives after each refused command and needs an answer of its
                     // own; if the client did not consume the 503 and the 425, later replies would
                     // be matched with the wrong commands.
                     s.expect("EPSV").send("500 Unknown command\r\n").expect("LIST /").send("503 Use PASV first\r\n")
                         .expect("PASV").send("502 Not here\r\n").expect("LIST /").send("425 Use PORT first\r\n");
                     port_list_prelude(s, "/").data_connect().data_send(root_listing()).data_close().send("226 Done\r\n");
                     port_list_prelude(s, "/a").data_connect().data_close().send("226 Done\r\n").wait_client_close();
                     return s;
                 }, 0, "", {SOME_DIR, SOME_FILE}, {}, true, 15000, [](const Outcome& run) {
                     // One EPSV and one PASV for two directories: /a must go straight to PORT.
                     EXPECT_EQ(count_of(run.lines, "EPSV") + count_of(run.lines, "PASV"), 2u);
                     EXPECT_NE(run.trace.find("Passive mode refused (EPSV: 500 Unknown command, PASV: 502 Not here): "
                                              "active mode (PORT) for the rest of the run"),
                               std::string::npos)
                         << run.trace;
                 }});
    r.push_back({"NoModeWorks", passive, [] {
                     Script s = login();
                     // All three ways to a data connection are refused in turn, and the final
                     // message must carry the three replies, since any one of them may be what the
                     // user can act on.
                     s.expect("EPSV").send("500 Unknown command\r\n").expect("LIST /").send("503 Use PASV first\r\n")
                         .expect("PASV").send("425 Cannot open passive\r\n").expect("LIST /")
                         .send("425 Use PORT first\r\n").expect_prefix("PORT ").send("500 No PORT here\r\n").hold_open();
                     return s;
                 }, 1, "no data connection: passive mode was refused (EPSV: 500 Unknown command, PASV: 425 Cannot open "
                       "passive) and PORT was refused: 500 No PORT here"});
    // The port named refuses the connection, or takes it and says nothing.
    r.push_back({"PassivePortRefuses", passive, [] {
                     // Chosen when the script is built, just before the run, so that there is
                     // little time for another process to take the port. Nothing listens on it, so
                     // the connect is refused at once.
                     const uint16_t closed = vtest::free_port();
                     Script s = login();
                     s.expect("EPSV").send("229 Extended Passive Mode (|||" + std::to_string(closed) + "|)\r\n")
                         .expect("LIST /").hold_open();
                     return s;
                 }, 1, "refused (passive mode)"});
    // A port whose listener's queue is full drops the handshake: the connect
    // never completes, and the message names the port and the way out.
    r.push_back({"PassivePortNeverAnswers", passive + "Timeout=2\r\n", [] {
                     // Holds two sockets that must stay open for the whole run, the listener and
                     // the client that fills its queue. The deleter closes them with the last copy
                     // of the pointer; the -1 values keep it from closing a number that was never
                     // opened.
                     auto full = std::shared_ptr<int>(new int[2]{-1, -1}, [](int* fds) {
                         for (int i = 0; i < 2; ++i)
                             if (fds[i] >= 0) close(fds[i]);
                         delete[] fds;
                     });
                     full.get()[0] = socket(AF_INET, SOCK_STREAM, 0);
                     full.get()[1] = socket(AF_INET, SOCK_STREAM, 0);
                     sockaddr_in at{};
                     at.sin_family = AF_INET;
                     at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                     socklen_t length = sizeof at;
                     bind(full.get()[0], reinterpret_cast<sockaddr*>(&at), sizeof at);
                     // With a backlog of 0 and nobody accepting, one waiting connection fills the
                     // queue. Linux then drops further handshakes silently, so the program's
                     // connect hangs instead of being refused.
                     listen(full.get()[0], 0);
                     // The bind was to port 0, so the system picks the port and it has to be read
                     // back before the filling connect can use it.
                     getsockname(full.get()[0], reinterpret_cast<sockaddr*>(&at), &length);
                     connect(full.get()[1], reinterpret_cast<sockaddr*>(&at), sizeof at);
                     const std::string port = std::to_string(ntohs(at.sin_port));
                     Script s = login();
                     // The empty call step exists for its capture: it puts a copy of the pointer
                     // into the script, which keeps both sockets open as long as the script lives.
                     // Without it they would be closed on return and the connect would be refused.
                     s.expect("EPSV").send("229 Extended Passive Mode (|||" + port + "|)\r\n").expect("LIST /")
                         .call([full] {})
                         .hold_open();
                     return s;
                 }, 1, "while waiting for the data connection to 127.0.0.1:", {}, {}, true, 15000, [](const Outcome& run) {
                     EXPECT_NE(run.result.err.find("(passive mode; a firewall may block it: try Passive=0"),
                               std::string::npos)
                         << run.result.err;
                 }});
    r.push_back({"PassivePortSilent", passive + "Timeout=2\r\n", [] {
                     // Here the connection is made and the 150 sent, so the expected message
                     // speaks of waiting for the listing, not for the data connection.
                     Script s = login();
                     s.expect("EPSV").passive_listen().send_epsv().expect("LIST /").data_accept()
                         .send("150 Here it comes\r\n").hold_open();
                     return s;
                 }, 1, "no answer from the server for 2 s while waiting for the listing"});
    // Numbers that name no port, and replies that answer nothing asked: the
    // run ends with the reply.
    struct Garbage {
        const char* name;
        const char* command;
        const char* reply;
        const char* said;
    };
    // A PASV reply gives six numbers of one byte each, the last two being the port as high and low
    // byte: 999 does not fit, and 0,0 is port 0. An EPSV reply gives the port itself, and 65536 is
    // one more than the largest.
    const Garbage garbage[] = {
        {"PasvGarbageNumbers", "PASV", "227 Entering Passive Mode (127,0,0,1,999,1).", "the PASV reply names no address"},
        {"PasvPortZero", "PASV", "227 Entering Passive Mode (127,0,0,1,0,0).", "the PASV reply names no address"},
        {"EpsvPortZero", "EPSV", "229 Entering Extended Passive Mode (|||0|)", "the EPSV reply names no port"},
        {"EpsvPortAbove65535", "EPSV", "229 Entering Extended Passive Mode (|||65536|)", "the EPSV reply names no port"},
        {"EpsvAnswered421", "EPSV", "421 Too many users", "EPSV: 421 Too many users (the server is closing the connection)"},
        {"EpsvAnswered200", "EPSV", "200 Fine", "unexpected reply to EPSV: 200 Fine"},
    };
    for (const Garbage& g : garbage) {
        // The strings are copied into the script function because that runs when the test does,
        // after this loop and its array are gone.
        const std::string command = g.command;
        const std::string reply = g.reply;
        // Retries=0: the run's own end, not a new session's, is the row's point.
        r.push_back({g.name, passive + "Retries=0\r\n", [command, reply] {
                         Script s = login();
                         // The client starts with EPSV, so a row about the PASV reply first has to
                         // have EPSV refused and the LIST behind it answered.
                         if (command == "PASV")
                             s.expect("EPSV").send("502 No EPSV\r\n").expect("LIST /").send("503 Use PASV first\r\n");
                         s.expect(command).send(reply + "\r\n").hold_open();
                         return s;
                     }, 1, g.said});
    }
    // Over IPv6: EPSV in passive mode, EPRT in active mode, and no PASV to
    // fall back on.
    r.push_back({"Ipv6Passive", passive, [] {
                     return passive_tree([](Script& s, int slot) {
                         s.expect("EPSV").passive_listen(slot).send_epsv(slot);
                     });
                 }, 0, "", {SOME_DIR, SOME_FILE}});
    // This has to follow its own push_back directly, since it changes whichever row is last. The
    // default address would make it an ordinary IPv4 row.
    r.back().listen = "::1";
    r.push_back({"Ipv6Active", "FullRFC959=0\r\nPassive=0\r\n", [] {
                     Script s = login();
                     // The 2 in EPRT stands for IPv6, followed by the client's address. Only the
                     // prefix is matched, because the port after it is new for each listing.
                     s.expect_prefix("EPRT |2|::1|").send("200 EPRT command successful\r\n").expect("LIST /")
                         .send("150 Here it comes\r\n").data_connect().data_send(root_listing()).data_close()
                         .send("226 Done\r\n");
                     s.expect_prefix("EPRT |2|::1|").send("200 EPRT command successful\r\n").expect("LIST /a")
                         .send("150 Here it comes\r\n").data_connect().data_close().send("226 Done\r\n")
                         .wait_client_close();
                     return s;
                 }, 0, "", {SOME_DIR, SOME_FILE}});
    r.back().listen = "::1";
    r.push_back({"Ipv6EpsvRefused", passive, [] {
                     Script s = login();
                     // PASV can name only IPv4 addresses, so after a refused EPSV the client goes
                     // straight to EPRT, and the message names that command and not PORT.
                     s.expect("EPSV").send("502 Not here\r\n").expect("LIST /").send("503 Use EPRT first\r\n")
                         .expect_prefix("EPRT |2|::1|").send("500 No\r\n").hold_open();
                     return s;
                 }, 1, "passive mode was refused (EPSV: 502 Not here) and EPRT was refused: 500 No"});
    r.back().listen = "::1";
}

// TLS that goes wrong before anything is listed.
void tls_rows(std::vector<Row>& r) {
    // The rows that use this require TLS, so a failure must end the run before the login; none of
    // them reaches the point where reports are opened.
    const std::string tls = "Tls=1\r\nTlsVerify=0\r\n";
    // 234, then the server goes on in plain text: no handshake can come of it.
    r.push_back({"AuthThenPlainText", tls, [] {
                     return std::move(Script().send("220 Ready\r\n").expect("AUTH TLS").send("234 Proceed\r\n")
                                          .send("220 Still plain text here\r\n").hold_open());
                 }, 1, "the TLS handshake with the server failed", {}, {}, false});
    r.push_back({"TlsHandshakeStalls", tls + "Timeout=2\r\n", [] {
                     // The client has sent its first handshake message and waits. The timeout has
                     // to cover that wait too, not only waits for FTP replies.
                     return std::move(Script().send("220 Ready\r\n").expect("AUTH TLS").send("234 Proceed\r\n").hold_open());
                 }, 1, "no answer from the server for 2 s while waiting for the TLS handshake", {}, {}, false});
    r.push_back({"AuthTlsRefusedWhenRequired", tls, [] {
                     return std::move(Script().send("220 Ready\r\n").expect("AUTH TLS").send("530 Not here\r\n")
                                          .wait_client_close());
                 }, 1, "the server refused AUTH TLS: 530 Not here", {}, {}, false});
    // The default tries TLS and lists in plain FTP where the server has none.
    r.push_back({"AuthTlsRefusedWhenOffered", "FullRFC959=1\r\nTls=3\r\n", [] {
                     Script s;
                     // After the 500 the login goes on over the same plain connection, with no
                     // second greeting, so the client must not connect anew.
                     s.send("220 Ready\r\n").expect("AUTH TLS").send("500 AUTH not understood\r\n")
                         .expect("USER anonymous").send("331 Password\r\n").expect_prefix("PASS ").send("230 In\r\n")
                         .expect("SYST").send("215 UNIX Type: L8\r\n")
                         .stat_listing("/", {file_line("b.txt")}).wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE}});
}

// Collects the rows of the helper groups and then adds its own, grouped by what goes wrong. The
// names must differ across all groups, because they become the names of the tests.
std::vector<Row> rows() {
    std::vector<Row> r;
    passive_rows(r);
    mlsd_rows(r);
    reconnect_rows(r);
    tls_rows(r);
    // With FullRFC959=1 listings come as STAT replies on the control connection; with 0 they come
    // over a data connection. Many faults below are played in both ways, since different code
    // reads the lines.
    const std::string stat = "FullRFC959=1\r\n";
    // Active mode: the script plays PORT; the passive rows say Passive=1.
    const std::string data = "FullRFC959=0\r\nPassive=0\r\n";
    // Appended by rows in which the server goes silent. Setting Timeout here also keeps
    // settings_for() from adding its five seconds.
    const std::string stall = "Timeout=2\r\n";

    // --- the control connection closed at each step
    r.push_back({"ClosedBeforeGreeting", stat, [] { return std::move(Script().close()); }, 1, "closed", {}, {}, false});
    // The greeting is cut before its line end, so it is no reply yet, and the client has to report
    // the close and not try to make sense of "220 Wel".
    r.push_back({"ClosedInGreeting", stat, [] { return std::move(Script().send("220 Wel").close()); }, 1, "closed", {}, {}, false});
    r.push_back({"ClosedAfterUser", stat,
                 [] { return std::move(Script().send("220 Ready\r\n").expect("USER anonymous").close()); }, 1, "closed",
                 {}, {}, false});
    r.push_back({"ClosedAfterPass", stat, [] {
                     return std::move(Script().send("220 Ready\r\n").expect("USER anonymous").send("331 Password\r\n")
                                          .expect_prefix("PASS ").close());
                 }, 1, "closed", {}, {}, false});
    r.push_back({"ClosedAfterSyst", stat, [] {
                     return std::move(Script().send("220 Ready\r\n").expect("USER anonymous").send("331 Password\r\n")
                                          .expect_prefix("PASS ").send("230 In\r\n").expect("SYST").close());
                 }, 1, "closed", {}, {}, false});
    // Retries=0 here: replacing a lost session has rows of its own.
    r.push_back({"ClosedInStatReply", stat + "Retries=0\r\n", [] {
                     Script s = login();
                     // The client gets 200 ms to read the two whole lines before the close. Those
                     // must be in the report although the reply never reached its final line.
                     s.expect("STAT /").send(root_reply_start()).pause(200).close();
                     return s;
                 }, 1, "closed", {SOME_DIR, SOME_FILE}, {"cut-off"}});
    r.push_back({"ResetInStatReply", stat + "Retries=0\r\n", [] {
                     Script s = login();
                     s.expect("STAT /").send(root_reply_start()).pause(300).reset();
                     return s;
                 }, 1, "control connection", {SOME_DIR, SOME_FILE}, {"cut-off"}});
    r.push_back({"DataResetInListing", data, [] {
                     Script s = login();
                     // The third line is cut at 50 bytes, before the year and the name. Only the
                     // data connection is reset; the control connection stays open, and the run is
                     // expected to end with an error instead of a new session.
                     port_list_prelude(s, "/").data_connect().data_send(root_listing() + file_line("cut-off").substr(0, 50))
                         .pause(300).data_reset().hold_open();
                     return s;
                 }, 1, "data connection", {SOME_DIR, SOME_FILE}, {"cut-off"}});

    // --- silence (Timeout=2)
    r.push_back({"NoGreeting", stat + stall, [] { return std::move(Script().hold_open()); }, 1, "no answer", {}, {}, false});
    r.push_back({"NoReplyToPass", stat + stall, [] {
                     return std::move(Script().send("220 Ready\r\n").expect("USER anonymous").send("331 Password\r\n")
                                          .expect_prefix("PASS ").hold_open());
                 }, 1, "no answer", {}, {}, false});
    r.push_back({"StatReplyStalls", stat + stall + "Retries=0\r\n", [] {
                     Script s = login();
                     // With the line end added, the third line is complete and counts as an entry,
                     // under the shortened name "/cut-o". Then the reply's final line never comes.
                     s.expect("STAT /").send(root_reply_start() + "\r\n").hold_open();
                     return s;
                 }, 1, "no answer", {SOME_DIR, SOME_FILE, "/cut-o"}});
    // A server that cannot reach the listening socket says nothing until
    // its own connect gives up: the message says what to try.
    r.push_back({"DataNeverOpens", data + stall, [] {
                     Script s = login();
                     // Unlike NatActiveNeverConnected, this server has already sent its 150, and
                     // the advice must be the same.
                     port_list_prelude(s, "/").hold_open();
                     return s;
                 }, 1, "waiting for the data connection (a firewall or NAT may block active mode (PORT); try Passive=1, or FullRFC959=1"});
    r.push_back({"DataNeverCloses", data + stall, [] {
                     Script s = login();
                     // In stream mode the close of the data connection is what marks the end of a
                     // listing. Without it the client cannot know that it has everything, so the
                     // run ends with an error and keeps the entries.
                     port_list_prelude(s, "/").data_connect().data_send(root_listing()).hold_open();
                     return s;
                 }, 1, "no answer", {SOME_DIR, SOME_FILE}});
    // Silent after the data: a lost session, here not replaced (the
    // reconnect rows replace it).
    r.push_back({"NoReplyAfterData", data + stall + "Retries=0\r\n", [] {
                     Script s = login();
                     // All data arrived and the connection was closed, but the 226 that confirms
                     // the transfer is missing, so the listing does not count as finished.
                     port_list_prelude(s, "/").data_connect().data_send(root_listing()).data_close().hold_open();
                     return s;
                 }, 1, "no answer", {SOME_DIR, SOME_FILE}});
    r.push_back({"CarriageReturnWithoutLineFeed", stat + stall,
                 [] { return std::move(Script().send("220 Ready\r").hold_open()); }, 1, "no answer", {}, {}, false});

    // --- replies that make no sense
    r.push_back({"GarbageGreeting", stat + stall, [] {
                     // A fixed seed, so a failure can be repeated. The client is expected to hang
                     // up part way, which is why the text goes out with send_until_closed().
                     std::mt19937 rng(7);
                     std::string garbage;
                     for (int i = 0; i < 40; ++i) garbage += random_line(rng, 100) + "\n";
                     return std::move(Script().send_until_closed(garbage).hold_open());
                 }, 1, "reply", {}, {}, false});
    r.push_back({"ZeroBytesForever", stat + stall,
                 [] { return std::move(Script().send_until_closed(std::string(300000, '\0')).hold_open()); }, 1,
                 "65536 bytes", {}, {}, false});
    r.push_back({"ZeroBytesAroundGreeting", stat, [] {
                     Script s;
                     // The 5000 zero bytes stay below the limit that ZeroBytesForever runs into,
                     // and the greeting behind them must still be understood.
                     s.send(std::string(5000, '\0') + "220 Ready\r\n")
                         .expect("USER anonymous").send("331 Password\r\n").expect_prefix("PASS ")
                         .send("230 In\r\n").expect("SYST").send("215 UNIX Type: L8\r\n")
                         .stat_listing("/", {file_line("b.txt")}).wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE}});
    r.push_back({"MegabyteLine", stat + stall, [] {
                     // A single line of more than 1,048,576 bytes runs into the limit for one
                     // line, while the two rows after it have short lines and run into the limit
                     // for a whole reply.
                     return std::move(Script().send_until_closed("220 " + std::string(1 << 20, 'x') + "\r\n").hold_open());
                 }, 1, "longer than", {}, {}, false});
    r.push_back({"MultiLineGreetingNeverEnds", stat + stall, [] {
                     // A multi-line reply ends with a line that has the code and a blank. Here
                     // each line has "220-", so the end never comes and only the total size can
                     // stop the reading.
                     return std::move(Script().send_until_closed("220-Welcome\r\n" + repeated("220-and more\r\n", 400000))
                                          .hold_open());
                 }, 1, "65536 bytes", {}, {}, false});
    r.push_back({"MultiLineSystNeverEnds", stat + stall, [] {
                     // The same after the login, with continuation lines that do not repeat the
                     // code.
                     return std::move(Script().send("220 Ready\r\n").expect("USER anonymous").send("331 Password\r\n")
                                          .expect_prefix("PASS ").send("230 In\r\n").expect("SYST")
                                          .send_until_closed("215-Unix\r\n" + repeated(" text\r\n", 400000)).hold_open());
                 }, 1, "65536 bytes", {}, {}, false});
    r.push_back({"ReplyCode000", stat + stall, [] { return std::move(Script().send("000 Hello\r\n").hold_open()); }, 1,
                 "unexpected reply", {}, {}, false});
    r.push_back({"ReplyCode999", stat + stall, [] { return std::move(Script().send("999 Hello\r\n").hold_open()); }, 1,
                 "unexpected reply", {}, {}, false});
    r.push_back({"StatAnswered999", stat + stall, [] {
                     Script s = login();
                     s.expect("STAT /").send("999 What\r\n").hold_open();
                     return s;
                 }, 1, "unexpected reply"});
    r.push_back({"ListAnswered000", data + stall, [] {
                     Script s = login();
                     s.expect_prefix("PORT ").send("200 OK\r\n").expect("LIST /").send("000 What\r\n").hold_open();
                     return s;
                 }, 1, "unexpected reply"});

    // --- listings that make no sense, or are very large
    // Junk lines are no entries, but each might have been one of a layout
    // no reader knows: they are counted, and the directory is reported as
    // not wholly listed.
    const auto junk_counted = [](const Outcome& run) {
        // The two kept files are the only entries, and the record must start with the root's path
        // and a tab. How many lines were unreadable is left open, because random bytes decide it.
        entries_are(2)(run);
        EXPECT_EQ(run.refused.rfind("/\t", 0), 0u) << run.refused;
        EXPECT_NE(run.refused.find(" listing lines no listing format reads\n"), std::string::npos) << run.refused;
    };
    r.push_back({"RandomListingLines", stat, [] {
                     std::mt19937 rng(11);
                     // The junk lies between two good lines: keep2.txt shows that the client goes
                     // on reading after lines it cannot use.
                     std::vector<std::string> lines = {file_line("keep1.txt")};
                     for (int i = 0; i < 300; ++i) lines.push_back(random_line(rng, 300));
                     lines.push_back(file_line("keep2.txt"));
                     Script s = login();
                     s.stat_listing("/", lines).wait_client_close();
                     return s;
                 }, 3, "could not be listed wholly", {"/keep1.txt", "/keep2.txt"}, {}, true, 15000,
                 junk_counted});
    r.push_back({"RandomListingBytesOverData", data, [] {
                     std::mt19937 rng(13);
                     std::string listing = file_line("keep1.txt") + "\r\n";
                     // These lines end in a bare line feed and the good ones in CRLF, so both ends
                     // occur in one listing.
                     for (int i = 0; i < 300; ++i) listing += random_line(rng, 300) + "\n";
                     listing += file_line("keep2.txt") + "\r\n";
                     Script s = login();
                     s.port_listing("/", listing, 700).wait_client_close();
                     return s;
                 }, 3, "could not be listed wholly", {"/keep1.txt", "/keep2.txt"}, {}, true, 15000,
                 junk_counted});
    r.push_back({"HundredThousandEntriesStat", stat, [] { return generated_stat_listing(100000); }, 0, "",
                 {"/f0", "/f99999"}, {}, true, 60000, entries_are(100000)});
    r.push_back({"HundredThousandEntriesData", data, [] { return generated_data_listing(100000); }, 0, "",
                 {"/f0", "/f99999"}, {}, true, 60000, entries_are(100000)});
    r.push_back({"MaxEntriesCapStat", stat + "MaxEntries=1000\r\n", [] {
                     // 1500 entries against a limit of 1000: /f999 is the thousandth and must be
                     // kept, /f1000 is the first too many. The last step is changed to hold the
                     // connection open, so it is the client that has to stop.
                     Script s = generated_stat_listing(1500);
                     s.steps.back().kind = vtest::StepKind::HoldOpen;
                     return s;
                 }, 1, "more than 1000 entries", {"/f0", "/f999"}, {"/f1000\r\n"}, true, 15000, entries_are(1000)});
    r.push_back({"MaxEntriesCapData", data + "MaxEntries=1000\r\n", [] {
                     std::vector<std::string> lines;
                     for (int i = 0; i < 1500; ++i) lines.push_back(file_line("f" + std::to_string(i)));
                     Script s = login();
                     // Built by hand and not with generated_data_listing(), because the client
                     // closes the data connection before everything is sent and the script has to
                     // put up with that.
                     port_list_prelude(s, "/").data_connect().data_send_until_closed(vtest::crlf_lines(lines)).hold_open();
                     return s;
                 }, 1, "more than 1000 entries", {"/f0", "/f999"}, {"/f1000\r\n"}, true, 15000, entries_are(1000)});
    // Exactly MaxEntries entries pass on both paths; "total" and the STAT
    // reply's status lines are no entries.
    for (bool over_data : {false, true}) {
        r.push_back({std::string("MaxEntriesExactly") + (over_data ? "Data" : "Stat"),
                     (over_data ? data : stat) + "MaxEntries=1000\r\n", [over_data] {
                         // 1001 lines but 1000 entries: if "total" were counted, the run would go
                         // over the limit and end with an error.
                         std::vector<std::string> lines = {"total 4000"};
                         for (const std::string& line : numbered_files(1000)) lines.push_back(line);
                         Script s = listing_of(over_data, "/", lines);
                         s.wait_client_close();
                         return s;
                     }, 0, "", {"/f0", "/f999"}, {}, true, 15000, entries_are(1000)});
    }
    // Lines up to 4,094 bytes before the line end are taken on both paths;
    // one byte more ends the run on both, with the same words.
    for (bool over_data : {false, true}) {
        const std::string path = over_data ? "Data" : "Stat";
        r.push_back({"Line4094Bytes" + path, over_data ? data : stat, [over_data] { return long_line_listing(over_data, 4094); },
                     0, "", {"/wide"}});
        r.push_back({"Line4095Bytes" + path, (over_data ? data : stat) + stall, [over_data] {
                         Script s = long_line_listing(over_data, 4095);
                         // The client breaks off on this line, so the script must not wait for the
                         // orderly end that the helper put last.
                         s.steps.back().kind = vtest::StepKind::HoldOpen;
                         return s;
                     }, 1, "a listing line of / is longer than 4094 bytes"});
    }
    r.push_back({"LastDataLineWithoutLineFeed", data, unterminated_data_listing, 0, "", {SOME_DIR, SOME_FILE}});
    // Names up to 1,024 bytes are kept; a longer one leaves a record of its directory.
    for (bool over_data : {false, true}) {
        const std::string kind = over_data ? "Data" : "Stat";
        r.push_back({"Name1024Bytes" + kind, over_data ? data : stat, [over_data] {
                         // The whole line has 55 + 1024 = 1079 bytes, far below the limit for
                         // lines, so only the limit for names is tried.
                         Script s = listing_of(over_data, "/", {file_line(std::string(1024, 'n'))});
                         s.wait_client_close();
                         return s;
                     }, 0, "", {"/" + std::string(1024, 'n')}});
        r.push_back({"Name1025Bytes" + kind, over_data ? data : stat, [over_data] {
                         // The long name is left out and b.txt after it is kept. The walk
                         // finishes, so the code is 3 and not 1, and the message uses the singular
                         // form.
                         Script s = listing_of(over_data, "/", {file_line(std::string(1025, 'n')), file_line("b.txt")});
                         s.wait_client_close();
                         return s;
                     }, 3, "1 directory could not be listed wholly", {SOME_FILE}, {std::string(1025, 'n')}, true, 15000,
                     refused_are({"/\t1 entry with a name longer than 1024 bytes left out"})});
    }
    r.push_back({"ChainTwoThousandDeep", stat, [] {
                     Script s = login();
                     std::string path = "/";
                     // 2001 listings in all: the root and 2000 directories, the deepest of them
                     // empty. The last path is "/d" 2000 times, 4000 bytes, so neither recursion
                     // nor a fixed path buffer may be a limit at that depth.
                     for (int depth = 0; depth < 2000; ++depth) {
                         s.stat_listing(path, {dir_line("d")});
                         path = join(path, "d");
                     }
                     s.stat_listing(path, {}).wait_client_close();
                     return s;
                 }, 0, "", {"/d", "/d/d/d", repeated("/d", 4000)}, {}, true, 30000, entries_are(2000)});
    r.push_back({"Names255Bytes", stat, [] {
                     const std::string dir(255, 'd');
                     Script s = login();
                     s.stat_listing("/", {dir_line(dir), file_line(std::string(255, 'f'))})
                         .stat_listing("/" + dir, {file_line(std::string(255, 'g'))})
                         .wait_client_close();
                     return s;
                 }, 0, "", {"/" + std::string(255, 'd'), "/" + std::string(255, 'f'),
                            "/" + std::string(255, 'd') + "/" + std::string(255, 'g')}});
    r.push_back({"NameOfEveryByteStat", stat, [] {
                     // The directory's name goes back to the server as the argument of STAT, so
                     // each of its bytes must survive the way from the listing into the command as
                     // well as into the report.
                     const std::string name = every_byte_name();
                     Script s = login();
                     s.stat_listing("/", {dir_line(name), file_line(name + "f")})
                         .stat_listing("/" + name, {file_line("inside")})
                         .wait_client_close();
                     return s;
                 }, 0, "", {"/" + every_byte_name(), "/" + every_byte_name() + "f",
                            "/" + every_byte_name() + "/inside"}});
    r.push_back({"NameOfEveryByteOverData", data, [] {
                     const std::string name = every_byte_name();
                     Script s = login();
                     s.port_listing("/", vtest::crlf_lines({dir_line(name), file_line(name + "f")}), 100)
                         .port_listing("/" + name, vtest::crlf_lines({file_line("inside")}))
                         .wait_client_close();
                     return s;
                 }, 0, "", {"/" + every_byte_name(), "/" + every_byte_name() + "f",
                            "/" + every_byte_name() + "/inside"}});

    // --- data connections that should not be there, refusals
    r.push_back({"DataFromForeignAddress", data, [] {
                     Script s = login();
                     port_list_prelude(s, "/")
                         .data_connect(0, "127.0.0.2").data_send_until_closed(file_line("evil.txt") + "\r\n", 0, 0, 0)
                         .pause(200).data_close(0)
                         .data_connect(1).data_send(root_listing(), 0, 0, 1).data_close(1)
                         .send("226 Done\r\n");
                     port_list_prelude(s, "/a").data_connect().data_close().send("226 Done\r\n").wait_client_close();
                     return s;
                 }, 0, "", {SOME_DIR, SOME_FILE}, {"evil"}});
    r.push_back({"SecondDataConnection", data, [] {
                     Script s = login();
                     // The second connection arrives in the middle of the listing. b.txt is sent
                     // on slot 0 after it, so the first connection must stay in use and nothing
                     // from slot 1 may be mixed in.
                     port_list_prelude(s, "/")
                         .data_connect(0).data_send(dir_line("a") + "\r\n")
                         .data_connect(1).data_send_until_closed(file_line("evil.txt") + "\r\n", 0, 0, 1)
                         .pause(200)
                         .data_send(file_line("b.txt") + "\r\n").data_close(0)
                         .send("226 Done\r\n");
                     port_list_prelude(s, "/a").data_connect().data_close().send("226 Done\r\n").wait_client_close();
                     return s;
                 }, 0, "", {SOME_DIR, SOME_FILE}, {"evil"}});
    r.push_back({"ListTransferBrokeOff", data, [] {
                     Script s = login();
                     // The data looks complete; only the 426 says that it is not. The reply
                     // decides about the end of the run, and the entries are kept.
                     port_list_prelude(s, "/").data_connect().data_send(root_listing()).data_close()
                         .send("426 Connection closed; transfer aborted\r\n").hold_open();
                     return s;
                 }, 1, "broke off", {SOME_DIR, SOME_FILE}});
    r.push_back({"PortRefused", data, [] {
                     Script s = login();
                     s.expect_prefix("PORT ").send("500 No PORT here\r\n").hold_open();
                     return s;
                 }, 1, "PORT refused"});
    // Without the start directory nothing was walked.
    r.push_back({"ListRefusedEverywhere", data, [] {
                     Script s = login();
                     // 550 for the start directory ends the run with 1, while the same answer
                     // further down is passed over with 3, as the RefusedBelowRoot rows show.
                     s.expect_prefix("PORT ").send("200 OK\r\n").expect("LIST /").send("550 No\r\n").wait_client_close();
                     return s;
                 }, 1, "the start directory / cannot be listed: 550 No"});
    r.push_back({"StatRefusedEverywhere", stat, [] {
                     Script s = login();
                     s.expect("STAT /").send("550 No\r\n").wait_client_close();
                     return s;
                 }, 1, "the start directory / cannot be listed: 550 No"});
    // A server that lists a missing directory as an empty one is asked once more.
    r.push_back({"EmptyRootThatDoesNotExist", stat, [] {
                     Script s = login();
                     // An empty reply alone is no proof that the directory exists, so the client
                     // asks with CWD. Its 550 then supplies the reason in the message.
                     s.stat_listing("/", {}).expect("CWD /").send("550 Failed to change directory.\r\n").wait_client_close();
                     return s;
                 }, 1, "the start directory / cannot be listed: 550 Failed to change directory."});
    r.push_back({"EmptyRootThatExists", data, [] {
                     Script s = login();
                     // The counterpart: CWD succeeds, so the root really is empty and the run ends
                     // cleanly with no entries.
                     s.port_listing("/", "").expect("CWD /").send("250 OK\r\n").wait_client_close();
                     return s;
                 }, 0, ""});
    // Below the start directory, a refused directory is passed over and recorded.
    for (bool over_data : {false, true}) {
        r.push_back({std::string("RefusedBelowRoot") + (over_data ? "Data" : "Stat"), over_data ? data : stat,
                     [over_data] {
                         Script s = listing_of(over_data, "/", {dir_line("a"), dir_line("c"), file_line("b.txt")});
                         // A tab separates path and reason in the .refused report, so the tab
                         // inside the second reply must be written as \x09 or the record would
                         // seem to have three fields.
                         const char* replies[] = {"550 No\r\n", "450 Busy\tnow\r\n"};
                         int i = 0;
                         for (const char* dir : {"/a", "/c"}) {
                             if (over_data)
                                 s.expect_prefix("PORT ").send("200 OK\r\n").expect(std::string("LIST ") + dir);
                             else
                                 s.expect(std::string("STAT ") + dir);
                             // A refused LIST gets no data connection, so the client must stop
                             // waiting for one and use the same session for the next directory.
                             s.send(replies[i++]);
                         }
                         s.wait_client_close();
                         return s;
                     }, 3, "2 directories could not be listed wholly", {SOME_DIR, "/c", SOME_FILE}, {}, true, 15000,
                     refused_are({"/a\t550 No", "/c\t450 Busy\\x09now"})});
    }
    // Answers that are not about the directory end the run, whatever the path.
    struct Refusal {
        const char* name;
        bool over_data;
        const char* reply;
        const char* said;
    };
    // Retries=0 is set for these rows because an answer such as 421 would otherwise lead to a new
    // session, and the message about the reply itself would not be seen.
    for (const Refusal& no : {
             Refusal{"ListAnswered425", true, "425 Failed to establish connection.", "FullRFC959=1"},
             Refusal{"ListAnswered426", true, "426 Connection closed; transfer aborted.", "426 Connection closed"},
             Refusal{"ListAnswered421", true, "421 Timeout.", "closing the connection"},
             Refusal{"ListAnswered530", true, "530 Please login with USER and PASS.", "no longer accepts the login"},
             Refusal{"StatAnswered502", false, "502 Command not implemented.", "does not implement"},
             Refusal{"StatAnswered421", false, "421 Service not available.", "closing the connection"},
             Refusal{"StatAnswered451", false, "451 Local error.", "failed while processing"},
         }) {
        r.push_back({std::string(no.name) + "BelowRoot", (no.over_data ? data : stat) + "Retries=0\r\n", [no] {
                         // The root succeeds and the answer comes for /a, so these rows also show
                         // that the entries found before it are kept.
                         Script s = listing_of(no.over_data, "/", {dir_line("a"), file_line("b.txt")});
                         if (no.over_data)
                             s.expect_prefix("PORT ").send("200 OK\r\n").expect("LIST /a");
                         else
                             s.expect("STAT /a");
                         s.send(std::string(no.reply) + "\r\n").hold_open();
                         return s;
                     }, 1, no.said, {SOME_DIR, SOME_FILE}});
    }


    // --- a slow server with the timeout off
    r.push_back({"TimeoutOffWaitsOutAPause", stat + "Timeout=0\r\n", [] {
                     Script s = login();
                     // Three seconds of silence with Timeout=0, which must mean no limit and not
                     // an instant timeout. The row's own limit of 20 seconds still catches a hang.
                     s.expect("STAT /").pause(3000).send("213-Status\r\n" + file_line("b.txt") + "\r\n213 End\r\n")
                         .wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE}, {}, true, 20000});

    // --- settings files that hold odd things
    r.push_back({"TraceEverythingInATinyLog", stat + "Trace=-1\r\nTraceLen=1\r\n", [] {
                     Script s = login();
                     s.stat_listing("/", {file_line("b.txt"), file_line("c.txt")}).wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE, "/c.txt"}, {}, true, 15000, [](const Outcome& run) {
                     EXPECT_FALSE(run.trace.empty());
                     // The log may pass its limit of 1000 bytes by at most 4096, the allowance
                     // made here for what is written before the limit takes effect.
                     EXPECT_LE(run.trace.size(), 1000u + 4096u);
                     // Tracing everything must still leave out the password that was sent.
                     EXPECT_EQ(run.trace.find("PASS vantrel"), std::string::npos);
                 }});
    // The values are out of range in both directions, and the last does not fit in 32 bits. None
    // may act as a limit of zero, so the listing has to be complete and the end clean.
    r.push_back({"NegativeAndHugeNumbers", stat + "Timeout=-3\r\nMaxEntries=-1\r\nLevelDeep=-1\r\nTraceLen=99999999999\r\n",
                 [] {
                     Script s = login();
                     s.stat_listing("/", {file_line("b.txt")}).wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE}});
    r.push_back({"BinaryJunkAroundTheKeys",
                 stat + std::string("\x01\xff\xfe junk\r\n=\r\n[General\r\nUser\r\n\x7f=\x80\r\nFindWord=<b>&\"\r\n", 47),
                 [] {
                     Script s = login();
                     s.stat_listing("/", {file_line("b.txt")}).wait_client_close();
                     return s;
                 }, 0, "", {SOME_FILE}, {}, true, 15000, [](const Outcome& run) {
                     EXPECT_EQ(run.html.find("<b>&\""), std::string::npos) << "search word not escaped";
                 }});
    return r;
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits, or registration fails.
INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A Host that would name files outside WorkDir is refused before anything is
// written anywhere.
TEST(FaultSettings, HostThatLeavesWorkDirWritesNothing) {
    // One host for each way out: a path that climbs, the parent directory alone, a slash that
    // would make a subdirectory, and a leading dot. No server is started, as the program must stop
    // before it connects.
    for (const char* host : {"../outside", "..", "sub/127.0.0.1", ".hidden"}) {
        SCOPED_TRACE(host);
        vtest::TempDir root;
        const std::string work = root.file("work");
        fs::create_directory(work);
        ASSERT_TRUE(vtest::write_file(work + "/site.VTR", std::string("[General]\r\nHost=") + host + "\r\nTimeout=2\r\n"));
        vtest::ProcessOptions options;
        options.cwd = work;
        options.timeout_ms = 10000;
        vtest::ProcessResult result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
        // 2 stands for settings that were refused, as opposed to 1 for a run that began and
        // failed.
        EXPECT_EQ(result.exit_code, 2) << result.err;
        // The set is taken from the outer directory, so a file beside "work" would be seen as well
        // as one inside it.
        EXPECT_EQ(files_under(root.path()), (std::set<std::string>{"work", "work/site.VTR"}));
    }
}

}  // namespace
