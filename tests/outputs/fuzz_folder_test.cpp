// The fuzz runs' folder of a user (/dev/shm/krv-fuzz-<uid>) when another user made it first: the
// run refuses it with a message instead of putting its store where that user chose. The users are
// numeric ids no account needs; the run is the real one of fuzz/run_folder.h in a forked child.
#include "fuzz/run_folder.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kRunner = 54341;
constexpr uid_t kOther = 54342;

// The runner's first fuzz run: exit status 0 when it got its folder; what it said goes to `said`.
int RunAsRunner(const std::string& said)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setgid(kRunner) != 0 || setuid(kRunner) != 0)
            _exit(100);
        const std::string& folder = fuzzrun::Folder("folder_test");
        std::ofstream(folder + "/registry.reg") << "the run's store";
        std::exit(fs::exists(folder + "/registry.reg") ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FuzzFolder, RefusedWhenAnotherUserMadeItFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "two users need root";
    struct stat shm{};
    const std::string base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    const std::string root = base + "/krv-fuzz-" + std::to_string(kRunner);
    const krvtest::StickyFolder shared;
    ASSERT_FALSE(shared.path.empty());
    const std::string said = shared.path + "/said";
    const std::string home = shared.path + "/home"; // the runner's own folder
    ASSERT_TRUE(krvtest::AsUser(kRunner, [&] { return mkdir(home.c_str(), 0700) == 0; }));
    struct Case {
        const char* what;
        std::function<bool()> squat; // as the other user
        const char* message;         // nullptr: the run gets its folder
    };
    const Case cases[] = {
        {"a link to the runner's home", [&] { return symlink(home.c_str(), root.c_str()) == 0; },
         "is a symbolic link of uid 54342 in a folder that every user may write: not followed"},
        {"a folder of the other user's", [&] { return mkdir(root.c_str(), 0700) == 0 && chmod(root.c_str(), 0777) == 0; },
         "is owned by uid 54342, neither root nor the effective user uid 54341"},
        {"nothing there", [] { return true; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(root, ec);
        ASSERT_TRUE(krvtest::AsUser(kOther, c.squat));
        const int status = RunAsRunner(said);
        std::ifstream in(said);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(fs::is_empty(home)) << "the run wrote into the runner's home through the link";
        if (!c.message) {
            EXPECT_EQ(status, 0) << text;
            struct stat st{};
            ASSERT_EQ(lstat(root.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, kRunner);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_empty(root)) << "the run's folder stayed";
            continue;
        }
        EXPECT_NE(status, 0) << "the run took " << root;
        EXPECT_NE(text.find("folder_test: not using " + root + " "), std::string::npos) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        if (fs::is_directory(fs::symlink_status(root))) {
            EXPECT_TRUE(fs::is_empty(root)) << "the run made its folder in the other user's";
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace
