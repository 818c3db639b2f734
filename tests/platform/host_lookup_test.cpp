// Host lookups against this machine's resolver: localhost by name and by
// address, a name that cannot exist, and the buffer left alone until delivery.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "platform/host_lookup.h"
#include "platform/loop_fixture.h"
#include "platform/loop_internal.h"

namespace {

// Starts host lookups on the fixture's window and checks how their answers come back. A start call
// returns a handle, or 0 when refused; the answer arrives later as a message carrying that handle
// in wparam and, in lparam, an error in the high 16 bits and a byte count in the low 16. The
// recording window procedure logs what the loop dispatches, and of(msg) picks out the answers. The
// buffer is filled with 0x5A beforehand, so an untouched buffer can be told from one that was
// written, even with zeros.
class LookupTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        msg = pf_register_message("lookup-test");
        memset(buffer, 0x5A, sizeof buffer);
    }
    // Stops at the first answer, so it suits tests with one lookup out; false means run_until's
    // default 5000 ms passed first.
    bool wait_done() {
        return run_until(window, [&] { return !of(msg).empty(); });
    }
    uint32_t msg = 0;
    // Aligned because the tests read these raw bytes through a PfHostEntry pointer.
    alignas(PfHostEntry) unsigned char buffer[sizeof(PfHostEntry) + 64];
};

}  // namespace

TEST_F(LookupTest, ByNameFindsLocalhost) {
    uint32_t handle = pf_lookup_by_name(window, msg, "localhost", buffer, sizeof buffer);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(wait_done());
    SeenMsg done = of(msg)[0];
    EXPECT_EQ(done.wparam, handle);
    EXPECT_EQ((done.lparam >> 16) & 0xFFFF, 0);
    // The count is what was filled in, not the room offered: the buffer is 64 bytes larger than
    // this.
    EXPECT_EQ(done.lparam & 0xFFFF, static_cast<intptr_t>(sizeof(PfHostEntry)));
    const PfHostEntry* entry = reinterpret_cast<const PfHostEntry*>(buffer);
    EXPECT_STREQ(entry->official_name, "localhost");
    ASSERT_GE(entry->count, 1);
    char text[PF_ADDRESS_TEXT_SIZE];
    pf_address_text(&entry->addresses[0], text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
}

TEST_F(LookupTest, ByAddressFindsTheNameOfLoopback) {
    PfAddress address;
    ASSERT_TRUE(pf_address_from_text("127.0.0.1", 0, &address));
    uint32_t handle = pf_lookup_by_address(window, msg, &address, buffer, sizeof buffer);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(of(msg)[0].wparam, handle);
    EXPECT_EQ((of(msg)[0].lparam >> 16) & 0xFFFF, 0);
    const PfHostEntry* entry = reinterpret_cast<const PfHostEntry*>(buffer);
    EXPECT_STREQ(entry->official_name, "localhost");
    ASSERT_EQ(entry->count, 1);
    EXPECT_TRUE(pf_address_same_host(&entry->addresses[0], &address));
}

TEST_F(LookupTest, FailuresCarryAnErrorAndLeaveTheBufferAlone) {
    uint32_t a = pf_lookup_by_name(window, msg, "no-such-host.invalid", buffer, sizeof buffer);
    // TEST-NET-1 has no reverse entry here.
    PfAddress address;
    ASSERT_TRUE(pf_address_from_text("192.0.2.1", 0, &address));
    uint32_t b = pf_lookup_by_address(window, msg, &address, buffer, sizeof buffer);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The answers may come in either order, so this waits for two of them and the loop below
    // checks each. Both lookups share one buffer, so a write by either would show in the final
    // check.
    ASSERT_TRUE(run_until(window, [&] { return of(msg).size() == 2; }, 20000));
    for (const SeenMsg& done : of(msg)) {
        EXPECT_NE((done.lparam >> 16) & 0xFFFF, 0) << "handle " << done.wparam;
        EXPECT_EQ(done.lparam & 0xFFFF, 0);
    }
    for (unsigned char c : buffer) ASSERT_EQ(c, 0x5A);
}

TEST_F(LookupTest, CannotStartWithoutANameOrRoom) {
    PfAddress address;
    ASSERT_TRUE(pf_address_from_text("127.0.0.1", 0, &address));
    PfAddress none{};
    EXPECT_EQ(pf_lookup_by_name(window, msg, "", buffer, sizeof buffer), 0u);
    EXPECT_EQ(pf_lookup_by_name(window, msg, nullptr, buffer, sizeof buffer), 0u);
    // One byte short of a PfHostEntry is refused at the call itself, with handle 0, not through a
    // later message.
    EXPECT_EQ(pf_lookup_by_name(window, msg, "localhost", buffer, sizeof(PfHostEntry) - 1), 0u);
    EXPECT_EQ(pf_lookup_by_address(window, msg, &none, buffer, sizeof buffer), 0u);
    EXPECT_EQ(pf_lookup_by_address(window, msg, &address, buffer, sizeof(PfHostEntry) - 1), 0u);
}

TEST_F(LookupTest, ALookupOutlivedByAResetNeverWritesItsBuffer) {
    ASSERT_NE(pf_lookup_by_name(window, msg, "localhost", buffer, sizeof buffer), 0u);
    pf_loop_reset();
    // The reset also dropped the fixture's window, so the loop needs a new one to run on while a
    // late answer gets 300 ms to show up.
    PfWindow w = pf_create_window("after", recording_proc);
    seen().clear();
    run_for(w, 300);
    EXPECT_TRUE(of(msg).empty());
    for (unsigned char c : buffer) ASSERT_EQ(c, 0x5A);
}

// A session freed while its lookup is out: cancelled while the lookup runs,
// and once its thread is done but before the loop has taken its answer in.
TEST_F(LookupTest, ACancelledLookupNeverWritesItsBufferNorSendsItsMessage) {
    for (bool arrived_first : {false, true}) {
        SCOPED_TRACE(arrived_first ? "cancelled once its thread is done" : "cancelled while it runs");
        memset(buffer, 0x5A, sizeof buffer);
        seen().clear();
        PfAddress loopback{};
        ASSERT_TRUE(pf_address_from_text("127.0.0.1", 0, &loopback));
        const uint32_t handle = pf_lookup_by_address(window, msg, &loopback, buffer, sizeof buffer);
        ASSERT_NE(handle, 0u);
        if (arrived_first) {
            // Long enough for the worker to be done; the loop has not taken its message in.
            usleep(300 * 1000);
        }
        // In the second round the worker's answer is already waiting at this point, because usleep
        // blocks this thread without dispatching; the cancel must discard it before run_for turns
        // the loop.
        pf_lookup_cancel(handle);
        run_for(window, 300);
        EXPECT_TRUE(of(msg).empty());
        for (unsigned char c : buffer) ASSERT_EQ(c, 0x5A);
        // A cancelled lookup must leave the in-flight count too, in both rounds.
        EXPECT_EQ(pf_lookups_in_flight(), 0);
    }
}
