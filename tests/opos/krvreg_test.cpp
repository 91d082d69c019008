// The registration tool, run as a program against this test's registry store.
#include "platform/activation.h"
#include "tests/opos/opos_fixture.h"
#include "tests/support/isolate.h"

#include <cstdlib>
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
        const char* says;
    } cases[] = {
        {"no library", "", "", 2, "usage"},
        {"two libraries", "a.so b.so", "", 2, "usage"},
        {"unknown option", "-x " + krvtest::kServiceModule, "", 2, "usage"},
        {"missing file", krvtest::TestDir() + "/missing.so", "", 1, "cannot load"},
        {"not a library", text, "", 1, "cannot load"},
        // the server's own registration fails: its store cannot be written
        {"store not writable", krvtest::kServiceModule, "KRV_REGISTRY=/proc/krv/registry.reg", 1,
         "DllRegisterServer"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Krvreg(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    }
    const ToolRun help = Krvreg("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: krvreg [-u]"), std::string::npos) << help.out;
}

} // namespace
