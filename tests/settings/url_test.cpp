// A crawl's URL taken apart: login, host and port as Host takes them, the
// decoded path, and what is refused before anything is sent.
#include <string>

#include <gtest/gtest.h>

#include "settings/url.h"

namespace {

TEST(Url, PartsOfAUrl) {
    const struct {
        const char* url;
        const char* host;
        const char* path;
        const char* user;  // nullptr: none written
        const char* password;
        bool implicit_tls;
    } cases[] = {
        {"ftp://ftp.test.org", "ftp.test.org", "/", nullptr, nullptr, false},
        {"ftp://ftp.test.org/", "ftp.test.org", "/", nullptr, nullptr, false},
        {"FTP://ftp.test.org:2121/pub/linux/", "ftp.test.org:2121", "/pub/linux", nullptr, nullptr, false},
        {"ftp://[::1]:2121/pub", "[::1]:2121", "/pub", nullptr, nullptr, false},
        {"ftp://[::1]", "[::1]", "/", nullptr, nullptr, false},
        // RFC 3986 allows an empty port: the default one.
        {"ftp://h.test:/x", "h.test", "/x", nullptr, nullptr, false},
        {"ftp://alice@h.test/", "h.test", "/", "alice", nullptr, false},
        {"ftp://alice:@h.test/", "h.test", "/", "alice", "", false},
        {"ftp://alice:s3cret@127.0.0.1:21/", "127.0.0.1:21", "/", "alice", "s3cret", false},
        // Percent-decoded in the login and the path, in either case of hex.
        {"ftp://a%40b:p%3aw%2Fd%25@h.test/my%20dir/caf%C3%A9", "h.test", "/my dir/caf\xc3\xa9", "a@b", "p:w/d%",
         false},
        // The last "@" ends the login, so a bare "@" in a password still works.
        {"ftp://alice:p@ss@h.test/", "h.test", "/", "alice", "p@ss", false},
        {"ftps://h.test/pub", "h.test", "/pub", nullptr, nullptr, true},
        {"ftp://h.test/a+b;c", "h.test", "/a+b;c", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        FtpUrl url;
        std::string why;
        ASSERT_TRUE(url_parse(c.url, &url, &why)) << c.url << ": " << why;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
        EXPECT_EQ(url.has_user, c.user != nullptr) << c.url;
        EXPECT_EQ(url.user, c.user != nullptr ? c.user : "") << c.url;
        EXPECT_EQ(url.has_password, c.password != nullptr) << c.url;
        EXPECT_EQ(url.password, c.password != nullptr ? c.password : "") << c.url;
        EXPECT_EQ(url.implicit_tls, c.implicit_tls) << c.url;
    }
}

TEST(Url, RefusedUrls) {
    const struct {
        const char* url;
        const char* why;
    } cases[] = {
        {"http://h.test/", "only ftp:// and ftps:// URLs can be crawled, not http://"},
        {"sftp://alice:s3cret@h.test/", "only ftp:// and ftps:// URLs can be crawled, not sftp://"},
        {"ftp:///pub", "the URL names no server"},
        {"ftp://alice:s3cret@/pub", "the URL names no server"},
        {"ftp://[]:21/", "the URL names no server"},
        {"ftp://h.test:0/", "the URL's port must be a number from 1 to 65535, not \"0\""},
        {"ftp://h.test:65536/", "the URL's port must be a number from 1 to 65535, not \"65536\""},
        {"ftp://h.test:21x/", "the URL's port must be a number from 1 to 65535, not \"21x\""},
        {"ftp://[::1]:-1/", "the URL's port must be a number from 1 to 65535, not \"-1\""},
        {"ftp://::1/", "write an IPv6 address in brackets, as in ftp://[::1]:2121/"},
        {"ftp://[::1/", "the URL's IPv6 address has no closing \"]\""},
        {"ftp://[::1]x/", "the URL's host has \"x\" after its \"]\""},
        {"ftp://h.test/50%", "the URL's path holds a \"%\" that is not followed by two hex digits (write \"%\" itself "
                             "as %25)"},
        {"ftp://h.test/%g0", "the URL's path holds a \"%\" that is not followed by two hex digits (write \"%\" itself "
                             "as %25)"},
        // Decoded, these would end the command the part goes into.
        {"ftp://h.test/a%0D%0ADELE%20x", "the URL's path holds a line break or a zero byte"},
        {"ftp://h.test/a%00b", "the URL's path holds a line break or a zero byte"},
        {"ftp://h.test/a\nb", "the URL's path holds a line break or a zero byte"},
        {"ftp://al%0Aice@h.test/", "the URL's user holds a line break or a zero byte"},
        {"ftp://alice:s3cret%0D@h.test/", "the URL's password holds a line break or a zero byte"},
        {"ftp://alice:s3cret%zz@h.test/", "the URL's password holds a \"%\" that is not followed by two hex digits "
                                          "(write \"%\" itself as %25)"},
    };
    for (const auto& c : cases) {
        FtpUrl url;
        std::string why;
        EXPECT_FALSE(url_parse(c.url, &url, &why)) << c.url;
        EXPECT_EQ(why, c.why) << c.url;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << c.url;
    }
}

TEST(Url, WhatCountsAsAUrl) {
    for (const char* text : {"ftp://h", "FTP://h", "http://h", "svn+ssh://h", "a.b-c://"}) {
        EXPECT_TRUE(url_is_url(text)) << text;
    }
    // A settings file's name, even one that looks a little like a URL.
    for (const char* text : {"site.VTR", "ftp:/h", "ftp:h", "://h", "1ftp://h", "./ftp://h", "my site://x", ""}) {
        EXPECT_FALSE(url_is_url(text)) << text;
    }
}

}  // namespace
