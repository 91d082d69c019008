// The way an application reaches the library: krvreg registers libkrv.so in the store, a control
// object finds its device entry, creates the service object by the ProgID there, and talks to it by
// member name; after the last release the library is unloaded.
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

bool StillLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Runs krvreg with `args`; its exit status, its output in *out.
int Krvreg(const std::string& args, std::string* out)
{
    const std::string outFile = krvtest::TestDir() + "/krvreg.out";
    const int raw = std::system((kKrvreg + " " + args + " >" + outFile + " 2>&1").c_str());
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

void WriteDevice(const std::string& deviceClass, const std::string& name, const std::string& progId)
{
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + deviceClass + "\\" + name,
                             &key),
              reg::kOk);
    reg::SetString(key, "", progId);
    reg::CloseKey(key);
}

std::string Stamp(const std::string& deviceClass, const std::string& name)
{
    reg::HKey key = 0;
    std::string service;
    if (reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + deviceClass + "\\" + name, &key) ==
        reg::kOk) {
        reg::GetString(key, "Service", &service);
        reg::CloseKey(key);
    }
    return service;
}

// Every class from its control object. The device services answer their opens as far as this
// library carries them (the failure code of work not built yet); the path to them is the real one.
TEST(EndToEnd, ControlObjectsReachTheServiceObjectsOfTheRegisteredLibrary)
{
    WriteDevice("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter 1.8");
    WriteDevice("CashDrawer", "Drawer1", "KRV_OPOS.CashDrawer 1.8");
    WriteDevice("MICR", "MICR1", "KRV_OPOS.MICR 1.8");
    WriteDevice("CheckScanner", "Scanner1", "KRV_OPOS.CheckScanner 1.8");
    std::string said;
    ASSERT_EQ(Krvreg(kLibrary, &said), 0) << said;
    reg::ReloadStorePath(); // another process wrote the store
    EXPECT_EQ(Stamp("POSPrinter", "Printer1"), kLibrary);
    EXPECT_EQ(Stamp("CheckScanner", "Scanner1"), kLibrary);

    {
        opos::PosPrinter printer;
        opos::CashDrawer drawer;
        opos::Micr micr;
        opos::CheckScanner scanner;
        for (auto [control, name] : {std::pair<opos::ControlObject*, const char*>{&printer, "Printer1"},
                                     {&drawer, "Drawer1"},
                                     {&micr, "MICR1"},
                                     {&scanner, "Scanner1"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(control->State(), OPOS_S_CLOSED);
            EXPECT_EQ(control->Open(name), OPOS_E_FAILURE);
            EXPECT_EQ(control->OpenResult(), opos::OPOS_OR_FAILEDOPEN) << "created and reached by name";
            EXPECT_EQ(control->State(), OPOS_S_CLOSED);
            EXPECT_TRUE(StillLoaded(kLibrary));
        }
        EXPECT_EQ(printer.Open("NoSuchPrinter"), OPOS_E_NOEXIST);
    }
    EXPECT_EQ(plat::FreeUnusedLibraries(), 1u);
    EXPECT_FALSE(StillLoaded(kLibrary)) << "the library stays mapped after its last release";

    ASSERT_EQ(Krvreg("-u " + kLibrary, &said), 0) << said;
    reg::ReloadStorePath();
    EXPECT_EQ(Stamp("POSPrinter", "Printer1"), "");
    opos::PosPrinter printer;
    EXPECT_EQ(printer.Open("Printer1"), OPOS_E_NOSERVICE) << "the ProgID is gone";
}

} // namespace
