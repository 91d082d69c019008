// The registration tool, run as a program against this test's registry store.
#include "platform/activation.h"
#include "platform/registry_text.h"
#include "tests/opos/opos_fixture.h"
#include "tests/support/isolate.h"
#include "tests/support/registry_entries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

using namespace plat;

namespace {

const std::string kTool = std::string(KRV_BINARY_DIR) + "/krvreg";

struct ToolRun
{
    int status;
    std::string out;
};

// Runs krvreg with `args` (a shell word list); `env` goes before it.
ToolRun Krvreg(const std::string& args, const std::string& env = "")
{
    const std::string outFile = krvtest::TestDir() + "/krvreg.out";
    const std::string command = env + " " + kTool + " " + args + " >" + outFile + " 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

bool Registered(const char* progId)
{
    CLSID clsid;
    std::string path;
    return Succeeded(CLSIDFromProgID(progId, &clsid)) && Succeeded(InprocServerPath(clsid, &path)) &&
           path == krvtest::kServiceModule;
}

TEST(Krvreg, RegistersAndUnregistersALibraryInTheStore)
{
    ToolRun r = Krvreg(krvtest::kServiceModule);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("registered"), std::string::npos) << r.out;
    reg::ReloadStorePath(); // another process wrote the store
    EXPECT_TRUE(Registered("KRVTest.Service"));
    EXPECT_TRUE(Registered("KRVTest.Partial"));

    r = Krvreg("-u " + krvtest::kServiceModule);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("unregistered"), std::string::npos) << r.out;
    reg::ReloadStorePath();
    EXPECT_FALSE(Registered("KRVTest.Service"));
    EXPECT_FALSE(Registered("KRVTest.Partial"));
    reg::HKey key = 0;
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "CLSID", &key), reg::kOk) << "the CLSID root stays";
    reg::CloseKey(key);
}

