// Ostrelle's figures: the status log (10,000 lines, and one more line with its repaint as the log
// grows), start-up to the main window exposed, the first Open that loads libkrv.so, and a burst
// of 1,000 events through the host (events per second, the longest time the GUI thread stays out
// of its loop); the printer page's property report (108 calls through the real control object) and
// the statistics dialog's retrieve and print, on the simulator's printer. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (under
// xvfb-run: QT_QPA_PLATFORM=xcb).
#include "bench/own_store.h"
#include "opos/control.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "testapp/App.h"
#include "testapp/frmPrinter.h"
#include "testapp/frmStatistics.h"
#include "testapp/frm_Sample.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QTest>
#include <QTimer>

#include "sim/simulator.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";
const std::string kServiceModule = std::string(KRV_TEST_BINARY_DIR) + "/libopos_service.so";

// No box ever stops a benchmark.
class QuietPrompter final : public Prompter
{
  public:
    void MessageBox(const QString&) override {}
    int ErrorEvent(const QString&) override { return 12; }
    void ShowModal(QDialog&) override {}
    void Hourglass(bool) override {}
};

QApplication& Qt()
{
    static int argc = 1;
    static char name[] = "bench_ostrelle";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

void WriteEntry(const char* deviceClass, const char* name, const char* progId,
                std::initializer_list<std::pair<const char*, const char*>> values = {})
{
    reg::HKey key = 0;
    reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + deviceClass + "\\" + name, &key);
    reg::SetString(key, "", progId);
    for (const auto& [value, text] : values)
        reg::SetString(key, value, text);
    reg::CloseKey(key);
}

QAbstractItemView* Log(App& app)
{
    return app.Main().findChild<QAbstractItemView*>("lstStatusResults");
}

