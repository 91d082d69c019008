// Costs of the peer registry, the printer-station slots, the guarded service pointers and the
// unsolicited-status dispatcher (from a status event to the hook on the open printer).
#include "comm/SO_DeviceCommon.h"
#include "comm/nexus.h"
#include "comm/printer_station.h"
#include "comm/service_pointer.h"
#include "core/opos.h"
#include "platform/event.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

class BenchService final : public SO_DeviceCommon {
public:
    explicit BenchService(int32_t channel) : SO_DeviceCommon(nullptr)
    {
        CommChannel = channel;
        m_ServiceName = "POSPrinter";
        // Both callbacks change `own`'s list and leave `other` untouched; remove() drops the
        // entries equal to `other` and does nothing if there are none.
        m_pLinkCallback = [](SO_DeviceCommon* other, SO_DeviceCommon* own) { own->m_PeerList.push_back(other); };
        m_pUnlinkCallback = [](SO_DeviceCommon* other, SO_DeviceCommon* own) { own->m_PeerList.remove(other); };
    }
    ~BenchService() = default;
    int32_t OpenService(const char*, const char*) override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Claim(int32_t) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t CheckHealth(int32_t) override { return 0; }
    int32_t COFreezeEvents(int32_t) override { return 0; }
    int32_t ClearInput() override { return 0; }
    int32_t ClearOutput() override { return 0; }
    int32_t DirectIO(int32_t, int32_t*, char*, int32_t*) override { return 0; }
    void SetPropertyNumber(int32_t, int32_t) override {}
    void SetPropertyString(int32_t, const char*, int32_t) override {}
    void GetPropertyNumber(int32_t, int32_t*) override {}
    void GetPropertyString(int32_t, char*, int32_t*) override {}
    void OnPrinterRecCoverOpened() override { hookDone.Set(); }

    // Auto-reset, so one Wait uses up the signal and the next iteration cannot be released by the
    // previous hook.
    plat::Event hookDone{plat::Event::kAutoReset};
};

void BM_StationExchange(benchmark::State& state)
{
    CPrinterStation& station = GetPrinterStation();
    int32_t v = kStationFree;
    for (auto _ : state) {
        // The value returned picks the next one to write: kStationFree leads to kStationDocument,
        // anything else to kStationFree. Each call thus depends on the one before.
        v = station.ExchangeStationSlot(9, v == kStationFree ? kStationDocument : kStationFree);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StationExchange);

// Register and unregister one service on a channel that holds `range(0)` services already.
void BM_NexusRegisterUnRegister(benchmark::State& state)
{
    std::vector<std::unique_ptr<BenchService>> peers;
    for (int i = 0; i < state.range(0); ++i) {
        // The registry is given raw pointers; the services live on the heap, so growth of the
        // vector does not move them.
        peers.push_back(std::make_unique<BenchService>(0));
        GetNexus().Register(peers.back().get(), &peers.back()->m_PeerList);
    }
    BenchService s(0);
    for (auto _ : state) {
        GetNexus().Register(&s, &s.m_PeerList);
        GetNexus().UnRegister(&s);
    }
    // Must come before the vector destroys the services whose addresses were registered.
    for (auto& p : peers)
        GetNexus().UnRegister(p.get());
}
BENCHMARK(BM_NexusRegisterUnRegister)->Arg(0)->Arg(4)->Arg(32);

void BM_ServicePointerCall(benchmark::State& state)
{
    BenchService s(0);
    pPrtSO.Set(&s);
    for (auto _ : state)
        benchmark::DoNotOptimize(pPrtSO.Call([](SO_DeviceCommon* p) { benchmark::DoNotOptimize(p); }));
    pPrtSO.Clear(&s);
}
BENCHMARK(BM_ServicePointerCall);

// A cover event signalled (as the port's receive thread does) until the printer's hook has run on
// the channel's dispatcher.
void BM_UsmEventToHook(benchmark::State& state)
{
    BenchService printer(5);
    pPrtSO.Set(&printer);
    printer.CreateUSMThread(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the dispatcher's first look
    for (auto _ : state) {
        printer.m_USMCoverErrorEvent->Set();
        printer.hookDone.Wait(-1);
    }
    // The thread is closed while `printer` still exists, because the hook it runs sets a member of
    // `printer`.
    printer.CloseUSMThread(5);
    pPrtSO.Clear(&printer);
}
BENCHMARK(BM_UsmEventToHook)->UseRealTime();

} // namespace
