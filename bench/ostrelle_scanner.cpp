// The check scanner page's image figures on the real stack (libkrv.so, the simulator's printer on
// COM5, the image pushed in server role to port 9000): reading ImageData of a 1 MB and a 5 MB image
// in the None conversion through the control object, and the page's Save As of it (the read, the
// characters turned back into bytes, the file written in 512-byte blocks). Runs on Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include "bench/own_store.h"
#include "opos/control.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "sim/image_peer.h"
#include "sim/simulator.h"
#include "testapp/App.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frm_Sample.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QAbstractItemView>

#include <filesystem>
#include <memory>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";

// No box stops a benchmark; the save dialog answers one file.
class QuietPrompter final : public Prompter
{
  public:
    // Rig fills this in before any save, so Save As goes straight to that path without waiting for
    // a person to choose one.
    QString file;
    void MessageBox(const QString&) override {}
    int ErrorEvent(const QString&) override { return 12; }
    void ShowModal(QDialog&) override {}
    void Hourglass(bool) override {}
    void Beep() override {}
    QString SaveFileName(QWidget*) override { return file; }
};

// Created on the first call and then shared by the later ones. QApplication keeps references to
// argc and argv, which is why they are static. The platform variable has to be in the environment
// before the constructor runs, because Qt picks its platform plugin there.
QApplication& Qt()
{
    static int argc = 1;
    static char name[] = "bench_ostrelle_scanner";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// `path` is the device class and entry name joined by a backslash, relative to kServiceOposKey.
void Entry(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> values)
{
    reg::HKey key = 0;
    reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + path, &key);
    for (const auto& [name, text] : values)
        reg::SetString(key, name, text);
    reg::CloseKey(key);
}

// The page with the scanner opened, claimed in server role and enabled, holding an image of
// `bytes` bytes.
struct Rig
{
    // App is constructed over controls and prompter, so both are declared before it and outlive
    // it.
    sim::Simulator sim;
    OposControls controls;
    QuietPrompter prompter;
    std::unique_ptr<App> app;
    frmCheckScanner* page = nullptr;
    std::string dir;
    // Stays false on every early return from the constructor. Callers check it first, since page
    // is still null if setup stopped before the App was made.
    bool ok = false;

