// The numbers read out of 229 and 227 replies: what real servers send, and
// the malformed and out-of-range replies that must give no port at all.
#include <gtest/gtest.h>

#include <string>

#include "session/passive_reply.h"

namespace {

TEST(PassiveReply, EpsvPort) {
    struct Row {
        const char* line;
        int port;  // -1: no port
    };
    const Row rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering extended passive mode (|||51455|).", 51455},
        {"229 EPSV ok (!!!1!)", 1},
        {"229 (|||65535|)", 65535},
        {"229 Entering Extended Passive Mode (|||0|)", -1},
        {"229 Entering Extended Passive Mode (|||65536|)", -1},
        {"229 Entering Extended Passive Mode (|||99999999999|)", -1},
        {"229 Entering Extended Passive Mode (|||-1|)", -1},
        {"229 Entering Extended Passive Mode (||||)", -1},
        {"229 Entering Extended Passive Mode (|1|::1|6446|)", -1},
        {"229 Entering Extended Passive Mode (|||6446!)", -1},
        {"229 Entering Extended Passive Mode (|||6446|", -1},
        {"229 Entering Extended Passive Mode |||6446|", -1},
        {"229 Entering Extended Passive Mode (", -1},
        {"229 (111)", -1},
    };
    for (const Row& row : rows) {
        uint16_t port = 7;
        const bool ok = parse_epsv_reply(row.line, &port);
        EXPECT_EQ(ok, row.port >= 0) << row.line;
        if (ok) {
            EXPECT_EQ(port, row.port) << row.line;
        }
    }
}

TEST(PassiveReply, PasvAddressAndPort) {
    struct Row {
        const char* line;
        const char* address;  // nullptr: no address
        int port;
    };
    const Row rows[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).", "127.0.0.1", 1025},
        {"227 Entering Passive Mode (10,1,2,3,255,255)", "10.1.2.3", 65535},
        // Without parentheses, as some servers send it.
        {"227 Entering Passive Mode 192,168,0,7,0,21", "192.168.0.7", 21},
        {"227 =127,0,0,1,195,80", "127.0.0.1", 50000},
        {"227 Entering Passive Mode (127,0,0,1,0,0).", nullptr, 0},
        {"227 Entering Passive Mode (127,0,0,256,4,1).", nullptr, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1000).", nullptr, 0},
        {"227 Entering Passive Mode (127,0,0,1,4).", nullptr, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,).", nullptr, 0},
        {"227 Entering Passive Mode (a,b,c,d,e,f).", nullptr, 0},
        {"227 Entering Passive Mode (127;0;0;1;4;1).", nullptr, 0},
        {"227 Entering Passive Mode", nullptr, 0},
        {"227", nullptr, 0},
    };
    for (const Row& row : rows) {
        uint8_t a[4] = {9, 9, 9, 9};
        uint16_t port = 7;
        const bool ok = parse_pasv_reply(row.line, a, &port);
        EXPECT_EQ(ok, row.address != nullptr) << row.line;
        if (!ok) continue;
        const std::string text = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                                 std::to_string(a[3]);
        EXPECT_EQ(text, row.address) << row.line;
        EXPECT_EQ(port, row.port) << row.line;
    }
}

}  // namespace
