// Inputs the fuzz targets (fuzz/) found to break the code that reads outside
// input, each fed the way its target feeds it, so a fault once found stays fixed.
#include <gtest/gtest.h>
#include <string>
#include "platform/ini_file.h"
#include "support/test_util.h"

namespace {

std::string read_key(const std::string& path, const char* key) {
    char value[256];
    pf_ini_get_string("General", key, "<missing>", value, sizeof value, path.c_str());
    return value;
}

// A settings file whose last line ends in a carriage return alone (an editor
// that writes old Mac line ends, or a file cut after the CR of a CR LF). A key
// added at the end used to be glued onto that line: the write reported success,
// the new key could not be read back, and the last line's value took in the
// carriage return and the new key's text.
TEST(FuzzRegressions, KeyAddedAfterLastLineEndingInLoneCarriageReturn) {
    struct Case {
        const char* file;
        const char* last_key;  // the key on the last line, nullptr for none
        const char* last_value;
    };
    const Case cases[] = {
        {"[General]\r", nullptr, nullptr},
        {"[General]\r\nHost=x\tft\r", "Host", "x\tft"},
        {"[ General ]\r\nHost=\r", "Host", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
        vtest::TempDir dir;
        ASSERT_TRUE(dir.ok());
        std::string path = dir.file("site.VTR");
        ASSERT_TRUE(vtest::write_file(path, c.file));
        ASSERT_NE(pf_ini_write_string("General", "User", "me", path.c_str()), 0);
        EXPECT_EQ(read_key(path, "User"), "me");
        if (c.last_key != nullptr) {
            EXPECT_EQ(read_key(path, c.last_key), c.last_value);
        }
    }
}

}  // namespace
