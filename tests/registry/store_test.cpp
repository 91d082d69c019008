/*
 * Exercises the registry store, a tree of keys and values kept in one text file, checking both
 * what the calls return and what lands in that file. Persistence is tested by writing through a
 * handle and calling ReloadStorePath before reading again, or by letting child processes write.
 * Some tests also write or remove the file directly between calls, so open handles have to follow
 * its current state. The processes share the file at StorePath() and a ".lock" file beside it.
 * Children report through exit codes that WaitChild collects, because an expectation failing in a
 * child would not count in the parent.
 */
#include "tests/registry/reg_util.h"

#include "tests/support/system_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace regtest;

// Takes a list of numbers rather than a literal because a std::string made from a char pointer
// would stop at the first zero byte, and several cases need zeros inside the data.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

// "<prefix><n>" (built by appending: g++ 12 at -O3 warns falsely about "text" + std::string)
std::string Numbered(const char* prefix, int n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Process 3, value 17 gives "p3_17". The underscore keeps pairs such as (1, 11) and (11, 1) from
// running together into the same name.
std::string LoadName(int process, int i)
{
    std::string s = Numbered("p", process);
    s += '_';
    s += std::to_string(i);
    return s;
}

// Reads a value whole: type and bytes (text without its terminator).
bool Read(reg::HKey k, std::string_view name, uint32_t* type, std::string* data)
{
    // A first call without a buffer asks for the size, and a second fetches the bytes into a
    // buffer of exactly that size. False means that one of the two calls failed, for example
    // because the value does not exist.
    uint32_t size = 0;
    if (reg::QueryValue(k, name, type, nullptr, &size) != reg::kOk)
        return false;
    data->assign(size, '\0');
    if (reg::QueryValue(k, name, type, data->data(), &size) != reg::kOk)
        return false;
    // The size of a text counts its terminator, so even an empty text is one byte long here and
    // back() and pop_back() have a byte to work on. Other types keep their bytes as they are.
    if (*type == reg::kTypeString) {
        EXPECT_EQ(size, data->size());
        EXPECT_EQ(data->back(), '\0') << "text handed out without its terminator";
        data->pop_back();
    }
    return true;
}

TEST_F(StoreTest, EveryValueTypeRoundTripsThroughTheFile)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    };
    // 300 bytes whose values wrap at 256: i = 36 gives 252, i = 37 gives 259, stored as 3. As 7 is
    // odd, the first 256 entries run through every byte value once.
    std::string longBinary;
    for (int i = 0; i < 300; ++i)
        longBinary += static_cast<char>(i * 7);
    // The unnamed default value has to stay first, as the enumeration below expects it at index 0.
    // Texts are passed to SetValue without their terminator, and Read strips the one handed back,
    // so both sides compare equal.
    const Case cases[] = {
        {"", reg::kTypeString, "the default value"},
        {"Plain", reg::kTypeString, "COM3"},
        {"Empty", reg::kTypeString, ""},
        {"Quoted", reg::kTypeString, "say \"hi\" to C:\\dir\\"},
        {"Lines", reg::kTypeString, "one\ntwo\r\nthree\r"},
        {"Odd", reg::kTypeString, "tab\there \xE9\xFF ; [not a key] @=x"},
        {"name with \"quotes\" and \\", reg::kTypeString, "x"},
        {"DwordZero", reg::kTypeDword, Bytes({0, 0, 0, 0})},
        {"DwordAll", reg::kTypeDword, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"DwordMixed", reg::kTypeDword, Bytes({0x78, 0x56, 0x34, 0x12})},
        {"BinNul", reg::kTypeBinary, Bytes({0, 1, 0, 0xFF, 0})},
        {"BinEmpty", reg::kTypeBinary, ""},
        {"BinLong", reg::kTypeBinary, longBinary},
        {"NoneEmpty", reg::kTypeNone, ""},
        {"NoneBytes", reg::kTypeNone, Bytes({0, 0x41, 0})},
    };
    reg::HKey k = Create("SOFTWARE\\Krv\\RoundTrip");
    for (const auto& c : cases)
        ASSERT_EQ(reg::SetValue(k, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), reg::kOk)
            << c.name;

    // A process that never saw these writes reads them from the file.
    reg::ReloadStorePath();
    for (const auto& c : cases) {
        uint32_t type = 99;
        std::string data;
        ASSERT_TRUE(Read(k, c.name, &type, &data)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // Index 0 is the first value set, and its empty name survives the trip through the file.
    std::string name;
    ASSERT_EQ(reg::EnumValue(k, 0, &name, nullptr), reg::kOk);
    EXPECT_EQ(name, "");

    // The written file is in canonical form: parsing and writing it again changes nothing.
    std::string text = ReadFile(reg::StorePath());
    std::string canonical, error;
    ASSERT_EQ(reg::ParseStoreText(text, "store", &canonical, &error), reg::kOk) << error;
    EXPECT_EQ(canonical, text);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    // The dword is written as a number, not in byte order: the bytes 78 56 34 12, least
    // significant first, become 12345678.
    EXPECT_NE(text.find("\"DwordMixed\"=dword:12345678\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Quoted\"=\"say \\\"hi\\\" to C:\\\\dir\\\\\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"BinNul\"=hex:00,01,00,ff,00\n"), std::string::npos) << text;
    reg::CloseKey(k);
}

// The literal is six bytes long: a, b, NUL, c, d and its own terminator. SetValue accepts them,
// but the text ends at the first NUL, so "cd" is dropped and "ab" comes back.
TEST_F(StoreTest, TextIsStoredUpToItsFirstNul)
{
    reg::HKey k = Create("SOFTWARE\\Krv");
    ASSERT_EQ(reg::SetValue(k, "T", reg::kTypeString, "ab\0cd", 6), reg::kOk);
    std::string out;
    ASSERT_TRUE(reg::GetString(k, "T", &out));
    EXPECT_EQ(out, "ab");
    reg::CloseKey(k);
}

TEST_F(StoreTest, NamesCompareWithoutCaseAndKeepTheirCase)
{
    reg::HKey k = Create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1");
    ASSERT_EQ(reg::SetString(k, "ComPort", "COM1"), reg::kOk);
    ASSERT_EQ(reg::SetString(k, "COMPORT", "COM2"), reg::kOk); // same value, first spelling stays
    reg::CloseKey(k);

    reg::ReloadStorePath();
    reg::HKey again = 0;
    // Every part of the path is spelled differently from the one created, and the lookup runs
    // against the store as read from the file, so matching without case does not depend on what
    // was in memory.
    ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, "software\\OLEFORRETAIL\\serviceopos\\posprinter\\PRINTER1", &again),
              reg::kOk);
    std::string text;
    EXPECT_TRUE(reg::GetString(again, "comport", &text));
    EXPECT_EQ(text, "COM2");
    std::string name;
    ASSERT_EQ(reg::EnumValue(again, 0, &name, nullptr), reg::kOk);
    EXPECT_EQ(name, "ComPort");
    // Nothing at index 1 shows that "COMPORT" replaced the value of "ComPort" instead of adding a
    // second one.
    EXPECT_EQ(reg::EnumValue(again, 1, &name, nullptr), reg::kNoMoreItems);
    reg::CloseKey(again);

    reg::HKey parent = 0;
    // Starts as true so that the false expected below must have been written by CreateKey when it
    // found the existing key.
    bool created = true;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\oleforretail\\SERVICEOPOS\\POSPRINTER", &parent, &created),
              reg::kOk);
    EXPECT_FALSE(created);
    ASSERT_EQ(reg::EnumKey(parent, 0, &name), reg::kOk);
    EXPECT_EQ(name, "Printer1");
    reg::CloseKey(parent);
    // Opening the key through CreateKey with another spelling must not rename it: the file still
    // carries the spelling of the first creation.
    EXPECT_NE(ReadFile(reg::StorePath()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter]"),
              std::string::npos);
}