TEST(Krvreg, FailuresExitNonZero)
{
    const std::string text = krvtest::TestDir() + "/text.so";
    std::ofstream(text) << "not a library\n";
    const struct
    {
        const char* what;
        std::string args;
        std::string env;
        int status;
        std::string says;
    } cases[] = {
        {"no library", "", "", 2, "usage"},
        {"two libraries", "a.so b.so", "", 2, "usage"},
        {"unknown option", "-x " + krvtest::kServiceModule, "", 2, "usage"},
        {"missing file", krvtest::TestDir() + "/missing.so", "", 1, "cannot load"},
        {"not a library", text, "", 1, "cannot load"},
        // the server's own registration fails: its store cannot be written; the message names the
        // store and the system's reason
        {"store not writable", krvtest::kServiceModule, "KRV_REGISTRY=/proc/registry.reg", 1,
         "DllRegisterServer of " + krvtest::kServiceModule + " failed: 0x80040201 (registry store "
         "/proc/registry.reg: /proc/registry.reg.lock: No such file or directory)"},
        // a missing folder is not made: the tool says what to create
        {"store folder missing", krvtest::kServiceModule, "KRV_REGISTRY=" + krvtest::TestDir() + "/none/r.reg", 1,
         "its folder " + krvtest::TestDir() + "/none does not exist"},
        {"import without a file", "--import", "", 2, "usage"},
        {"import of a missing file", "--import " + krvtest::TestDir() + "/missing.reg", "", 1, "cannot read"},
        {"import into a missing folder", "--import " + text, "KRV_REGISTRY=/nonexistent/r.reg", 1,
         "install -d -o root -g krv -m 2770 /nonexistent"},
        {"list with an argument", "--list x", "", 2, "usage"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Krvreg(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    }
    const ToolRun help = Krvreg("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: krvreg [-u]"), std::string::npos) << help.out;
    EXPECT_FALSE(std::filesystem::exists(krvtest::TestDir() + "/none")) << "the folder was made";
}

// --import merges a .reg file into the store (what is not in the file stays), --list shows the
// device entries, --export writes the store back as text that imports again.
TEST(Krvreg, ImportsListsAndExportsDeviceEntries)
{
    const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
    {
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, krvtest::kServiceRoot + "POSPrinter\\Printer1", &key), reg::kOk);
        ASSERT_EQ(reg::SetString(key, "Kept", "yes"), reg::kOk);
        ASSERT_EQ(reg::SetString(key, "Port", "COM9"), reg::kOk);
        reg::CloseKey(key);
    }
    const std::string file = krvtest::TestDir() + "/devices.reg";
    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                           "; a printer on COM1 and a drawer beside it\n"
                           "[" << root << "POSPrinter\\Printer1]\n"
                           "@=\"KRV_OPOS.POSPrinter 1.8\"\n\"Port\"=\"COM1\"\n\"PrinterType\"=\"9\"\n\n"
                           "[" << root << "CashDrawer\\Drawer1]\n"
                           "@=\"KRV_OPOS.CashDrawer 1.8\"\n\"Uses\"=\"POSPrinter\\\\Printer1\"\n";
    ToolRun r = Krvreg("--import " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("imported " + file + " into " + krvtest::TestDir() + "/registry.reg"), std::string::npos)
        << r.out;
    reg::ReloadStorePath();
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "Printer1", "Port"), "COM1");
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "Printer1", "Kept"), "yes") << "values not in the file stay";
    EXPECT_EQ(krvtest::ReadDeviceValue("CashDrawer", "Drawer1", "Uses"), "POSPrinter\\Printer1");

    r = Krvreg("--list");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("POSPrinter\\Printer1  \"KRV_OPOS.POSPrinter 1.8\"  PrinterType=9  Port=COM1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CashDrawer\\Drawer1  \"KRV_OPOS.CashDrawer 1.8\"  Uses=POSPrinter\\Printer1"),
              std::string::npos)
        << r.out;

    // a malformed file changes nothing and names its line
    const std::string bad = krvtest::TestDir() + "/bad.reg";
    std::ofstream(bad) << "Windows Registry Editor Version 5.00\n[" << root << "POSPrinter\\P2]\n\"Port\"=COM2\n";
    const uint64_t writes = reg::StoreWriteCount();
    r = Krvreg("--import " + bad);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("nothing imported: " + bad + ", line 3"), std::string::npos) << r.out;
    reg::ReloadStorePath();
    EXPECT_EQ(krvtest::ReadDeviceValue("POSPrinter", "P2", "Port"), "<missing>");
    EXPECT_EQ(reg::StoreWriteCount(), writes);

    // the export is the store's text, and imports into an empty store to the same text
    const std::string exported = krvtest::TestDir() + "/exported.reg";
    r = Krvreg("--export " + exported);
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(exported);
    std::stringstream text;
    text << in.rdbuf();
    std::string store;
    ASSERT_EQ(reg::ExportStoreText(&store), reg::kOk);
    EXPECT_EQ(text.str(), store);
    const std::string other = "KRV_REGISTRY=" + krvtest::TestDir() + "/other.reg";
    ASSERT_EQ(Krvreg("--import " + exported, other).status, 0);
    r = Krvreg("--export", other);
    EXPECT_EQ(r.out, store);

    // a new store in a folder its group may write is writable by that group too
    const std::string shared = krvtest::TestDir() + "/shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(02770));
    ASSERT_EQ(Krvreg("--import " + exported, "KRV_REGISTRY=" + shared + "/registry.reg").status, 0);
    EXPECT_EQ(std::filesystem::status(shared + "/registry.reg").permissions(), std::filesystem::perms(0660));
    const std::string own = krvtest::TestDir() + "/own";
    std::filesystem::create_directory(own);
    std::filesystem::permissions(own, std::filesystem::perms(0755));
    ASSERT_EQ(Krvreg("--import " + exported, "KRV_REGISTRY=" + own + "/registry.reg").status, 0);
    EXPECT_EQ(std::filesystem::status(own + "/registry.reg").permissions(), std::filesystem::perms(0644))
        << "a folder of its owner alone";

    // a store without device entries has none to list; a store that does not exist is an error
    const std::string classesOnly = krvtest::TestDir() + "/classes.reg";
    std::ofstream(classesOnly) << "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n";
    ASSERT_EQ(Krvreg("--import " + classesOnly, "KRV_REGISTRY=" + krvtest::TestDir() + "/empty.reg").status, 0);
    r = Krvreg("--list", "KRV_REGISTRY=" + krvtest::TestDir() + "/empty.reg");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no device entries in " + krvtest::TestDir() + "/empty.reg"), std::string::npos) << r.out;
    r = Krvreg("--list", "KRV_REGISTRY=" + krvtest::TestDir() + "/none.reg");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("krvreg: the registry store " + krvtest::TestDir() + "/none.reg does not exist"),
              std::string::npos)
        << r.out;
}

} // namespace
