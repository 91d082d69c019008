// The real stack of Ostrelle's end-to-end tests, as the demo runs it: the demo's registry template,
// libkrv.so registered by krvreg, the printer on COM5 served by the simulator's pseudo-terminal.
#pragma once

#include "platform/registry.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"

#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace realstack {

// The demo's registry store with libkrv.so registered by krvreg. With `asFirstWritten` the store is
// brought back to the set-up the tests of this kind were written for: the printer of type 0 without
// a check scanner (the demo runs type 9 with the scanner fitted). Call from initTestCase.
inline void Store(bool asFirstWritten)
{
    namespace fs = std::filesystem;
    namespace reg = plat::reg;
    fs::copy_file(KRV_SOURCE_DIR "/scripts/demo.reg", reg::StorePath(), fs::copy_options::overwrite_existing);
    reg::ReloadStorePath();
    if (asFirstWritten) {
        const std::pair<const char*, std::vector<const char*>> gone[] = {
            {"POSPrinter\\Printer1", {"CheckedForScanner", "HasScanner", "USBAccept"}},
            {"MICR\\MICR1", {"CheckedForScanner", "HasScanner", "USBAccept"}},
            {"CheckScanner\\Scanner1", {"CheckScannerType", "ConnectionTimeout"}},
        };
        for (const auto& [path, names] : gone) {
            reg::HKey key = 0;
            QCOMPARE(reg::OpenKey(reg::kLocalMachine, std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + path, &key),
                     reg::kOk);
            for (const char* name : names)
                reg::DeleteValue(key, name);
            if (std::string(path) == "POSPrinter\\Printer1")
                QCOMPARE(reg::SetString(key, "PrinterType", "0"), reg::kOk);
            reg::CloseKey(key);
        }
    }
    const std::string krvreg = std::string(KRV_BINARY_DIR) + "/krvreg " + KRV_BINARY_DIR + "/libkrv.so >" +
                               krvtest::TestDir() + "/krvreg.out 2>&1";
    QCOMPARE(std::system(krvreg.c_str()), 0);
    reg::ReloadStorePath(); // another process wrote the store
}

// The store as above (first set-up) and the printer on COM5 served by `simulator`. Call from
// initTestCase (QVERIFY inside).
inline void SetUp(sim::Simulator& simulator)
{
    Store(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!simulator.AddPty(5).empty());
}

} // namespace realstack
