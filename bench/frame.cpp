// Creating and releasing one service object: DllGetClassObject, CreateInstance (controlling
// unknown, trace, device, interface and common objects, the standard dispatch over the type table)
// and the last Release, per device class; the same through the loaded libkrv.so; and the whole path
// of an application, a control object's Open (registry entry, ProgID, class object, names looked
// up, OpenService) and the release that follows its failed open.
#include "com/com_server.h"
#include "com/type_library.h"
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "bench/own_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";

// A store of its own with libkrv.so registered and one entry per class naming it.
bool Prepared()
{
    static const bool ok = [] {
        UseOwnStore("frame");
        for (const SoClassInfo& c : kSoClasses) {
            reg::HKey key = 0;
            if (reg::CreateKey(reg::kLocalMachine,
                               std::string(opos::kServiceOposKey) + "\\" + c.deviceClass + "\\Bench1", &key) !=
                reg::kOk)
                return false;
            reg::SetString(key, "", c.versionedProgId);
            reg::CloseKey(key);
        }
        auto lib = plat::InprocLibrary::Load(kLibrary);
        return lib && plat::Succeeded(lib->RegisterServer());
    }();
    return ok;
}

// Class object, object, release: inside this program.
void BM_CreateRelease(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("libkrv.so cannot be registered");
        return;
    }
    const SoClassInfo& c = kSoClasses[state.range(0)];
    state.SetLabel(c.deviceClass);
    for (auto _ : state) {
        plat::IClassFactory* factory = nullptr;
        plat::IDispatch* dispatch = nullptr;
        if (plat::Failed(DllGetClassObject(c.clsid, plat::IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
            plat::Failed(factory->CreateInstance(nullptr, plat::IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            state.SkipWithError("creation failed");
            break;
        }
        dispatch->Release();
        factory->Release();
    }
}
BENCHMARK(BM_CreateRelease)->DenseRange(0, kSoClassCount - 1)->Repetitions(5)->ReportAggregatesOnly(true);

// The same through the entry points of the loaded library.
void BM_CreateReleaseLoaded(benchmark::State& state)
{
    auto lib = Prepared() ? plat::InprocLibrary::Load(kLibrary) : nullptr;
    if (!lib) {
        state.SkipWithError("libkrv.so cannot be loaded");
        return;
    }
    const SoClassInfo& c = kSoClasses[state.range(0)];
    state.SetLabel(c.deviceClass);
    for (auto _ : state) {
        plat::ComPtr<plat::IClassFactory> factory;
        plat::ComPtr<plat::IDispatch> dispatch;
        if (plat::Failed(lib->GetClassObject(c.clsid, plat::IID_IClassFactory, factory.PutVoid())) ||
            plat::Failed(factory->CreateInstance(nullptr, plat::IID_IDispatch, dispatch.PutVoid()))) {
            state.SkipWithError("creation failed");
            break;
        }
    }
}
BENCHMARK(BM_CreateReleaseLoaded)->DenseRange(0, kSoClassCount - 1)->Repetitions(5)->ReportAggregatesOnly(true);

// A control object's Open and the release of its service object (the drawer's entry names no
// port: its OpenService fails, OpenResult OPOS_OR_FAILEDOPEN, after the whole path).
void BM_ControlObjectOpen(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("libkrv.so cannot be registered");
        return;
    }
    opos::CashDrawer drawer;
    for (auto _ : state) {
        if (drawer.Open("Bench1") == OPOS_SUCCESS || drawer.OpenResult() != opos::OPOS_OR_FAILEDOPEN) {
            state.SkipWithError("the service object was not reached");
            break;
        }
    }
}
BENCHMARK(BM_ControlObjectOpen)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
