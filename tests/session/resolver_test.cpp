// Host resolution: the port cut from "host:port", lookups by address and by
// name through the loop, and what a failed lookup of either kind leads to.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include "core/run_outcome.h"
#include "platform/host_lookup.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/resolver.h"
#include "settings/settings.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

constexpr uintptr_t DEADLINE_TIMER = 0xD1E;

struct ResolverRig {
    CfResolver resolver{};
    RunFailure failure{};
    PfWindow window = 0;
    uint32_t resolver_message = 0;
    uint32_t session_message = 0;
    int result = -1;  // of resolver_event
    bool resolved = false;
    bool deadline = false;
};

ResolverRig* Rig = nullptr;

intptr_t resolver_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    ResolverRig* rig = Rig;
    if (rig != nullptr && message == rig->resolver_message) {
        rig->result = resolver_event(&rig->resolver, wparam, lparam);
        return rig->result;
    }
    if (rig != nullptr && message == rig->session_message && wparam == EV_RESOLVED) {
        rig->resolved = true;
        return 1;
    }
    if (rig != nullptr && message == PF_WM_TIMER && wparam == DEADLINE_TIMER) {
        rig->deadline = true;
        return 1;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

class Resolver : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        trace_configure(0, "", 0);
        Rig = &rig;
        rig.resolver.failure = &rig.failure;
        rig.window = pf_create_window("Vantrel", resolver_proc);
        rig.resolver_message = pf_register_message("resolver-test-lookup");
        rig.session_message = pf_register_message("resolver-test-session");
    }
    void TearDown() override {
        Rig = nullptr;
        pf_loop_reset();
    }
    int start(char* host) {
        return resolver_start(&rig.resolver, rig.window, rig.resolver_message, rig.session_message, host);
    }
    void run_until_resolved() {
        pf_start_timer(rig.window, DEADLINE_TIMER, 5000);
        PfMsg msg;
        while (!rig.resolved && !rig.deadline && rig.result != 0 && pf_get_message(&msg) == 1) pf_dispatch_message(&msg);
        pf_stop_timer(rig.window, DEADLINE_TIMER);
    }
    std::string address_text() const {
        char text[PF_ADDRESS_TEXT_SIZE];
        pf_address_text(&rig.resolver.address, text, sizeof text);
        return text;
    }
    ResolverRig rig;
};

// The host text itself is left as it is: the reports and the trace file are
// named after it later.
TEST_F(Resolver, PortIsCutFromTheHostText) {
    struct Row {
        const char* text;
        const char* address;
        int family;
        uint16_t port;
    };
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1", AF_INET, 21},
        {"127.0.0.1:2121", "127.0.0.1", AF_INET, 2121},
        {"127.0.0.1:65535", "127.0.0.1", AF_INET, 65535},
        {"127.0.0.1:1", "127.0.0.1", AF_INET, 1},
        {"[::1]", "::1", AF_INET6, 21},
        {"[::1]:2121", "::1", AF_INET6, 2121},
        {"[2001:DB8:0::7]:990", "2001:db8::7", AF_INET6, 990},
    };
    for (const Row& row : rows) {
        char host[64];
        snprintf(host, sizeof host, "%s", row.text);
        ASSERT_EQ(start(host), 1) << row.text;
        EXPECT_STREQ(host, row.text);
        EXPECT_STREQ(rig.resolver.host_address, row.address) << row.text;
        EXPECT_EQ(address_text(), row.address) << row.text;
        EXPECT_EQ(pf_address_port(&rig.resolver.address), row.port) << row.text;
        EXPECT_EQ(pf_address_family(&rig.resolver.address), row.family) << row.text;
        EXPECT_EQ(rig.resolver.lookup_handle, 0u);
        EXPECT_EQ(rig.resolver.address_count, 1);
    }
}

