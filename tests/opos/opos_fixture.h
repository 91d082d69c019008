// What the control-object tests share: the test service module, registered in this process's store
// with device entries that name it, and a message pump for the test thread.
#pragma once

#include "opos/control.h"
#include "platform/inproc.h"
#include "platform/msgqueue.h"
#include "platform/registry.h"
#include "tests/support/pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <dlfcn.h>
#include <poll.h>

namespace krvtest {

inline const std::string kServiceModule = std::string(KRV_TEST_MODULE_DIR) + "/libopos_service.so";

inline bool StillLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Writes HKLM\...\ServiceOPOS\<deviceClass>\<name> with `progId` as its default value (none when
// empty) and the values given.
inline void WriteDeviceEntry(const std::string& deviceClass, const std::string& name,
                             const std::string& progId,
                             std::initializer_list<std::pair<const char*, const char*>> values = {})
{
    namespace reg = plat::reg;
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine,
                             std::string(opos::kServiceOposKey) + "\\" + deviceClass + "\\" + name, &key),
              reg::kOk);
    if (!progId.empty())
        reg::SetString(key, "", progId);
    for (const auto& [value, text] : values)
        reg::SetString(key, value, text);
    reg::CloseKey(key);
}

// The test service registered the way its own DllRegisterServer does it, and the device entries
// of the tests; every test leaves the library unloaded.
class OposTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        auto lib = plat::InprocLibrary::Load(kServiceModule);
        ASSERT_TRUE(lib);
        ASSERT_EQ(lib->RegisterServer(), plat::S_OK);
        WriteDeviceEntry("POSPrinter", "Printer1", "KRVTest.Service");
        WriteDeviceEntry("POSPrinter", "NoProgId", "");
        WriteDeviceEntry("POSPrinter", "Unregistered", "KRVTest.Nothing");
        WriteDeviceEntry("POSPrinter", "Partial", "KRVTest.Partial");
        WriteDeviceEntry("POSPrinter", "Refuses", "KRVTest.Service", {{"OpenResult", "107"}});
        WriteDeviceEntry("CashDrawer", "Drawer1", "KRVTest.Service");
        WriteDeviceEntry("MICR", "MICR1", "KRVTest.Service");
        WriteDeviceEntry("CheckScanner", "Scanner1", "KRVTest.Service");
    }

    void TearDown() override
    {
        plat::FreeUnusedLibraries();
        EXPECT_FALSE(StillLoaded(kServiceModule)) << "a service object outlived its control object";
    }
};

} // namespace krvtest