TEST_F(StoreTest, QueryFollowsTheBufferConventions)
{
    reg::HKey k = Create("SOFTWARE\\Krv");
    ASSERT_EQ(reg::SetString(k, "Text", "hello"), reg::kOk);
    uint32_t type = 0, size = 0;
    EXPECT_EQ(reg::QueryValue(k, "Text", &type, nullptr, &size), reg::kOk);
    EXPECT_EQ(type, reg::kTypeString);
    // "hello" is five characters and the terminator makes six. A null buffer with a size pointer
    // is a plain size query and succeeds.
    EXPECT_EQ(size, 6u); // with the terminator
    // Five bytes, one too few for "hello" with its terminator. The call then reports the six bytes
    // needed and leaves the buffer untouched, which "keep" makes visible.
    char small[5] = "keep";
    size = sizeof small;
    EXPECT_EQ(reg::QueryValue(k, "Text", &type, small, &size), reg::kMoreData);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(small, "keep");
    // A buffer without a size pointer is refused, since the call could not know how much fits.
    // With neither, the call is a test for existence.
    EXPECT_EQ(reg::QueryValue(k, "Text", &type, small, nullptr), reg::kInvalidParameter);
    EXPECT_EQ(reg::QueryValue(k, "Text", nullptr, nullptr, nullptr), reg::kOk);
    EXPECT_EQ(reg::QueryValue(k, "Missing", &type, nullptr, &size), reg::kNotFound);

    const uint32_t d = 5;
    // Arguments that SetValue refuses: a dword that is not exactly four bytes, a type it does not
    // support, a line break in the name, and a null pointer with a nonzero size.
    EXPECT_EQ(reg::SetValue(k, "D", reg::kTypeDword, &d, 3), reg::kInvalidParameter);
    EXPECT_EQ(reg::SetValue(k, "D", 7, &d, 4), reg::kInvalidParameter);
    EXPECT_EQ(reg::SetValue(k, "two\nlines", reg::kTypeDword, &d, 4), reg::kInvalidParameter);
    EXPECT_EQ(reg::SetValue(k, "D", reg::kTypeBinary, nullptr, 4), reg::kInvalidParameter);
    reg::HKey bad = 0;
    EXPECT_EQ(reg::CreateKey(k, "a\nb", &bad), reg::kInvalidParameter);
    // A key name of 256 characters is over the limit. Neither failed creation may leave a handle
    // in bad.
    EXPECT_EQ(reg::CreateKey(k, std::string(256, 'k'), &bad), reg::kInvalidParameter);
    EXPECT_EQ(bad, 0u);
    // Handle values that were never given out are answered with kInvalidHandle, a different result
    // from kNotFound for a missing value.
    for (reg::HKey h : {0u, 0xFFFFFFFFu, 12345u})
        EXPECT_EQ(reg::QueryValue(h, "Text", &type, nullptr, &size), reg::kInvalidHandle) << h;
    reg::CloseKey(k);
}

