// The line queue: slot order across pages, what a stored line keeps, cutting
// on the way out, clearing, and the put/get trace lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "session/line_queue.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

struct QueueTest : ::testing::Test {
    LineQueue* queue = nullptr;
    vtest::TempDir dir;

    void SetUp() override {
        queue = queue_init(static_cast<LineQueue*>(malloc(sizeof(LineQueue))));
        trace_configure(0, "", 0);
    }
    void TearDown() override {
        queue_clear(queue);
        free(queue);
        trace_configure(0, "", 0);
    }
    // Trace lines go to a fresh file in the test's own directory.
    std::string trace_path() const { return dir.file("queue.dbg"); }
    void trace_queue() { trace_configure(TRACE_QUEUE, trace_path().c_str(), 1 << 24); }
    int put(const std::string& line) {
        std::string received = line + "\n";
        return queue_put(queue, received.c_str(), static_cast<uint16_t>(line.size()));
    }
    // The next line, or "<empty>".
    std::string get(uint16_t size = 1024) {
        std::vector<char> dest(size + 1u, '#');
        if (!queue_get(queue, dest.data(), size)) return "<empty>";
        return std::string(dest.data());
    }
    int pages() const {
        int n = 0;
        for (const LineQueue* p = queue; p != nullptr; p = p->next_page) ++n;
        return n;
    }
};

TEST_F(QueueTest, The257thLineOpensASecondPageAtSlotZeroAndAllComeOutInOrder) {
    trace_queue();
    for (int i = 0; i < 257; ++i) ASSERT_EQ(put("line " + std::to_string(i)), 1);
    EXPECT_EQ(pages(), 2);
    ASSERT_NE(queue->next_page, nullptr);
    EXPECT_STREQ(queue->next_page->slots[0], "line 256");
    std::string log = vtest::read_file(trace_path());
    EXPECT_NE(log.find("    put 255: line 255\r\n"), std::string::npos);
    EXPECT_NE(log.find("    put 0: line 256\r\n"), std::string::npos);

    for (int i = 0; i < 257; ++i) ASSERT_EQ(get(), "line " + std::to_string(i));
    EXPECT_EQ(get(), "<empty>");
    log = vtest::read_file(trace_path());
    EXPECT_NE(log.find("    get 0: line 256\r\n"), std::string::npos);
}

TEST_F(QueueTest, StoredLineDropsOnlyTheLineEnd) {
    struct Case {
        std::string received;  // up to, not including, the line feed
        std::string stored;
    };
    const Case cases[] = {
        {"abc\r", "abc"},
        {"abc", "abc"},
        {"\r", ""},
        {"a\rb", "a\rb"},                          // only a final CR ends the line
        {"tab\there", "tab\there"},                  // control bytes stay
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
        {std::string("nul\0after", 9), "nul"},     // a C string ends at NUL
    };
    for (const Case& c : cases) {
        std::string received = c.received + "\nNEXT LINE";
        ASSERT_EQ(queue_put(queue, received.data(), static_cast<uint16_t>(c.received.size())), 1);
        EXPECT_EQ(get(), c.stored) << "received " << c.received;
    }
}

TEST_F(QueueTest, LongLineIsCutToTheBufferAndFreedWhole) {
    std::string line(1100, 'x');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(put(line), 1);
    std::vector<char> dest(1100, '#');
    ASSERT_EQ(queue_get(queue, dest.data(), 1024), 1);
    EXPECT_EQ(std::string(dest.data()), line.substr(0, 1023));
    EXPECT_EQ(dest[1024], '#');  // nothing written past the buffer
    EXPECT_EQ(get(), "<empty>");

    // A short line is copied with its terminator and nothing more.
    ASSERT_EQ(put("ab"), 1);
    std::vector<char> small(8, '#');
    ASSERT_EQ(queue_get(queue, small.data(), 6), 1);
    EXPECT_EQ(std::string(small.data(), 8), std::string("ab\0#####", 8));
}

TEST_F(QueueTest, GetWithoutRoomLeavesTheLineQueued) {
    ASSERT_EQ(put("kept"), 1);
    char dest[2] = {'#', '#'};
    EXPECT_EQ(queue_get(queue, dest, 0), 0);
    EXPECT_EQ(dest[0], '#');
    EXPECT_EQ(get(), "kept");
}

