#include "session_log.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zterm {
namespace {

class SessionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zterm_log.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

TEST_F(SessionLogTest, TheFileIsMadeAtItsFirstLineAndAppendedTo) {
    const std::string path = Path("log/channel-1.log");
    {
        SessionLog unused;
        std::string error;
        ASSERT_TRUE(unused.Open(path, &error)) << error;
        EXPECT_TRUE(unused.IsOpen());
    }
    // A channel that never had a line leaves no empty file behind.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    const int64_t t = 1798000000;
    const std::string stamp = FormatLogTime(t);
    {
        SessionLog log;
        std::string error;
        ASSERT_TRUE(log.Open(path, &error)) << error;
        // A line that arrives in two pieces stays one line; another kind
        // of text begins its own.
        log.Write(U"=> ", LineKind::Received, t);
        log.Write(U"more\n", LineKind::Received, t);
        log.Write(U"typed\n", LineKind::Own, t);
        log.WriteLine(U"(1) CONNECTED to QQ2BBB", LineKind::Status, t);
    }
    {
        SessionLog log;
        std::string error;
        ASSERT_TRUE(log.Open(path, &error)) << error;
        log.Write(U"\u00e4 again\n", LineKind::Received, t);
    }
    EXPECT_EQ(Read(path), stamp + " < => more\n" + stamp + " > typed\n" + stamp + " * (1) CONNECTED to QQ2BBB\n" +
                              stamp + " < \u00e4 again\n");
}

TEST_F(SessionLogTest, ADirectoryThatCannotBeMadeIsSaidAtOnce) {
    std::ofstream(Path("plain")) << "a file, not a directory";
    SessionLog log;
    std::string error;
    EXPECT_FALSE(log.Open(Path("plain/channel-1.log"), &error));
    EXPECT_NE(error.find("plain"), std::string::npos) << error;
    EXPECT_FALSE(log.IsOpen());
}

}  // namespace
}  // namespace zterm