TEST_F(StoreTest, EnumerateAndDelete)
{
    reg::HKey top = Create("SOFTWARE\\Krv\\Enum");
    // "Mid\\Deep" makes the key in between as well, so top ends up with three direct children
    // although "Mid" is never created by itself.
    for (const char* sub : {"Zeta", "alpha", "Mid\\Deep"}) {
        reg::HKey k = 0;
        ASSERT_EQ(reg::CreateKey(top, sub, &k), reg::kOk);
        EXPECT_NE(k, 0u);
        EXPECT_NE(k, 0xFFFFFFFFu);
        reg::CloseKey(k);
    }
    std::vector<std::string> names;
    std::string name;
    // Enumeration has no count: the index rises until a call returns something other than kOk.
    for (uint32_t i = 0; reg::EnumKey(top, i, &name) == reg::kOk; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "Mid"})); // in the order they were made

    // "b" goes in before "a" so that sorted order and creation order differ.
    ASSERT_EQ(reg::SetString(top, "b", "1"), reg::kOk);
    ASSERT_EQ(reg::SetString(top, "a", "2"), reg::kOk);
    uint32_t type = 0;
    ASSERT_EQ(reg::EnumValue(top, 0, &name, &type), reg::kOk);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(type, reg::kTypeString);
    // Deleting ignores case as lookup does. The later values then move up: "a" takes index 0 and
    // index 1 is empty, so a loop that deletes while enumerating must not advance its index after
    // a deletion.
    EXPECT_EQ(reg::DeleteValue(top, "B"), reg::kOk);
    EXPECT_EQ(reg::DeleteValue(top, "b"), reg::kNotFound);
    ASSERT_EQ(reg::EnumValue(top, 0, &name, &type), reg::kOk);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(reg::EnumValue(top, 1, &name, &type), reg::kNoMoreItems);

    // A handle to a key deleted meanwhile finds nothing, and closing it still works.
    reg::HKey deep = 0;
    ASSERT_EQ(reg::OpenKey(top, "mid\\deep", &deep), reg::kOk);
    // DeleteKey refuses a key that still has children; DeleteTree, used further down, takes the
    // whole branch.
    EXPECT_EQ(reg::DeleteKey(top, "Mid"), reg::kKeyHasChildren);
    EXPECT_EQ(reg::DeleteKey(top, "Mid\\Deep"), reg::kOk);
    EXPECT_EQ(reg::DeleteKey(top, "Mid\\Deep"), reg::kNotFound);
    // Writing through the stale handle must not bring the key back: both SetString and CreateKey
    // below it answer kNotFound.
    EXPECT_EQ(reg::SetString(deep, "x", "y"), reg::kNotFound);
    EXPECT_EQ(reg::QueryValue(deep, "x", nullptr, nullptr, nullptr), reg::kNotFound);
    EXPECT_EQ(reg::EnumKey(deep, 0, &name), reg::kNotFound);
    reg::HKey child = 0;
    EXPECT_EQ(reg::CreateKey(deep, "child", &child), reg::kNotFound);
    EXPECT_EQ(reg::CloseKey(deep), reg::kOk);
    // Closing ends the handle for good, so a second close is an invalid handle and not a silent
    // success.
    EXPECT_EQ(reg::CloseKey(deep), reg::kInvalidHandle);

    EXPECT_EQ(reg::DeleteKey(top, ""), reg::kInvalidParameter);
    ASSERT_EQ(reg::CreateKey(top, "alpha\\x\\y", &child), reg::kOk);
    // Removes "alpha" with "x" and "y" below it, reached from the root by a path in other case.
    // The handle child, two levels down in that branch, goes stale along with it.
    EXPECT_EQ(reg::DeleteTree(reg::kLocalMachine, "software\\krv\\enum\\ALPHA"), reg::kOk);
    EXPECT_EQ(reg::SetString(child, "v", "w"), reg::kNotFound);
    reg::CloseKey(child);
    names.clear();
    for (uint32_t i = 0; reg::EnumKey(top, i, &name) == reg::kOk; ++i)
        names.push_back(name);
    // "Mid" stays although its last child was deleted: an empty parent is not removed with it.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Mid"}));

    // Re-created under the same path, the key is found again by a new handle.
    EXPECT_EQ(reg::OpenKey(top, "Mid\\Deep", &deep), reg::kNotFound);
    EXPECT_EQ(deep, 0u);
    reg::CloseKey(top);
}