TEST_F(QueueTest, PutAfterPartialDrainTakesTheLowestFreeSlot) {
    put("A");
    put("B");
    EXPECT_EQ(get(), "A");
    put("C");
    EXPECT_STREQ(queue->slots[0], "C");
    EXPECT_EQ(get(), "C");
    EXPECT_EQ(get(), "B");
    EXPECT_EQ(get(), "<empty>");
}

TEST_F(QueueTest, ClearOfThreePagesLeavesOneEmptyPageReusedFromSlotZero) {
    for (int i = 0; i < 600; ++i) ASSERT_EQ(put("l" + std::to_string(i)), 1);
    EXPECT_EQ(pages(), 3);
    for (int i = 0; i < 300; ++i) get();
    queue_clear(queue);
    EXPECT_EQ(pages(), 1);
    for (const char* slot : queue->slots) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(get(), "<empty>");

    trace_queue();
    put("first again");
    EXPECT_STREQ(queue->slots[0], "first again");
    EXPECT_NE(vtest::read_file(trace_path()).find("    put 0: first again\r\n"), std::string::npos);
}

TEST_F(QueueTest, DrainedQueueKeepsItsPagesAndReportsEmpty) {
    for (int i = 0; i < 700; ++i) put("x" + std::to_string(i));
    for (int i = 0; i < 700; ++i) get();
    EXPECT_EQ(pages(), 3);
    char dest[16];
    memset(dest, '#', sizeof dest);
    EXPECT_EQ(queue_get(queue, dest, sizeof dest), 0);
    EXPECT_EQ(dest[0], '#');

    // The kept pages are used again, from the first slot of the first page.
    for (int i = 0; i < 300; ++i) put("y" + std::to_string(i));
    EXPECT_EQ(pages(), 3);
    EXPECT_STREQ(queue->slots[0], "y0");
    EXPECT_STREQ(queue->next_page->slots[43], "y299");
}

// Any mix of puts and gets behaves as the plain rule says: the lowest free
// slot of the chain in, the lowest occupied one out.
TEST_F(QueueTest, MixedPutsAndGetsFollowTheLowestSlotRule) {
    std::mt19937 random(20240601);
    std::vector<std::string> model;  // chain-wide slots, "" = free
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
        bool do_put = random() % 100 < (step % 2000 < 1000 ? 70 : 35);
        if (do_put) {
            std::string line = "n" + std::to_string(next++);
            ASSERT_EQ(put(line), 1);
            size_t i = 0;
            while (i < model.size() && !model[i].empty()) ++i;
            if (i == model.size()) model.push_back(line); else model[i] = line;
        } else {
            size_t i = 0;
            while (i < model.size() && model[i].empty()) ++i;
            std::string expected = i < model.size() ? model[i] : "<empty>";
            if (i < model.size()) model[i].clear();
            ASSERT_EQ(get(), expected) << "step " << step;
        }
    }
    size_t model_pages = (model.size() + QUEUE_PAGE_SLOTS - 1) / QUEUE_PAGE_SLOTS;
    EXPECT_EQ(static_cast<size_t>(pages()), model_pages < 1 ? 1 : model_pages);
}

TEST_F(QueueTest, TraceOfALongLineIsCutToFit) {
    trace_queue();
    std::string line(600, 'q');
    put(line);
    get();
    std::string log = vtest::read_file(trace_path());
    std::string put_line = "    put 0: " + std::string(255 - 7, 'q') + "\r\n";
    std::string get_line = "    get 0: " + std::string(255 - 7, 'q') + "\r\n";
    EXPECT_NE(log.find(put_line), std::string::npos);
    EXPECT_NE(log.find(get_line), std::string::npos);
}

TEST_F(QueueTest, NoTraceWhenTheGateIsClosed) {
    trace_configure(TRACE_GENERAL | TRACE_PROTOCOL, trace_path().c_str(), 1 << 24);
    put("quiet");
    get();
    EXPECT_FALSE(vtest::file_exists(trace_path()));
}

}  // namespace
