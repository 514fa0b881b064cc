// Drive F under faults: a power cut at every step of a save, two programs saving at once, a
// full disk, links put in the folder. The file on disk is always the old one or the new one,
// whole.
#include "sim/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/fixture.h"

namespace {

class Drive : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A missing file gives an empty string, the same as an empty one, so tests that must tell them
    // apart also ask exists(). Binary mode keeps each \r\n as stored.
    std::string stored(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Writes straight to the folder without DriveF, so a test can set up files that do not depend
    // on the code it checks.
    void store(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    // Names in the folder other than the files themselves.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().front() == '.')
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Must stay declared before `drive`, whose initialiser uses it: members are built in the order
    // of declaration.
    std::filesystem::path folder = make_temp_folder("seedcounter-drive-test");
    sim::DriveF drive{folder};
};

// In a child process: saves `bytes` as f:NAME and ends the process at once after step
// `cut_after` (counted from 1); 0 when the save ran to its end, 1 when it was cut.
int save_cut_after(const std::filesystem::path& folder, const std::string& name,
                   const std::string& bytes, int cut_after) {
    // The child works on a copy of the memory but on the same folder, so the parent sees just what
    // reached the file system. _exit skips destructors and buffered output, so nothing tidies up
    // after the cut, as with a real power cut.
    pid_t child = ::fork();
    if (child == 0) {
        sim::DriveF drive(folder);
        int steps = 0;
        // With cut_after 3 the first two steps return normally and the third ends the process with
        // status 1.
        drive.on_write_step = [&](std::string_view) {
            if (++steps == cut_after) ::_exit(1);
        };
        ::_exit(drive.write("f:" + name, bytes) ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 2 means the save itself reported failure; -1 means the child did not exit by itself,
    // for example because a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Drive, APowerCutAtAnyStepOfASaveLeavesTheOldFileOrTheNewOneWhole) {
    const std::string old_text = "OATS \r\n250\r\n5\r\n5\r\n";
    // Far longer than the old text, so a partly written file differs from both in size.
    const std::string new_text = std::string(100'000, 'x') + "\r\n";
    for (const char* name : {"crops", "programs"}) {
        for (bool first_save : {true, false}) {
            int cut_after = 1;
            // The number of steps is not fixed here: the loop moves the cut one step later each
            // round until a save finishes uncut. A save of n steps is cut n times and ends the
            // loop at n + 1, so the 6 below asks for at least five steps.
            for (;; ++cut_after) {
                // Each round starts from the same state, since the previous one may already have
                // put the new file in place.
                std::filesystem::remove(folder / name);
                if (!first_save) store(name, old_text);
                int ended = save_cut_after(folder, name, new_text, cut_after);
                ASSERT_NE(ended, 2) << "the save failed at step " << cut_after;
                const bool there = std::filesystem::exists(folder / name);
                const std::string now = stored(name);
                if (first_save)
                    EXPECT_TRUE(!there || now == new_text) << name << " cut after " << cut_after;
                else
                    EXPECT_TRUE(now == old_text || now == new_text)
                        << name << " cut after " << cut_after << ": " << now.size() << " bytes";
                // What the cut left beside goes when the folder is next taken.
                drive.remove_leftovers();
                EXPECT_TRUE(leftovers().empty()) << leftovers().front();
                if (ended == 0) break;
            }
            EXPECT_GE(cut_after, 6) << "every step was cut once";
            EXPECT_EQ(stored(name), new_text);
        }
    }
}

TEST_F(Drive, TwoProgramsSavingOneFileNeverPublishAnEmptyOrMixedFile) {
    // The two texts differ in both character and length, so a mixed, shortened or empty file
    // equals neither.
    const std::string one = std::string(3000, '1');
    const std::string two = std::string(2000, '2');
    store("crops", one);
    std::atomic<bool> done{false};
    // Each thread has its own DriveF, as two programs would. A failed ASSERT returns from this
    // lambda only, so the joins below still happen.
    auto saver = [&](const std::string& text) {
        sim::DriveF own(folder);
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(own.write("f:crops", text));
    };
    std::thread first(saver, one), second(saver, two);
    std::thread reader([&] {
        while (!done) {
            std::string now;
            ASSERT_TRUE(drive.read("f:crops", now));
            ASSERT_TRUE(now == one || now == two) << now.size() << " bytes";
        }
    });
    first.join();
    second.join();
    // Set only after both savers are joined, so the reader keeps checking for as long as files are
    // being replaced.
    done = true;
    reader.join();
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Drive, AFullDiskFailsTheSaveSaysWhyAndKeepsTheOldFile) {
    const std::string old_text = "OATS \r\n250\r\n5\r\n5\r\n";
    store("crops", old_text);
    // The limit is set in a child because it holds for a whole process, and an unprivileged
    // process cannot raise a lowered hard limit again.
    pid_t child = ::fork();
    if (child == 0) {
        // A file may grow to 8 bytes: the disk is full after them.
        std::signal(SIGXFSZ, SIG_IGN);
        // Going past the limit raises SIGXFSZ, which would kill the process. With the signal
        // ignored the write fails with EFBIG instead, whose text is "File too large".
        rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        sim::DriveF full(folder);
        bool saved = full.write("f:crops", std::string(500, 'x'));
        // The failure count and message exist only in the child's memory, so they are checked here
        // and just the verdict travels back as exit status.
        bool said = full.failed_writes() == 1 &&
                    full.last_failure().starts_with("cannot save crops: File too large");
        ::_exit(!saved && said ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(stored("crops"), old_text);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Drive, LinksInTheFolderAreNeverFollowed) {
    // The victim lies in a folder of its own, which TearDown does not know, so the test removes it
    // at the end.
    auto victim = make_temp_folder("seedcounter-drive-victim") / "precious";
    std::ofstream(victim) << "keep me";
    // Links where a save might put its file beside, and a "programs" that is a link.
    std::filesystem::create_symlink(victim, folder / "crops.new");
    // These take the names a save from this process could pick for its temporary file: its process
    // id, then a number from 0 to 49.
    for (int n = 0; n < 50; ++n)
        std::filesystem::create_symlink(
            victim, folder / (".crops.seedcounter-tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(n)));
    std::filesystem::create_symlink(victim, folder / "programs");
    drive.write("f:crops", "OATS \r\n");
    std::string bytes;
    EXPECT_FALSE(drive.read("f:programs", bytes)) << "a link is no file";
    EXPECT_FALSE(drive.exists("f:programs"));
    drive.write("f:programs", "\r\n-1 0\r\n");
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // stored() would follow a link, so reading the new text while the victim keeps its own shows
    // that the save replaced the link with a real file.
    EXPECT_EQ(stored("programs"), "\r\n-1 0\r\n");
    std::filesystem::remove_all(victim.parent_path());
}

TEST_F(Drive, ClearingUpRemovesOnlyWhatItsOwnWritesLeft) {
    // The accepted form is a dot, the file's name, ".seedcounter-tmp-", a number, a dash and a
    // number.
    const std::string own[] = {".crops.seedcounter-tmp-4242-0", ".programs.seedcounter-tmp-1-17"};
    // Most of these miss the form by one detail, such as the leading dot, the name, or one of the
    // two numbers; a looser match would delete files that belong to others.
    const std::string foreign[] = {
        ".x.tmp-1",
        ".passwd.tmp-12-3",
        ".crops.tmp-1-2",
        "crops.seedcounter-tmp-1-2",
        ".crops.seedcounter-tmp-1-x",
        ".crops.seedcounter-tmp-1",
        ".crops.seedcounter-tmp--2",
        "..seedcounter-tmp-1-2",
        ".seedcounter.lock",
        "crops.damaged-20261225-161400",
    };
    for (const auto& name : own) store(name, "half a save");
    for (const auto& name : foreign) store(name, "not ours");
    drive.remove_leftovers();
    for (const auto& name : own) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    for (const auto& name : foreign) EXPECT_EQ(stored(name), "not ours") << name;
}

TEST_F(Drive, APipeNamedLikeAFileIsRefusedWithoutWaiting) {
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((folder / "crops").c_str(), 0644), 0);
    std::string bytes;
    EXPECT_FALSE(drive.read("f:crops", bytes));
}

}  // namespace