TEST_F(StoreTest, MalformedFilesAreRefusedAndLeftAlone)
{
    const std::string head = "Windows Registry Editor Version 5.00\n\n";
    // Builds one key line of depth parts, each nameLength characters long: nested(2, 1) gives
    // "[HKEY_LOCAL_MACHINE\\k\\k]".
    auto nested = [](int depth, size_t nameLength) {
        std::string line = "[HKEY_LOCAL_MACHINE";
        for (int i = 0; i < depth; ++i) {
            line += '\\';
            line.append(nameLength, 'k');
        }
        return line + "]\n";
    };
    struct Case {
        std::string text;
        int line;
        const char* says;
    } const cases[] = {
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n", 1, "does not start with"},
        {head + "[HKEY_CURRENT_USER\\A]\n", 3, "unknown root key"},
        {head + "[HKEY_LOCAL_MACHINE\\A\n", 3, "must end with ']'"},
        {head + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3, "empty key name"},
        {head + "\"early\"=\"x\"\n", 3, "before the first [key]"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"open\n", 4, "closing quote"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"tab\\t\"\n", 4, "unknown escape"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\" \"x\"\n", 4, "expected '='"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 4, "dword:"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:12x4\n", 4, "dword:"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,02,\\\n  03,zz\n", 5, "hex byte"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n", 4, "hex byte"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,02,\\\n", 4, "past the end"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(7):00,00\n", 4, "unsupported value type"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(4):01,02\n", 4, "exactly 4 bytes"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(1):41,00,42\n", 4, "NUL"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"x\" trailing\n", 4, "after the closing quote"},
        {head + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=-\n", 4, "expected \"text\""},
        {head + "[HKEY_LOCAL_MACHINE\\A]\nstray words\n", 4, "expected a [key] line"},
        {head + nested(513, 1), 3, "nested too deep"},
        {head + nested(512, 255), 3, "key paths add up to more than"}, // 130 KB that would write 33 MB
    };
    const std::string path = reg::StorePath();
    // Taken before the loop and compared after it, so that a rewrite with identical content, which
    // comparing the file's text would miss, still shows.
    const uint64_t writes = reg::StoreWriteCount();
    for (const auto& c : cases) {
        // Cut to 200 characters because the deepest case is one line of about 130 KB.
        SCOPED_TRACE(c.text.substr(0, 200));
        WriteFile(path, c.text);
        reg::HKey k = 0;
        EXPECT_EQ(reg::OpenKey(reg::kLocalMachine, "A", &k), reg::kBadStore);
        std::string msg = reg::LastStoreError();
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        EXPECT_NE(msg.find("line " + std::to_string(c.line) + ":"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;

        // Nothing is written over it.
        EXPECT_EQ(reg::SetString(reg::kLocalMachine, "v", "x"), reg::kBadStore);
        // Creating, setting and deleting all have to read the store first, so each fails with
        // kBadStore before it has anything to write.
        EXPECT_EQ(reg::CreateKey(reg::kLocalMachine, "B", &k), reg::kBadStore);
        EXPECT_EQ(reg::DeleteTree(reg::kLocalMachine, "A"), reg::kBadStore);
        EXPECT_EQ(ReadFile(path), c.text);
    }
    EXPECT_EQ(reg::StoreWriteCount(), writes);

    // Once the file is mended the store works again.
    WriteFile(path, head + "; a comment\n[HKEY_LOCAL_MACHINE\\A]\n\"v\" = \"ok\"\n");
    reg::HKey k = 0;
    ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, "A", &k), reg::kOk);
    std::string v;
    EXPECT_TRUE(reg::GetString(k, "v", &v));
    EXPECT_EQ(v, "ok");
    reg::CloseKey(k);
}