    explicit Rig(size_t bytes)
    {
        Qt();
        UseOwnStore("ostrelle_scanner");
        dir = std::filesystem::temp_directory_path() / ("krv-bench-scanner-dev-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The directory name holds the process id, so two runs at once do not share devices. It is
        // set before AddPty and before the library is loaded.
        setenv("KRV_DEVICES", dir.c_str(), 1);
        if (sim.AddPty(5).empty())
            return;
        Entry("POSPrinter\\Printer1", {{"", "KRV_OPOS.POSPrinter 1.8"}, {"Protocol", "DTR"}, {"Port", "COM5"},
                                       {"Baudrate", "9600"}, {"Parity", "NONE"}, {"CheckedForScanner", "1"},
                                       {"HasScanner", "1"}, {"USBAccept", "0"}});
        // Uses repeats the path of the printer entry written just above; the two strings have to
        // stay the same.
        Entry("CheckScanner\\Scanner1", {{"", "KRV_OPOS.CheckScanner 1.8"}, {"Uses", "POSPrinter\\Printer1"},
                                         {"CheckScannerType", "43"}, {"ConnectionTimeout", "3000"}});
        // Registration runs once per process although each benchmark run builds a new Rig; later
        // rigs reuse the first result, a failure included.
        static const bool registered = [] {
            auto lib = plat::InprocLibrary::Load(kLibrary);
            return lib && !plat::Failed(lib->RegisterServer());
        }();
        if (!registered)
            return;
        prompter.file = QString::fromStdString(dir + "/saved.tif");
        app = std::make_unique<App>(controls, prompter);
        page = &app->CheckScanner();
        page->cmdOpen_Click();
        page->cmdClaim_Click();
        page->cmdEnable_Click();
        page->cmdEnableDataEvent_Click();
        // The size must be at least 3 for the fixed leading bytes. In the rest, i * 31 alone would
        // repeat exactly every 4096 bytes, as 4096 * 31 is a multiple of 256; adding i / 4096
        // makes neighbouring blocks differ. Byte 3 is 93, while byte 4099 is 94.
        std::vector<uint8_t> image(bytes);
        image[0] = 0x49, image[1] = 0x49, image[2] = 0x2A;
        for (size_t i = 3; i < bytes; ++i)
            image[i] = static_cast<uint8_t>(i * 31 + i / 4096);
        if (!sim::ImagePeer::Push(9000, {sim::WithHeader(image)}))
            return;
        // Runs the event loop in slices of up to 10 ms until the text appears in the log, for at
        // most 30 seconds. The whole log is searched each time, so a line written before the wait
        // began also counts.
        auto waitForLine = [this](const char* what) {
            QElapsedTimer bound;
            bound.start();
            while (bound.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                if (LastLines().contains(QString::fromLatin1(what)))
                    return true;
            }
            return false;
        };
        if (!waitForLine("StatusUpdateEvent"))
            return;
        page->cmdTemp_Click();
        if (!waitForLine("DataEvent"))
            return;
        // In the None conversion one character stands for one byte, so a 1 MB image must come back
        // as 1048576 characters; a shorter answer leaves the rig unusable.
        ok = page->OPOSCheckScanner1->GetPropertyString("ImageData").size() == qsizetype(bytes);
    }
    ~Rig()
    {
        // The App goes before its device directory is removed. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // One log row per line of text, oldest row index first; empty when the list view is not found.
    QString LastLines()
    {
        auto* list = app->Main().findChild<QAbstractItemView*>(QStringLiteral("lstStatusResults"));
        QString text;
        for (int i = 0; list && i < list->model()->rowCount(); ++i)
            text += list->model()->index(i, 0).data().toString() + QLatin1Char('\n');
        return text;
    }
};

void BM_ImageDataRead(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    // Building the rig, with its waits for events, happens before the loop and is not timed.
    Rig rig(bytes);
    if (!rig.ok) {
        state.SkipWithError("no image in the service");
        return;
    }
    for (auto _ : state) {
        const QString data = rig.page->OPOSCheckScanner1->GetPropertyString("ImageData");
        benchmark::DoNotOptimize(data.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Wall-clock time is used, so waiting and work on other threads count towards the rate, not just
// this thread's CPU time.
BENCHMARK(BM_ImageDataRead)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveAs(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    Rig rig(bytes);
    if (!rig.ok) {
        state.SkipWithError("no image in the service");
        return;
    }
    for (auto _ : state) {
        rig.page->mnuSaveAs_Click();
        // The check is kept out of the timing. It looks at both the page's message and the size on
        // disk, and each iteration saves to the same path.
        state.PauseTiming();
        if (rig.page->txtMessages->text() != QLatin1String("File Written") ||
            QFileInfo(rig.prompter.file).size() != qint64(bytes))
            state.SkipWithError("the file was not written whole");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SaveAs)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save's own work, without the read: the characters turned back and written.
void BM_WriteImageBytes(benchmark::State& state)
{
    Qt();
    const auto bytes = static_cast<qsizetype>(state.range(0));
    // Each character is U+20AC, whose code is above 255, so no input character is already its own
    // byte value.
    QString data(bytes, QChar(0x20AC));
    const std::string file = std::filesystem::temp_directory_path() / ("krv-bench-scanner-" + std::to_string(getpid()));
    for (auto _ : state) {
        // Opening, truncating and closing are part of the timed work, as the QFile is destroyed at
        // the end of each iteration. Unbuffered mode passes each write on to the system instead of
        // letting QFile gather them.
        QFile out(QString::fromStdString(file));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        benchmark::DoNotOptimize(frmCheckScanner::WriteImageBytes(out, data));
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteImageBytes)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
