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

namespace realstack {

// Call from initTestCase (QVERIFY inside).
inline void SetUp(sim::Simulator& simulator)
{
    namespace fs = std::filesystem;
    namespace reg = plat::reg;
    fs::copy_file(KRV_SOURCE_DIR "/scripts/demo.reg", reg::StorePath(), fs::copy_options::overwrite_existing);
    reg::ReloadStorePath();
    QVERIFY(!simulator.AddPty(5).empty());
    const std::string krvreg = std::string(KRV_BINARY_DIR) + "/krvreg " + KRV_BINARY_DIR + "/libkrv.so >" +
                               krvtest::TestDir() + "/krvreg.out 2>&1";
    QCOMPARE(std::system(krvreg.c_str()), 0);
    reg::ReloadStorePath(); // another process wrote the store
}

} // namespace realstack
