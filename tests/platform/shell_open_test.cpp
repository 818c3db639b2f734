// Opening a document: the opener gets the path as one argument (no shell),
// runs in the given directory with its output discarded, and leaves no zombie.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/shell_open.h"

namespace {

class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantrel-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        old_path = getenv("PATH") ? getenv("PATH") : "";
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir, old_path;
};

}  // namespace

TEST_F(ShellOpenTest, OpenerGetsThePathVerbatimInTheDirectory) {
    std::string bin = dir + "/bin", work = dir + "/work", report = dir + "/report";
    mkdir(bin.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    {
        std::ofstream s(bin + "/xdg-open");
        s << "#!/bin/sh\n"
          << "out=$(readlink /proc/$$/fd/1)\n"
          << "{ pwd; echo \"$#\"; printf '%s\\n' \"$1\"; echo \"$out\"; } > '" << report << ".tmp'\n"
          << "echo noise; echo noise >&2\n"
          << "mv '" << report << ".tmp' '" << report << "'\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0700);
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);

    const char* doc = "/tmp/a b;echo $HOME`x`.htm";
    ASSERT_TRUE(pf_open_document(doc, work.c_str()));
    std::string got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
        std::ifstream in(report);
        std::stringstream ss;
        ss << in.rdbuf();
        got = ss.str();
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, work + "\n1\n" + doc + "\n/dev/null\n");
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // nothing of ours left to reap
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ShellOpenTest, MissingOpenerIsReported) {
    setenv("PATH", dir.c_str(), 1);
    EXPECT_FALSE(pf_open_document("/tmp/x.htm", dir.c_str()));
    EXPECT_FALSE(pf_open_document("", dir.c_str()));
}