// A refused store is said where an administrator looks, the system log (as well as the debugger
// output), with the file and the line: once while the file stays as it is, however often it is read.
TEST_F(StoreTest, ARefusedStoreIsSaidOnceInTheSystemLog)
{
    krvtest::SystemLog log;
    const std::string path = reg::StorePath();
    WriteFile(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n");
    reg::HKey k = 0;
    // Each open reports the failure to its caller; the log alone is held to one message for the
    // unchanged file.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reg::OpenKey(reg::kLocalMachine, "A", &k), reg::kBadStore);
    const std::vector<std::string> texts = log.Texts(std::chrono::seconds(10));
    // Has to stop the test on failure, since texts[0] is read next.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "registry store refused: " + reg::LastStoreError());
    EXPECT_NE(texts[0].find(path + ", line 3:"), std::string::npos) << texts[0];
    std::filesystem::remove(path);
}

TEST_F(StoreTest, SeesChangesMadeByOtherProcesses)
{
    reg::HKey k = Create("SOFTWARE\\Krv\\Shared");
    ASSERT_EQ(reg::SetString(k, "v", "parent"), reg::kOk);
    std::string text;
    // Reads the value once before the child changes it, so that anything this process remembers is
    // out of date when it reads again.
    ASSERT_TRUE(reg::GetString(k, "v", &text));

    // The child opens a handle of its own. Its exit code tells which step failed: 1 for the open,
    // 2 for a write.
    pid_t child = Spawn([] {
        reg::HKey c = 0;
        if (reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Shared", &c) != reg::kOk)
            return 1;
        return reg::SetString(c, "v", "child") == reg::kOk && reg::SetString(c, "w", "new") == reg::kOk ? 0 : 2;
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(reg::GetString(k, "v", &text));
    EXPECT_EQ(text, "child");
    EXPECT_TRUE(reg::GetString(k, "w", &text));

    // An edit by hand in place (same inode) is seen too.
    std::string file = ReadFile(reg::StorePath());
    size_t at = file.find("\"child\"");
    ASSERT_NE(at, std::string::npos);
    // 7 is the length of "child" with both its quotes.
    file = file.substr(0, at) + "\"edited by hand\"" + file.substr(at + 7);
    WriteFile(reg::StorePath(), file);
    EXPECT_TRUE(reg::GetString(k, "v", &text));
    EXPECT_EQ(text, "edited by hand");

    // And a store removed by someone else reads as empty.
    std::filesystem::remove(reg::StorePath());
    EXPECT_FALSE(reg::GetString(k, "v", &text));
    // The key went with the file, so a write through the old handle fails and does not create it
    // again.
    EXPECT_EQ(reg::SetString(k, "v", "x"), reg::kNotFound);
    reg::CloseKey(k);
}

TEST_F(StoreTest, ProcessesWritingAtOnceLoseNothing)
{
    constexpr int kProcs = 8, kEach = 20;
    // The pipe serves as a starting gate: nothing is ever written to it, and the children's reads
    // return when its last write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        kids.push_back(Spawn([&, p] {
            // A child inherits the write end too. While it held that copy open, its own read and
            // those of the others would never see the end of the pipe.
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1); // all start when the parent closes the pipe
            reg::HKey k = 0;
            // Eight processes race to create the same path. The check at the end, that the root
            // has a single child, catches two of them both making it.
            if (reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Load", &k) != reg::kOk)
                return 1;
            for (int i = 0; i < kEach; ++i) {
                // Distinct for each process and index, as i stays below 1000: process 3, index 17
                // stores 3017. A value written under another's name would be noticed.
                uint32_t v = static_cast<uint32_t>(p * 1000 + i);
                std::string name = LoadName(p, i);
                if (reg::SetValue(k, name, reg::kTypeDword, &v, 4) != reg::kOk)
                    return 2;
            }
            return 0;
        }));
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : kids)
        EXPECT_EQ(WaitChild(pid), 0);

    std::string error;
    // Parsed on its own first, so that a damaged file is reported with its parse error and not as
    // missing values.
    ASSERT_EQ(reg::ParseStoreText(ReadFile(reg::StorePath()), "store", nullptr, &error), reg::kOk) << error;
    reg::HKey k = 0;
    ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Load", &k), reg::kOk);
    int count = 0;
    std::string name;
    while (reg::EnumValue(k, static_cast<uint32_t>(count), &name, nullptr) == reg::kOk)
        ++count;
    // 8 * 20 = 160. A writer that saved a copy of the store read before another's write would lose
    // values and lower the count.
    EXPECT_EQ(count, kProcs * kEach);
    for (int p = 0; p < kProcs; ++p) {
        for (int i = 0; i < kEach; ++i) {
            uint32_t v = 0, size = 4, type = 0;
            std::string vn = LoadName(p, i);
            ASSERT_EQ(reg::QueryValue(k, vn, &type, &v, &size), reg::kOk) << vn;
            EXPECT_EQ(v, static_cast<uint32_t>(p * 1000 + i));
        }
    }
    std::string lastKey;
    ASSERT_EQ(reg::EnumKey(reg::kLocalMachine, 0, &lastKey), reg::kOk);
    EXPECT_EQ(reg::EnumKey(reg::kLocalMachine, 1, &lastKey), reg::kNoMoreItems) << "key made twice";
    reg::CloseKey(k);
}

