// A record file never loses what is in it: an existing file is refused unless asked to go on in
// it or overwrite it, nothing is made before open(), and a row goes in whole or not at all.
#include "host/store/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace host {
namespace {

namespace fs = std::filesystem;

class RecordFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/record_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = (folder / "run.csv").string();
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_file(const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
    std::string path;
};

TEST_F(RecordFileTest, ANewFileIsMadeOnlyWhenOpenedWithItsHeader) {
    RecordFile file(path, FileMode::create, "a,b");
    EXPECT_EQ(file.check(), "");
    EXPECT_FALSE(fs::exists(path)) << "the check makes nothing";
    ASSERT_EQ(file.open(), "");
    ASSERT_TRUE(file.write_row("1,2"));
    EXPECT_EQ(content(), "a,b\n1,2\n");
}

TEST_F(RecordFileTest, AnExistingFileIsRefusedUnlessAppendedToOrForced) {
    const std::string earlier = "a,b\n1,2\n";
    write_file(earlier);
    EXPECT_EQ(RecordFile(path, FileMode::create, "a,b").check(),
              path + " exists: give --append to go on in it, or --force to overwrite it");
    RecordFile other_columns(path, FileMode::append, "a,c");
    EXPECT_NE(other_columns.check().find("has other columns (a,b), not a,c"), std::string::npos)
        << other_columns.check();
    EXPECT_EQ(content(), earlier);

    RecordFile appended(path, FileMode::append, "a,b");
    ASSERT_EQ(appended.check(), "");
    ASSERT_EQ(appended.open(), "");
    ASSERT_TRUE(appended.write_row("3,4"));
    EXPECT_EQ(content(), earlier + "3,4\n") << "no second header";

    RecordFile forced(path, FileMode::force, "a,b");
    ASSERT_EQ(forced.check(), "");
    ASSERT_EQ(forced.open(), "");
    EXPECT_EQ(content(), "a,b\n");
}

TEST_F(RecordFileTest, AFileThatAppearsAfterTheCheckIsStillNotOverwritten) {
    RecordFile file(path, FileMode::create, "a,b");
    ASSERT_EQ(file.check(), "");
    write_file("someone else's\n");
    EXPECT_NE(file.open(), "");
    EXPECT_EQ(content(), "someone else's\n");
}

// A disk that fills in the middle of a row, as a file size limit makes it: the part written is
// taken back, so that the file ends with the last whole row.
TEST_F(RecordFileTest, ARowCutShortByAFullDiskIsTakenBack) {
    RecordFile file(path, FileMode::create, "time,lot");
    ASSERT_EQ(file.open(), "");
    ASSERT_TRUE(file.write_row("1,A"));
    const auto before = fs::file_size(path);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = before + 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = file.write_row("2,a lot id longer than the room left");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(content(), "time,lot\n1,A\n");
    EXPECT_TRUE(file.write_row("3,B")) << "the next row goes in once there is room";
    EXPECT_EQ(content(), "time,lot\n1,A\n3,B\n");
}

}  // namespace
}  // namespace host