// A port that is cut or wrapped would reach some other server, without a
// host there is none to fall back on, and a lookup of the placeholder would
// leave the machine: no lookup starts.
TEST_F(Resolver, UnusableHostTextIsRefused) {
    struct Row {
        const char* text;  // nullptr: no host text at all
        const char* failure;
    };
    const Row rows[] = {
        {nullptr, "no host to connect to"},
        {"", "no host to connect to"},
        {"127.0.0.1:", "the port in host 127.0.0.1: is not a number from 1 to 65535"},
        {"127.0.0.1:abc", "the port in host 127.0.0.1:abc is not a number from 1 to 65535"},
        {"127.0.0.1:70000", "the port in host 127.0.0.1:70000 is not a number from 1 to 65535"},
        {"127.0.0.1:99x", "the port in host 127.0.0.1:99x is not a number from 1 to 65535"},
        {"127.0.0.1:0", "the port in host 127.0.0.1:0 is not a number from 1 to 65535"},
        {"[::1", "host [::1 is not an IPv6 address in brackets with an optional port"},
        {"[::1]2121", "host [::1]2121 is not an IPv6 address in brackets with an optional port"},
        {"[localhost]:21", "host [localhost]:21 is not an IPv6 address in brackets with an optional port"},
        {"[::1]:0", "host [::1]:0 is not an IPv6 address in brackets with an optional port"},
        // With a port refused anyway, a broken guard still starts no lookup
        // that would leave the machine.
        {"ftp.example.org:0", "host ftp.example.org:0 is only a placeholder"},
        {"FTP.Example.Org.:x", "host FTP.Example.Org.:x is only a placeholder"},
    };
    for (const Row& row : rows) {
        run_failure_clear(&rig.failure);
        char host[64] = {};
        if (row.text != nullptr) snprintf(host, sizeof host, "%s", row.text);
        EXPECT_EQ(start(row.text != nullptr ? host : nullptr), 0) << (row.text ? row.text : "nullptr");
        EXPECT_STREQ(run_failure_text(&rig.failure), row.failure);
        EXPECT_EQ(rig.resolver.lookup_handle, 0u);
        if (row.text != nullptr) {
            EXPECT_STREQ(host, row.text);
        }
    }
}

TEST_F(Resolver, AddressIsLookedUpForItsName) {
    char host[] = "127.0.0.1:2121";
    ASSERT_EQ(start(host), 1);
    run_until_resolved();
    ASSERT_TRUE(rig.resolved);
    EXPECT_EQ(address_text(), "127.0.0.1");
    EXPECT_EQ(pf_address_port(&rig.resolver.address), 2121);
    EXPECT_STREQ(rig.resolver.host_address, "127.0.0.1");
    std::string title = pf_window_title(rig.window);
    EXPECT_EQ(title, std::string("Connecting ") + rig.resolver.host_name + "(127.0.0.1)");
}

TEST_F(Resolver, NameIsLookedUpForItsAddress) {
    char host[] = "localhost";
    ASSERT_EQ(start(host), 1);
    EXPECT_NE(rig.resolver.lookup_handle, 0u);
    run_until_resolved();
    ASSERT_TRUE(rig.resolved) << run_failure_text(&rig.failure);
    EXPECT_EQ(address_text(), "127.0.0.1");
    EXPECT_EQ(pf_address_port(&rig.resolver.address), 21);
    EXPECT_STREQ(rig.resolver.host_name, "localhost");
    EXPECT_STREQ(rig.resolver.host_address, "127.0.0.1");
    EXPECT_STREQ(pf_window_title(rig.window), "Connecting localhost(127.0.0.1)");
}

// Completions fed directly, so that no lookup leaves this machine.
TEST_F(Resolver, FailedLookups) {
    vtest::TempDir dir;
    const std::string trace = dir.file("r.DBG");
    trace_configure(TRACE_GENERAL, trace.c_str(), 1000000);

    // By name: the run ends.
    char name[] = "127.0.0.1";
    ASSERT_EQ(start(name), 1);
    snprintf(rig.resolver.host_name, sizeof rig.resolver.host_name, "%s", "nosuch.invalid");
    rig.resolver.lookup_handle = 77;
    EXPECT_EQ(resolver_event(&rig.resolver, 77, static_cast<intptr_t>(PF_LOOKUP_NOT_FOUND << 16)), 0);
    EXPECT_STREQ(run_failure_text(&rig.failure), "cannot resolve host nosuch.invalid");
    EXPECT_NE(vtest::read_file(trace).find("    Cant see internet address for nosuch.invalid. Err: 11001\r\n"),
              std::string::npos);

    // By address, failed or never started: the connection goes to the
    // address as given.
    for (uintptr_t handle : {uintptr_t{5}, uintptr_t{0}}) {
        char address[] = "127.0.0.1:2121";
        ASSERT_EQ(start(address), 1);
        EXPECT_EQ(resolver_event(&rig.resolver, handle, static_cast<intptr_t>(handle ? PF_LOOKUP_FAILED << 16 : 0)), 1);
        EXPECT_STREQ(rig.resolver.host_name, "127.0.0.1");
        EXPECT_STREQ(pf_window_title(rig.window), "Connecting 127.0.0.1(127.0.0.1)");
        EXPECT_EQ(address_text(), "127.0.0.1");
    }
    trace_configure(0, "", 0);
    EXPECT_NE(vtest::read_file(trace).find("    Try to connect with: 127.0.0.1 (127.0.0.1)\r\n"), std::string::npos);
}

}  // namespace