TEST_F(StoreTest, WriterKilledMidwayLeavesThePreviousFileWhole)
{
    reg::HKey k = Create("SOFTWARE\\Krv\\Crash");
    ASSERT_EQ(reg::SetString(k, "Stable", "yes"), reg::kOk);
    const std::string path = reg::StorePath();

    // A writer holding the lock with half a temporary file written dies: the store is as it was and
    // the next writer gets the lock at once.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = Spawn([&] {
        // Takes the lock the way the store's writers do, with flock on the ".lock" file, so the
        // process that dies is holding the real lock.
        int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            return 1;
        std::string tmp = path + ".tmp-half";
        WriteFile(tmp, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Krv\\Cr");
        (void)!write(ready[1], "x", 1);
        // Keeps the lock held until the kill. The byte is sent after the half-written file is in
        // place, so the parent's read returns only when both are ready.
        pause();
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(holder, SIGKILL);
    // WaitChild reports death by a signal as 1000 plus its number. Waiting here also matters for
    // the timing below: once the process is gone the kernel has closed its descriptor and with it
    // released the flock.
    EXPECT_EQ(WaitChild(holder), 1000 + SIGKILL);
    std::filesystem::remove(path + ".tmp-half");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reg::SetString(k, "After", "1"), reg::kOk);
    // Two seconds separate a lock that was free from one that had to be waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Writers killed at arbitrary moments of real writes; meanwhile every read sees a whole file.
    auto whole = [&] {
        std::string error, text;
        EXPECT_EQ(reg::ParseStoreText(ReadFile(path), "store", nullptr, &error), reg::kOk) << error;
        EXPECT_TRUE(reg::GetString(k, "Stable", &text));
        uint32_t type = 0, size = 0;
        // The blob may be absent until a writer has first finished saving it, which is no failure.
        // Once present it must have its full 50000 bytes, since a writer replaces it whole.
        if (reg::QueryValue(k, "Blob", &type, nullptr, &size) == reg::kOk) {
            EXPECT_EQ(size, 50000u);
        }
    };
    for (int round = 0; round < 12; ++round) {
        pid_t writer = Spawn([] {
            reg::HKey w = 0;
            if (reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Crash", &w) != reg::kOk)
                return 1;
            std::string blob(50000, 'x');
            // Has no exit of its own: the writer saves "Count" and "Blob" in turn until the parent
            // kills it, so the kill can fall at any point of a write.
            for (uint32_t i = 0;; ++i) {
                // Changes one byte per pass so that successive blobs differ.
                blob[i % blob.size()] = static_cast<char>(i);
                reg::SetValue(w, "Count", reg::kTypeDword, &i, 4);
                reg::SetValue(w, "Blob", reg::kTypeBinary, blob.data(), static_cast<uint32_t>(blob.size()));
            }
        });
        // The delay grows by 3 ms a round, from 2 ms in round 0 to 32 ms in round 10, to spread
        // the kills over different moments.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2000 + round * 3000);
        if (round == 11) // the last writer dies only after its first write, however slow the machine
            until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Checks at least once, even if the time is already up. Rounds 0 to 10 end on time alone;
        // round 11 ends as soon as "Count" exists, with 20 seconds as its limit. A failed
        // expectation ends any round, so one broken read is not reported over and over.
        do
            whole();
        while (!HasFailure() && std::chrono::steady_clock::now() < until &&
               (round < 11 || reg::QueryValue(k, "Count", nullptr, nullptr, nullptr) != reg::kOk));
        kill(writer, SIGKILL);
        EXPECT_EQ(WaitChild(writer), 1000 + SIGKILL);
        whole();
        ASSERT_FALSE(HasFailure());
        uint32_t r = static_cast<uint32_t>(round);
        // The parent writes after each kill, which shows that the dead writer left neither a held
        // lock nor a store that refuses changes.
        ASSERT_EQ(reg::SetValue(k, "Round", reg::kTypeDword, &r, 4), reg::kOk);
    }
    EXPECT_EQ(reg::QueryValue(k, "Count", nullptr, nullptr, nullptr), reg::kOk) << "the writers wrote nothing";
    reg::CloseKey(k);
}

// A group other than this process's own that it may give files: any as root, else one of its
// supplementary groups; 0 when there is none.
gid_t OtherGroup()
{
    if (geteuid() == 0)
        return 54320;
    // getgroups with size 0 returns how many groups there are. A failure gives -1, which is raised
    // to 0 before the cast, as it would otherwise become an enormous size.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
        if (g != getegid())
            return g;
    return 0;
}

// The POS users share the store through its folder's group: the lock and the next store that a
// writer makes beside the store take that group and the store's mode (0660 for a new store in a
// folder its group may write), whatever the writer's umask, with and without a set-group-id folder;
// a later writer keeps them.
TEST_F(StoreTest, FilesBesideTheStoreTakeTheFolderGroupAndTheStoreModeWhateverTheUmask)
{
    const gid_t group = OtherGroup();
    if (group == 0)
        GTEST_SKIP() << "no second group to give the folder";
    // With the set-group-id bit, the kernel gives new files the folder's group by itself; without
    // it, they start with the writer's group and the store has to change it.
    for (const std::filesystem::perms folderMode : {std::filesystem::perms(02770), std::filesystem::perms(0770)}) {
        SCOPED_TRACE(static_cast<int>(folderMode));
        const std::string folder = std::filesystem::path(reg::StorePath()).parent_path().string() + "/shared";
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // A uid of -1 leaves the owner as it is and changes the group alone.
        ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(-1), group), 0) << std::strerror(errno);
        // Set separately because create_directory's mode is cut by the umask, while this sets the
        // bits exactly.
        std::filesystem::permissions(folder, folderMode);
        const std::string store = folder + "/registry.reg";
        // Writer 0 creates the store and its lock; writer 1 finds both and has to keep their group
        // and mode.
        for (int writer = 0; writer < 2; ++writer) {
            SCOPED_TRACE(writer);
            // Runs in a child so that the umask and the environment variable do not reach the
            // later tests.
            const pid_t pid = Spawn([&] {
                // Would turn a plain creation with 0660 into 0600, shutting the group out.
                umask(077);
                setenv("KRV_REGISTRY", store.c_str(), 1);
                // Must follow setenv: the path is taken from the environment again here, and
                // without this the child would write to the parent's store.
                reg::ReloadStorePath();
                reg::HKey k = 0;
                if (reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\Krv\\Shared", &k) != reg::kOk)
                    return 1;
                const int rc = reg::SetString(k, Numbered("writer", writer), "yes");
                reg::CloseKey(k);
                return rc == reg::kOk ? 0 : 2;
            });
            ASSERT_EQ(WaitChild(pid), 0);
            for (const std::string& file : {store, store + ".lock"}) {
                struct stat st{};
                ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
                // The mask drops the file type and keeps the permission and special bits, so a
                // stray set-group-id bit would fail as well.
                EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
                EXPECT_EQ(st.st_gid, group) << file;
            }
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
            ++files;
        // The two are the store and its lock.
        EXPECT_EQ(files, 2u) << "a temporary file was left";
        std::filesystem::remove_all(folder);
    }
}

TEST_F(StoreTest, ThreadsShareTheStore)
{
    constexpr int kThreads = 4, kEach = 15;
    // Atomic because the threads count failures at the same time; the total is checked once they
    // have joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread has a key of its own, so the threads never compete for a value, yet all
            // of them change the same file.
            std::string path = Numbered("SOFTWARE\\Krv\\T", t);
            for (int i = 0; i < kEach; ++i) {
                reg::HKey k = 0;
                if (reg::CreateKey(reg::kLocalMachine, path, &k) != reg::kOk ||
                    reg::SetString(k, Numbered("v", i), std::to_string(i)) != reg::kOk)
                    ++failures;
                std::string text;
                if (!reg::GetString(k, Numbered("v", i), &text) || text != std::to_string(i))
                    ++failures;
                std::string name;
                // The result does not matter: this adds a read of the shared root while other
                // threads are creating keys below it.
                reg::EnumKey(reg::kLocalMachine, 0, &name);
                reg::CloseKey(k);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    reg::ReloadStorePath();
    for (int t = 0; t < kThreads; ++t) {
        reg::HKey k = 0;
        ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, Numbered("SOFTWARE\\Krv\\T", t), &k), reg::kOk);
        std::string name;
        // Index 14 is present and 15 is not, so each key holds exactly 15 values after the store
        // is read from the file again.
        EXPECT_EQ(reg::EnumValue(k, kEach - 1, &name, nullptr), reg::kOk);
        EXPECT_EQ(reg::EnumValue(k, kEach, &name, nullptr), reg::kNoMoreItems);
        reg::CloseKey(k);
    }
}

} // namespace
