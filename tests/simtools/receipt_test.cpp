// The printed paper as text: marks, cuts, bar codes and images with their sizes, and the PNG beside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/commands.h"
#include "sim/receipt.h"
#include "tests/support/isolate.h"
#include "tests/support/other_user.h"

using Bytes = std::vector<uint8_t>;

namespace {

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

sim::Receipt Print(const Bytes& stream, int type)
{
    sim::Receipt r(type);
    for (const auto& item : sim::DecodeAll(stream, sim::PrinterCommands(type)))
        r.Add(item);
    r.Finish();
    return r;
}

// A bit image band of `columns` columns, 24 dots high (mode 33), every dot set.
Bytes Band(int columns)
{
    // made at its whole size: an insert behind the five head bytes trips a false out-of-bounds
    // warning of the optimiser (release build)
    Bytes b(5 + static_cast<size_t>(columns) * 3, 0xFF);
    const uint8_t head[] = {0x1B, 0x2A, 33, static_cast<uint8_t>(columns), 0};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

// The folder of krvsim --receipt FILE is judged once, with every folder above it, and held: later
// writes go into the folder judged. Here the path leads elsewhere by then: a folder of it was moved
// away and another user put a link in its place, to a folder of root's (a stand-in for /etc) that
// holds a folder of the same name. The receipt keeps going where it went; root's folder stays empty.
TEST(Receipt, LaterWritesGoIntoTheFolderJudged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr uid_t kOther = 54352;
    namespace fs = std::filesystem;
    const krvtest::StickyFolder shared;
    ASSERT_FALSE(shared.path.empty());
    const std::string roots = krvtest::TestDir() + "/roots";
    fs::create_directories(roots + "/out");
    fs::create_directories(shared.path + "/p/out");
    const std::string path = shared.path + "/p/out/paper.txt";
    sim::Receipt r(9);
    for (const auto& item : sim::DecodeAll(Text("first\n"), sim::PrinterCommands(9)))
        r.Add(item);
    ASSERT_TRUE(r.Write(path)) << std::strerror(errno); // judges the folder and holds it
    fs::rename(shared.path + "/p", shared.path + "/p.moved");
    ASSERT_TRUE(krvtest::AsUser(kOther, [&] { return symlink(roots.c_str(), (shared.path + "/p").c_str()) == 0; }));
    for (const auto& item : sim::DecodeAll(Text("second\n"), sim::PrinterCommands(9)))
        r.Add(item);
    ASSERT_TRUE(r.Write(path)) << std::strerror(errno);
    EXPECT_TRUE(fs::is_empty(roots + "/out")) << "written through the other user's link";
    std::ifstream text(shared.path + "/p.moved/out/paper.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "first\nsecond\n");
}

} // namespace

TEST(Receipt, ReadsAsThePaper)
{
    const Bytes poll = {0x1D, 0x04, 0x01};
    const Bytes stream = Bytes{0x1B, 0x40} + Text("Shop\n") + poll + Text("1 x Tea") + poll + Text("   2.50\n") +
                         Bytes{0x1B, 0x47, 0x01} + Text("TOTAL") + Bytes{0x1B, 0x21, 0x38} + Text(" 2.50\n") +
                         Bytes{0x1B, 0x21, 0x00} + Text("thanks\n") + Bytes{0x1B, 0x64, 0x02} +
                         Bytes{0x1D, 0x68, 80, 0x1D, 0x77, 2} + Bytes{0x1D, 0x6B, 0x49, 5} + Text("{B123") +
                         Bytes{0x1B, 0x61, 0x01} + Band(40) + Text("\n") + poll + Band(40) + Text("\n") +
                         Bytes{0x1D, 0x56, 0x41, 0x03} + Text("slip text");
    const sim::Receipt r = Print(stream, 9);
    EXPECT_EQ(r.Text("/x/receipt.txt"), "Shop\n"
                                         "1 x Tea   2.50\n"
                                         "[bold]TOTAL[double] 2.50[/double][/bold]\n"
                                         "thanks\n"
                                         "\n"
                                         "\n"
                                         "[bar code Code 128 \"{B123\": 5 characters, 80 dots high, module 2 dots]\n"
                                         "[image 1: 40 x 48 dots, receipt-1.png]\n"
                                         "---- cut ----\n"
                                         "slip text\n");
    ASSERT_EQ(r.ImageCount(), 1u);
    EXPECT_TRUE(r.Image(0).Dot(268, 0)); // centred on the 576 dots
}

TEST(Receipt, BoldAsTheTypeSpellsIt)
{
    // type 1: 1B 47 alone switches bold on, 1B 48 off; 1D 21 doubles
    const sim::Receipt r = Print(Bytes{0x1B, 0x47} + Text("a") + Bytes{0x1B, 0x48, 0x1D, 0x21, 0x11} + Text("b\n"), 1);
    EXPECT_EQ(r.Text(), "[bold]a[/bold][double]b[/double]\n");
}

TEST(Receipt, WritesTheImagesBesideAsPng)
{
    sim::Receipt r(9);
    for (const auto& item : sim::DecodeAll(Band(16) + Text("\nend\n"), sim::PrinterCommands(9)))
        r.Add(item);
    const std::string path = krvtest::TestDir() + "/paper.txt";
    ASSERT_TRUE(r.Write(path));
    std::ifstream text(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "[image 1: 16 x 24 dots, paper-1.png]\nend\n");
    std::ifstream png(krvtest::TestDir() + "/paper-1.png", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(png)), {});
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // IHDR: the page's 576 x 24 dots, 8-bit grey
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 26), (Bytes{0, 0, 2, 0x40, 0, 0, 0, 24, 8, 0}));
}

// krvsim --receipt FILE run as root in a folder other users can reach: another user's links where
// the receipt, its part file and its picture go are replaced, never written through; a folder that
// another user made is refused, with the reason.
TEST(Receipt, NeverWritesThroughAnotherUsersLinks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr uid_t kOther = 54351;
    const krvtest::StickyFolder shared;
    ASSERT_FALSE(shared.path.empty());
    const std::string victim = krvtest::TestDir() + "/victim";
    for (const char* name : {"a", "b", "c"})
        std::ofstream(victim + name) << "root's";
    const std::string path = shared.path + "/paper.txt";
    ASSERT_TRUE(krvtest::AsUser(kOther, [&] {
        return symlink((victim + "a").c_str(), (path + ".part").c_str()) == 0 &&
               symlink((victim + "b").c_str(), (shared.path + "/paper-1.png").c_str()) == 0 &&
               symlink((victim + "c").c_str(), path.c_str()) == 0 &&
               mkdir((shared.path + "/theirs").c_str(), 0755) == 0;
    }));
    sim::Receipt r(9);
    for (const auto& item : sim::DecodeAll(Band(16) + Text("\nend\n"), sim::PrinterCommands(9)))
        r.Add(item);
    ASSERT_TRUE(r.Write(path)) << std::strerror(errno);
    for (const char* name : {"a", "b", "c"}) {
        std::ifstream in(victim + name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's") << "written through the link to " << name;
    }
    for (const std::string& file : {path, shared.path + "/paper-1.png"}) {
        struct stat st{};
        ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_uid, 0u) << file;
    }
    std::ifstream text(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "[image 1: 16 x 24 dots, paper-1.png]\nend\n");

    std::string why;
    errno = 0;
    EXPECT_FALSE(r.Write(shared.path + "/theirs/paper.txt", &why));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(why, shared.path + "/theirs is owned by uid 54351, neither root nor the effective user root (uid 0)");
    EXPECT_TRUE(std::filesystem::is_empty(shared.path + "/theirs"));
}