void BM_StatusLog10000(benchmark::State& state)
{
    Qt();
    OposControls controls;
    QuietPrompter prompter;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>(controls, prompter);
        app->Main().show();
        if (!QTest::qWaitForWindowExposed(&app->Main()))
            state.SkipWithError("the main window was not exposed");
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i)
            app->Main().AddStatusLine(QStringLiteral(":  Result of Printer.PrintNormal:  OPOS_SUCCESS"));
        QCoreApplication::processEvents(); // the repaint the loop owes
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StatusLog10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One more line and its repaint, with the log already holding range(0) lines.
void BM_StatusLogOneMoreLine(benchmark::State& state)
{
    Qt();
    OposControls controls;
    QuietPrompter prompter;
    App app(controls, prompter);
    for (int64_t i = 0; i < state.range(0); ++i) // hidden: no layout while filling
        app.Main().AddStatusLine(QStringLiteral(":  filler"));
    app.Main().show();
    if (!QTest::qWaitForWindowExposed(&app.Main()))
        state.SkipWithError("the main window was not exposed");
    QAbstractItemView* list = Log(app);
    for (auto _ : state) {
        app.Main().AddStatusLine(QStringLiteral(":  Result of CashDrawer1.OpenDrawer:  OPOS_SUCCESS"));
        QCoreApplication::processEvents(); // the selection moves to it and scrolls it into view
        list->viewport()->repaint();
    }
}
BENCHMARK(BM_StatusLogOneMoreLine)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_StartUpToMainWindowExposed(benchmark::State& state)
{
    Qt();
    OposControls controls;
    QuietPrompter prompter;
    for (auto _ : state) {
        App app(controls, prompter);
        app.Main().show();
        if (!QTest::qWaitForWindowExposed(&app.Main()))
            state.SkipWithError("the main window was not exposed");
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_StartUpToMainWindowExposed)->Unit(benchmark::kMillisecond)->Iterations(10);

// The printer page's Open: with range(0) 1 the library is loaded by it (unloaded again after each
// Close); with 0 another printer holds it loaded.
void BM_PrinterPageOpen(benchmark::State& state)
{
    Qt();
    static const bool prepared = [] {
        UseOwnStore("ostrelle");
        WriteEntry("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter 1.8",
                   {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                    {"PrinterType", "0"}});
        auto lib = plat::InprocLibrary::Load(kLibrary);
        return lib && !plat::Failed(lib->RegisterServer());
    }();
    if (!prepared) {
        state.SkipWithError("libkrv.so cannot be registered");
        return;
    }
    OposControls controls;
    QuietPrompter prompter;
    App app(controls, prompter);
    frmPrinter& page = app.Printer();
    std::unique_ptr<PrinterControl> holder;
    if (state.range(0) == 0) {
        holder = controls.MakePrinter();
        holder->Open(QStringLiteral("Printer1"));
    }
    for (auto _ : state) {
        page.cmdOpenPrinter_Click();
        state.PauseTiming();
        if (page.OPOSPOSPrinter1->State() != OPOS_S_IDLE) {
            state.SkipWithError("open failed");
            break;
        }
        page.OPOSPOSPrinter1->Close();
        plat::FreeUnusedLibraries();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "loads libkrv.so" : "libkrv.so already loaded");
}
BENCHMARK(BM_PrinterPageOpen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1,000 events raised on the test service's thread, logged by the printer page through the host.
void BM_EventBurst1000(benchmark::State& state)
{
    Qt();
    static const bool prepared = [] {
        UseOwnStore("ostrelle");
        WriteEntry("POSPrinter", "Burst", "KRVTest.Service");
        auto lib = plat::InprocLibrary::Load(kServiceModule);
        return lib && !plat::Failed(lib->RegisterServer());
    }();
    if (!prepared) {
        state.SkipWithError("the test service cannot be registered");
        return;
    }
    OposControls controls;
    QuietPrompter prompter;
    App app(controls, prompter);
    frmPrinter& page = app.Printer();
    auto* devices = page.findChild<QComboBox*>("cboPrtDevices");
    int entry = devices->findText(QStringLiteral("Burst"));
    if (entry < 0) {
        devices->addItem(QStringLiteral("Burst"));
        entry = devices->count() - 1;
    }
    devices->setCurrentIndex(entry);
    page.cmdOpenPrinter_Click();
    // the longest stretch the loop is away, measured by a zero timer's gaps
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::nanoseconds longestGap{0};
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, std::chrono::duration_cast<std::chrono::nanoseconds>(now - last));
        last = now;
    });
    int64_t events = 0;
    for (auto _ : state) {
        const int lines = app.Main().Counter;
        int32_t data = 1000;
        QString text;
        last = std::chrono::steady_clock::now();
        tick.start();
        page.OPOSPOSPrinter1->DirectIO(3, data, text);
        QElapsedTimer bound;
        bound.start();
        while (app.Main().Counter < lines + 667 && bound.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        tick.stop();
        data = 0;
        page.OPOSPOSPrinter1->DirectIO(6, data, text);
        events += 1000;
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["longest_out_of_loop_ms"] = std::chrono::duration<double, std::milli>(longestGap).count();
    state.counters["longest_batch_ms"] = std::chrono::duration<double, std::milli>(app.Pump().LongestBatch()).count();
    page.OPOSPOSPrinter1->Close();
}
BENCHMARK(BM_EventBurst1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The real printer control object, counted, with the answers the windows need to go ahead while the
// printer service cannot be enabled yet: CheckHealth(1) and DeviceEnabled read as 0 and True. Every
// call still goes through the real control object and the service.
class CountedPrinter final : public PrinterControl
{
  public:
    explicit CountedPrinter(std::unique_ptr<PrinterControl> real) : m_real(std::move(real)) {}
    int64_t calls = 0;
    bool goAhead = false;

    void SetEventHandlers(opos::EventHandlers h) override { m_real->SetEventHandlers(std::move(h)); }
    int32_t Open(const QString& n) override { return Count(m_real->Open(n)); }
    int32_t Close() override { return Count(m_real->Close()); }
    int32_t ClaimDevice(int32_t t) override { return Count(m_real->ClaimDevice(t)); }
    int32_t ReleaseDevice() override { return Count(m_real->ReleaseDevice()); }
    int32_t CheckHealth(int32_t level) override
    {
        const int32_t rc = Count(m_real->CheckHealth(level));
        return goAhead ? OPOS_SUCCESS : rc;
    }
    int32_t DirectIO(int32_t c, int32_t& d, QString& t) override { return Count(m_real->DirectIO(c, d, t)); }
    int32_t GetPropertyNumber(const char* name) override
    {
        const int32_t v = Count(m_real->GetPropertyNumber(name));
        return goAhead && QByteArray(name) == "DeviceEnabled" ? 1 : v;
    }
    void SetPropertyNumber(const char* name, int32_t v) override { ++calls, m_real->SetPropertyNumber(name, v); }
    QString GetPropertyString(const char* name) override { return ++calls, m_real->GetPropertyString(name); }
    void SetPropertyString(const char* name, const QString& v) override { ++calls, m_real->SetPropertyString(name, v); }
    int32_t OpenResult() override { return Count(m_real->OpenResult()); }
    int32_t BeginInsertion(int32_t t) override { return Count(m_real->BeginInsertion(t)); }
    int32_t BeginRemoval(int32_t t) override { return Count(m_real->BeginRemoval(t)); }
    int32_t EndInsertion() override { return Count(m_real->EndInsertion()); }
    int32_t EndRemoval() override { return Count(m_real->EndRemoval()); }
    int32_t ResetStatistics(const QString& s) override { return Count(m_real->ResetStatistics(s)); }
    int32_t RetrieveStatistics(QString& s) override { return Count(m_real->RetrieveStatistics(s)); }
    int32_t UpdateStatistics(const QString& s) override { return Count(m_real->UpdateStatistics(s)); }
    int32_t PrintNormal(int32_t st, const QString& d) override { return Count(m_real->PrintNormal(st, d)); }
    int32_t PrintBarCode(int32_t st, const QString& d, int32_t sy, int32_t h, int32_t w, int32_t a, int32_t tp) override
    {
        return Count(m_real->PrintBarCode(st, d, sy, h, w, a, tp));
    }
    int32_t PrintBitmap(int32_t st, const QString& f, int32_t w, int32_t a) override
    {
        return Count(m_real->PrintBitmap(st, f, w, a));
    }
    int32_t SetBitmap(int32_t n, int32_t st, const QString& f, int32_t w, int32_t a) override
    {
        return Count(m_real->SetBitmap(n, st, f, w, a));
    }
    int32_t RotatePrint(int32_t st, int32_t r) override { return Count(m_real->RotatePrint(st, r)); }
    int32_t CutPaper(int32_t p) override { return Count(m_real->CutPaper(p)); }

  private:
    int32_t Count(int32_t v)
    {
        ++calls;
        return v;
    }
    std::unique_ptr<PrinterControl> m_real;
};

class CountedControls final : public ControlFactory
{
  public:
    CountedPrinter* printer = nullptr;
    std::unique_ptr<PrinterControl> MakePrinter() override
    {
        auto p = std::make_unique<CountedPrinter>(m_real.MakePrinter());
        printer = p.get();
        return p;
    }
    std::unique_ptr<DrawerControl> MakeDrawer() override { return m_real.MakeDrawer(); }
    std::unique_ptr<MicrControl> MakeMicr() override { return m_real.MakeMicr(); }
    std::unique_ptr<ScannerControl> MakeScanner() override { return m_real.MakeScanner(); }

  private:
    OposControls m_real;
};

// Printer1 on the simulator's COM5, libkrv.so registered; false when that cannot be done.
bool SimulatedPrinter()
{
    static sim::Simulator* simulator = nullptr;
    static const bool ready = [] {
        UseOwnStore("ostrelle");
        const std::string devices = std::string(getenv("KRV_REGISTRY")) + ".devices";
        std::filesystem::create_directories(devices);
        setenv("KRV_DEVICES", devices.c_str(), 1);
        simulator = new sim::Simulator; // lives to the end of the program
        if (simulator->AddPty(5).empty())
            return false;
        WriteEntry("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter 1.8",
                   {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                    {"PrinterType", "0"}});
        auto lib = plat::InprocLibrary::Load(kLibrary);
        return lib && !plat::Failed(lib->RegisterServer());
    }();
    return ready;
}

// The printer page over the counted printer: open, claimed, enabled as far as the service goes.
frmPrinter& ReadyPrinterPage(App& app)
{
    frmPrinter& page = app.Printer();
    page.cmdOpenPrinter_Click();
    page.cmdClaimPrinter_Click();
    page.cmdEnablePrinter_Click();
    return page;
}

// The program over the counted printer, the printer page's printer open, claimed and enabled as far
// as the service goes (when it cannot be enabled, the counted printer lets the windows go ahead).
struct ReadyProgram
{
    CountedControls controls;
    QuietPrompter prompter;
    App app{controls, prompter};
    frmPrinter& page;
    CountedPrinter& printer;
    bool enabled;
    ReadyProgram() : page(ReadyPrinterPage(app)), printer(*controls.printer), enabled(printer.DeviceEnabled())
    {
        printer.goAhead = !enabled;
    }
    ~ReadyProgram() { page.OPOSPOSPrinter1->Close(); }
};

// One click of "OPOS Properties": CheckHealth 1, 2, 3, the 105 property reads, the print.
void BM_PropertyReport(benchmark::State& state)
{
    Qt();
    if (!SimulatedPrinter()) {
        state.SkipWithError("no simulated printer");
        return;
    }
    ReadyProgram p;
    int64_t calls = 0;
    for (auto _ : state) {
        const int64_t before = p.printer.calls;
        p.page.cmdPrintProperties_Click();
        calls = p.printer.calls - before;
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.SetLabel(p.enabled ? "printed" : "printer not enabled: the service answers the print with 111");
}
BENCHMARK(BM_PropertyReport)->Unit(benchmark::kMicrosecond);

// One Send of the statistics dialog: RetrieveStatistics("All Tallies") and the print of its answer.
void BM_StatisticsRetrieveAndPrint(benchmark::State& state)
{
    Qt();
    if (!SimulatedPrinter()) {
        state.SkipWithError("no simulated printer");
        return;
    }
    ReadyProgram p;
    frmStatistics& dialog = p.app.Statistics();
    dialog.Display(2);
    dialog.findChild<QComboBox*>(QStringLiteral("cboTallies"))->setEditText(QStringLiteral("All Tallies"));
    dialog.cmdAdd_Click();
    for (auto _ : state)
        dialog.cmdSend_Click();
    state.SetLabel(p.enabled ? "retrieved and printed" : "printer not enabled: the service answers both calls with 111");
}
BENCHMARK(BM_StatisticsRetrieveAndPrint)->Unit(benchmark::kMicrosecond);

} // namespace
