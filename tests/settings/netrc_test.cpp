// The netrc's entries as the common FTP clients read them, and the netrc and
// the password file refused when others may read them.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "settings/netrc.h"
#include "support/test_util.h"

namespace {

// Checks the readers of stored logins: netrc text searched for a host and login, the same search
// on a file with its permissions weighed in, the path where the netrc is looked for, and the
// password file. The text cases need no file; the file cases write one in a temporary directory
// and set its mode before each read. Refusals are compared down to the message, which names the
// path and the reason. The path test changes variables of the whole process and puts them back
// before it ends.
TEST(Netrc, EntryForAHost) {
    // Shared by the first three cases, which differ only in the host asked for. The account token
    // after pw2 is one the reader must step over, and the default entry stands last, behind the
    // named machines.
    const std::string two_machines =
        "machine one.test login first password pw1\n"
        "machine two.test login second password pw2 account acct\n"
        "default login anyone password pw3\n";
    const struct {
        const char* name;
        std::string text;
        const char* host;
        const char* login;  // the login asked for, "" for any
        bool found;
        const char* got_login;  // nullptr: none in the entry
        const char* got_password;
    } cases[] = {
        {"the machine's own entry", two_machines, "two.test", "", true, "second", "pw2"},
        {"a host name in another case", two_machines, "ONE.test", "", true, "first", "pw1"},
        {"default for any other host", two_machines, "three.test", "", true, "anyone", "pw3"},
        {"no default, no entry", "machine one.test login a password b\n", "two.test", "", false, nullptr, nullptr},
        {"all on one line", "machine a.test login u password p machine b.test login v password q", "b.test", "",
         true, "v", "q"},
        {"the first entry of a host counts", "machine a.test login u password p\nmachine a.test login v password q\n",
         "a.test", "", true, "u", "p"},
        // Asked for a user's password, the entry of that login.
        {"a given user's entry", "machine a.test login u password p\nmachine a.test login v password q\n", "a.test",
         "v", true, "v", "q"},
        {"a given user without an entry", "machine a.test login u password p\n", "a.test", "w", false, nullptr,
         nullptr},
        {"a login without a password", "machine a.test login u\n", "a.test", "", true, "u", nullptr},
        {"quoted tokens", "machine a.test login \"my user\" password \"p w\\\"d\\\\\"\n", "a.test", "", true,
         "my user", "p w\"d\\"},
        {"a comment line", "# machine a.test login wrong password wrong\nmachine a.test login u password #p\n",
         "a.test", "", true, "u", "#p"},
        // A macro's lines are no tokens, up to the empty line that ends it.
        {"macdef skipped", "macdef init\nmachine a.test login wrong password wrong\n\nmachine a.test login u password p\n",
         "a.test", "", true, "u", "p"},
        {"macdef ends its entry", "machine a.test login u password p\nmacdef m\ncd /\n\n", "a.test", "", true, "u",
         "p"},
        {"CR LF lines", "machine a.test\r\n\tlogin u\r\n\tpassword p\r\n", "a.test", "", true, "u", "p"},
        {"an IPv6 address", "machine ::1 login u password p\n", "::1", "", true, "u", "p"},
        {"a value cut off at the end", "machine a.test login", "a.test", "", true, nullptr, nullptr},
        {"empty", "", "a.test", "", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        NetrcLogin entry = netrc_find(c.text, c.host, c.login);
        EXPECT_EQ(entry.found, c.found) << c.name;
        EXPECT_EQ(entry.has_login, c.got_login != nullptr) << c.name;
        // A missing value must also leave the string empty. The conditional keeps nullptr out of
        // the comparison, where it would be read as a C string.
        EXPECT_EQ(entry.login, c.got_login != nullptr ? c.got_login : "") << c.name;
        EXPECT_EQ(entry.has_password, c.got_password != nullptr) << c.name;
        EXPECT_EQ(entry.password, c.got_password != nullptr ? c.got_password : "") << c.name;
    }
}

// Only a netrc that has something for the host stops a run when others may
// read it; a missing one is no netrc.
TEST(Netrc, FileOthersMayReadIsRefusedWhenItHasTheHost) {
    vtest::TempDir dir;
    const std::string path = dir.file("netrc");
    ASSERT_TRUE(vtest::write_file(path, "machine a.test login u password s3cret\n"));
    const struct {
        mode_t mode;
        const char* host;
        NetrcResult result;
    } cases[] = {
        {0600, "a.test", NETRC_FOUND},
        {0400, "a.test", NETRC_FOUND},
        {0640, "a.test", NETRC_REFUSED},
        {0604, "a.test", NETRC_REFUSED},
        {0644, "b.test", NETRC_NONE},
    };
    for (const auto& c : cases) {
        // chmod sets the bits exactly as given, whereas a mode passed when creating a file would
        // be cut by the umask.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        NetrcLogin entry;
        std::string why;
        EXPECT_EQ(netrc_lookup(path, c.host, "", &entry, &why), c.result) << std::oct << c.mode;
        EXPECT_EQ(entry.found, c.result == NETRC_FOUND);
        if (c.result == NETRC_REFUSED) {
            char mode[8];
            // The message shows the mode as four octal digits with the leading zero, so mode 0640
            // reads "0640".
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
            EXPECT_EQ(why, path + " may be read by others (mode " + mode + "): make it yours alone (chmod 600)");
        }
        // Checked for each result: the password stays out of the message even where the file was
        // read and then refused.
        EXPECT_EQ(why.find("s3cret"), std::string::npos);
    }
    NetrcLogin entry;
    std::string why;
    EXPECT_EQ(netrc_lookup(dir.file("absent"), "a.test", "", &entry, &why), NETRC_NONE);
    // A directory cannot be read as a netrc and is refused with the system's reason, unlike the
    // absent file above, which counts as having none.
    EXPECT_EQ(netrc_lookup(dir.path(), "a.test", "", &entry, &why), NETRC_REFUSED);
    EXPECT_EQ(why, dir.path() + ": Is a directory");
    // The way to say "no netrc" to every client.
    EXPECT_EQ(netrc_lookup("/dev/null", "a.test", "", &entry, &why), NETRC_NONE);
}

TEST(Netrc, PathFromTheEnvironment) {
    const char* netrc = getenv("NETRC");
    const char* home = getenv("HOME");
    // Copied before the first setenv, since that may overwrite or free the text getenv points to.
    // The pointers themselves are later only compared with nullptr.
    const std::string saved_netrc = netrc != nullptr ? netrc : "";
    const std::string saved_home = home != nullptr ? home : "";
    setenv("HOME", "/home/u", 1);
    setenv("NETRC", "/etc/other-netrc", 1);
    EXPECT_EQ(netrc_path(), "/etc/other-netrc");
    setenv("NETRC", "", 1);
    EXPECT_EQ(netrc_path(), "/home/u/.netrc");
    unsetenv("NETRC");
    // A slash at the end of HOME is not doubled: /home/u/ and /home/u give the same path.
    setenv("HOME", "/home/u/", 1);
    EXPECT_EQ(netrc_path(), "/home/u/.netrc");
    // NETRC is already unset at this point, so it needs restoring only if it was there before;
    // HOME still holds the test's value and has to be removed otherwise.
    if (netrc != nullptr) setenv("NETRC", saved_netrc.c_str(), 1);
    if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
}

TEST(PasswordFile, FirstLineOfAPrivateFile) {
    vtest::TempDir dir;
    // A refused case expects the whole message; an accepted one expects the first line without its
    // line ending, LF or CR LF, and with its blanks kept.
    const struct {
        const char* text;
        mode_t mode;
        const char* password;  // nullptr: refused
        const char* why;       // @ for the path
    } cases[] = {
        {"s3cret\n", 0600, "s3cret", ""},
        {"s3cret", 0400, "s3cret", ""},
        {"s3cret\r\nsecond line\n", 0600, "s3cret", ""},
        {" with blanks \n", 0600, " with blanks ", ""},
        {"s3cret\n", 0640, nullptr, "@ may be read by others (mode 0640): make it yours alone (chmod 600)"},
        {"\nsecond line\n", 0600, nullptr, "@: the first line, the password, is empty"},
        {"", 0600, nullptr, "@: the first line, the password, is empty"},
    };
    const std::string path = dir.file("pw");
    for (const auto& c : cases) {
        ASSERT_TRUE(vtest::write_file(path, c.text));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::string password;
        std::string why;
        EXPECT_EQ(password_file_read(path, &password, &why), c.password != nullptr) << c.text;
        if (c.password != nullptr) {
            EXPECT_EQ(password, c.password);
        } else {
            std::string expected = c.why;
            // Each refused case has an @ in its message. One without would make replace throw,
            // since find would give npos as the position.
            expected.replace(expected.find('@'), 1, path);
            EXPECT_EQ(why, expected);
        }
    }
    std::string password;
    std::string why;
    // Unlike a missing netrc, a missing password file is a failure, told with the system's reason.
    EXPECT_FALSE(password_file_read(dir.file("absent"), &password, &why));
    EXPECT_EQ(why, dir.file("absent") + ": No such file or directory");
}

}  // namespace
