// The folder a program run as root writes its outputs into, as another local user may have
// prepared it: which folders are taken, and that a file goes in without ever being written through
// a link that user put where it goes.
#include "platform/output_folder.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 54331;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with the expected text.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The mode goes on with chmod because mkdir's own mode is cut by the umask: under 022 a request
// for 0777 would give 0755, and the rows that need a folder others can write would test nothing.
// An existing path makes mkdir fail and the result false.
bool MakeFolder(const std::string& path, mode_t mode)
{
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

// The rows run in order on one tree and build on each other: the row below another user's link has
// no preparation of its own and needs the link made by the row before it. Moving or dropping a row
// can therefore change what a later one tests.
TEST(OutputFolder, TakesOnlyAFolderNoOtherUserMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's folders need root";
    const krvtest::StickyFolder shared;
    ASSERT_FALSE(shared.path.empty());
    const std::string s = shared.path + "/";
    // Root's private folder inside the shared one. Paths below it have a sound parent, so a
    // refusal there comes from the row's own mode, owner or type; paths directly under the shared
    // folder are those the other user can create.
    ASSERT_TRUE(MakeFolder(s + "ours", 0700));
    const std::string ours = s + "ours/";
    struct Case {
        const char* what;
        std::function<bool()> prepare; // as root, or as the other user through AsUser
        std::string path;
        // A fragment to be found in the message of Open, not the whole text. An empty string also
        // selects the branch that expects the folder to be open and writable.
        std::string fault; // what the refusal says; empty: taken
        bool make = false;
    };
    const Case cases[] = {
        {"this user's, 0755", [&] { return MakeFolder(ours + "a", 0755); }, ours + "a", ""},
        {"missing: made, with its parents", [] { return true; }, ours + "b/c/d", "", true},
        {"root's with the sticky bit, as /tmp", [] { return true; }, shared.path, ""},
        {"its group may write",
         [&] { return MakeFolder(ours + "e", 0775) && chown((ours + "e").c_str(), 0, kOther) == 0; }, ours + "e",
         "may be written by its group, gid 54331 (mode 0775)"},
        {"others may write", [&] { return MakeFolder(ours + "f", 0777); }, ours + "f", "may be written by every user (mode 0777)"},
        {"another user made it first",
         [&] { return krvtest::AsUser(kOther, [&] { return MakeFolder(s + "theirs", 0755); }); }, s + "theirs",
         "is owned by uid 54331, neither root nor the effective user root (uid 0)", true},
        {"another user's with the sticky bit",
         [&] { return krvtest::AsUser(kOther, [&] { return MakeFolder(s + "sticky", 01777); }); }, s + "sticky",
         "is owned by uid 54331"},
        {"a link another user put there, to a folder of ours",
         [&] {
             // Root makes the target with an acceptable mode and the other user makes just the
             // link, so the link itself is the one reason left to refuse. The target has to stay
             // empty in this row and in those after it.
             return MakeFolder(ours + "target", 0755) &&
                    krvtest::AsUser(kOther, [&] { return symlink((ours + "target").c_str(), (s + "link").c_str()) == 0; });
         },
         s + "link", "link is a symbolic link of uid 54331 in a folder that every user may write: not followed", true},
        {"below another user's link", [] { return true; }, s + "link/sub",
         "link is a symbolic link of uid 54331 in a folder that every user may write: not followed", true},
        {"below a folder others may write",
         [&] { return MakeFolder(ours + "world", 0777) && MakeFolder(ours + "world/ours", 0755); }, ours + "world/ours",
         "its folder " + ours + "world may be written by every user (mode 0777)"},
        {"below another user's folder",
         [&] {
             // The last folder is root's own with mode 0755 and would pass alone. The row holds
             // only if Open also looks at the folders above the one it is given.
             return krvtest::AsUser(kOther, [&] { return MakeFolder(s + "theirs2", 0777); }) &&
                    MakeFolder(s + "theirs2/ours", 0755);
         },
         s + "theirs2/ours", "its folder " + s + "theirs2 is owned by uid 54331"},
        {"a file", [&] { return bool(std::ofstream(ours + "file") << "x"); }, ours + "file", "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.prepare());
        plat::OutputFolder folder;
        const std::string fault = folder.Open(c.path, c.make);
        if (c.fault.empty()) {
            EXPECT_EQ(fault, "");
            EXPECT_TRUE(folder.IsOpen());
            EXPECT_TRUE(folder.Write("out.txt", "output"));
            EXPECT_EQ(ReadAll(c.path + "/out.txt"), "output");
            continue;
        }
        // With a start position of 0, rfind can match at index 0 alone, so this asks that the
        // message begin with the path as passed in, even when the fault lies in a folder above it.
        EXPECT_EQ(fault.rfind(c.path, 0), 0u) << fault;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        EXPECT_FALSE(folder.IsOpen());
        EXPECT_FALSE(folder.Write("out.txt", "output"));
        // The target does not exist until the link row has run, and is_empty throws on a missing
        // path, hence the exists test first.
        EXPECT_TRUE(!fs::exists(ours + "target") || fs::is_empty(ours + "target")) << "written through the link";
    }
    struct stat st{};
    ASSERT_EQ(stat((ours + "b/c/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~static_cast<unsigned>(umask(umask(0))));
}

// In a folder anyone may make entries in (root's, sticky), another user put links where the
// outputs go, to files of root's: each output replaces the link, and root's files stay as they were.
TEST(OutputFolder, WritesNeverThroughALink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    const krvtest::StickyFolder shared;
    ASSERT_FALSE(shared.path.empty());
    // Three traps lead in here: out.png points at the existing file a, .out.txt.part, a temporary
    // name for out.txt, points at b, and new.txt points at a name that does not exist yet. Writing
    // through the first two would change a file's text, through the third would create a file.
    const std::string victim = shared.path + "/root-only";
    ASSERT_TRUE(MakeFolder(victim, 0700));
    for (const char* name : {"a", "b"})
        std::ofstream(victim + "/" + name) << "root's";
    ASSERT_TRUE(krvtest::AsUser(kOther, [&] {
        return symlink((victim + "/a").c_str(), (shared.path + "/out.png").c_str()) == 0 &&
               symlink((victim + "/b").c_str(), (shared.path + "/.out.txt.part").c_str()) == 0 &&
               symlink((victim + "/new").c_str(), (shared.path + "/new.txt").c_str()) == 0;
    }));
    plat::OutputFolder folder;
    ASSERT_EQ(folder.Open(shared.path), "");
    for (const char* name : {"out.png", "out.txt", "new.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(folder.Write(name, "picture")) << std::strerror(errno);
        const std::string path = shared.path + "/" + name;
        // symlink_status looks at the entry itself. Plain status would follow a link that was
        // still there and report the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(ReadAll(path), "picture");
        struct stat st{};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_EQ(ReadAll(victim + "/a"), "root's");
    EXPECT_EQ(ReadAll(victim + "/b"), "root's");
    EXPECT_FALSE(fs::exists(victim + "/new"));
    // The iterator leaves out . and .. but does list other names with a leading dot, so the .part
    // link counts: three outputs, that link and the root-only folder make 5.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(shared.path))
        ++entries;
    EXPECT_EQ(entries, 5u) << "the outputs, the other user's .out.txt.part link and root-only: no file left over";
}

} // namespace
