// What the Ostrelle tests put in place of the control objects and of the user: recording fake
// control objects that answer from a table and raise events at once, a Prompter that records every
// box (with the number of log lines there were when it showed) and answers the error box from a
// list, a fixture that makes the program's App over them, and the helpers every window test uses.
#pragma once

#include "opos/control.h"
#include "platform/registry.h"
#include "testapp/App.h"
#include "testapp/Controls.h"
#include "testapp/Prompter.h"
#include "testapp/frm_Sample.h"

#include <QtTest>
#include <QtWidgets>
#include <QAbstractItemView>
#include <QListWidget>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace fakes {

// Every call the fakes of one factory saw, in order, each as "<label>.<call>".
struct CallLog
{
    QStringList all;
};

template <class Interface> class FakeControl : public Interface
{
  public:
    FakeControl(QString label, CallLog& log) : label(std::move(label)), m_log(log) {}

    const QString label;
    QStringList calls;                   // this control's calls: "Open(Printer1)", "set PowerNotify=0"
    std::map<QString, int32_t> answers;  // by method name ("Open") or "set <property>"; default 0
    std::map<QString, int32_t> numbers;  // property reads; State starts 1 (closed)
    std::map<QString, QString> strings;
    opos::EventHandlers handlers;
    int32_t openResult = 0;
    bool recordReads = false;                // property reads recorded too: "get State"
    std::function<void(const QString& call)> onCall; // after each recorded call ("set CharacterSet=850")
    std::optional<QString> statisticsAnswer; // RetrieveStatistics replaces its argument with it

    void SetEventHandlers(opos::EventHandlers h) override { handlers = std::move(h); }
    int32_t Open(const QString& deviceName) override
    {
        const int32_t rc = Call("Open", "Open(" + deviceName + ")");
        if (rc == 0)
            numbers["State"] = 2;
        return rc;
    }
    int32_t Close() override
    {
        const int32_t rc = Call("Close", "Close()");
        if (rc == 0) { // closed now
            numbers["State"] = 1;
            numbers["DeviceEnabled"] = 0;
        }
        return rc;
    }
    int32_t ClaimDevice(int32_t timeoutMs) override
    {
        return Call("Claim", "Claim(" + QString::number(timeoutMs) + ")");
    }
    int32_t ReleaseDevice() override { return Call("ReleaseDevice", "ReleaseDevice()"); }
    int32_t CheckHealth(int32_t level) override { return Call("CheckHealth", "CheckHealth(" + QString::number(level) + ")"); }
    int32_t DirectIO(int32_t command, int32_t& data, QString& text) override
    {
        return Call("DirectIO", QString("DirectIO(%1, %2, %3)").arg(command).arg(data).arg(text));
    }
    int32_t GetPropertyNumber(const char* name) override
    {
        if (recordReads)
            Record("get " + QString::fromLatin1(name));
        const auto it = numbers.find(QString::fromLatin1(name));
        if (it != numbers.end())
            return it->second;
        return QByteArray(name) == "State" ? 1 : 0;
    }
    void SetPropertyNumber(const char* name, int32_t value) override
    {
        const QString n = QString::fromLatin1(name);
        Record("set " + n + "=" + QString::number(value));
        const int32_t rc = Closed() ? 101 : Answer("set " + n);
        numbers["ResultCode"] = rc;
        if (rc == 0)
            numbers[n] = value;
        if (onCall)
            onCall(calls.last());
    }
    QString GetPropertyString(const char* name) override
    {
        if (recordReads)
            Record("get " + QString::fromLatin1(name));
        const auto it = strings.find(QString::fromLatin1(name));
        return it == strings.end() ? QString() : it->second;
    }
    void SetPropertyString(const char* name, const QString& value) override
    {
        Record("set " + QString::fromLatin1(name) + "=" + value);
        numbers["ResultCode"] = Closed() ? 101 : Answer("set " + QString::fromLatin1(name));
    }
    int32_t OpenResult() override { return openResult; }

  protected:
    void Record(const QString& call)
    {
        calls << call;
        m_log.all << label + "." + call;
    }
    int32_t Answer(const QString& key) const
    {
        const auto it = answers.find(key);
        return it == answers.end() ? 0 : it->second;
    }
    // A closed control answers 101 to everything but Open, as the real one does.
    bool Closed() const
    {
        const auto it = numbers.find("State");
        return it == numbers.end() || it->second == 1;
    }
    int32_t Call(const QString& method, const QString& call)
    {
        Record(call);
        const int32_t rc = method != "Open" && Closed() ? 101 : Answer(method);
        numbers["ResultCode"] = rc;
        if (onCall)
            onCall(call);
        return rc;
    }

    CallLog& m_log;
};

template <class Interface> class FakeDocument : public FakeControl<Interface>
{
  public:
    using FakeControl<Interface>::FakeControl;
    int32_t BeginInsertion(int32_t t) override { return this->Call("BeginInsertion", QString("BeginInsertion(%1)").arg(t)); }
    int32_t BeginRemoval(int32_t t) override { return this->Call("BeginRemoval", QString("BeginRemoval(%1)").arg(t)); }
    int32_t EndInsertion() override { return this->Call("EndInsertion", "EndInsertion()"); }
    int32_t EndRemoval() override { return this->Call("EndRemoval", "EndRemoval()"); }
};

template <class Interface> class FakeStatistics : public FakeDocument<Interface>
{
  public:
    using FakeDocument<Interface>::FakeDocument;
    int32_t ResetStatistics(const QString& s) override { return this->Call("ResetStatistics", "ResetStatistics(" + s + ")"); }
    int32_t RetrieveStatistics(QString& s) override
    {
        const int32_t rc = this->Call("RetrieveStatistics", "RetrieveStatistics(" + s + ")");
        if (this->statisticsAnswer)
            s = *this->statisticsAnswer;
        return rc;
    }
    int32_t UpdateStatistics(const QString& s) override { return this->Call("UpdateStatistics", "UpdateStatistics(" + s + ")"); }
};

class FakePrinter final : public FakeStatistics<PrinterControl>
{
  public:
    using FakeStatistics::FakeStatistics;
    int32_t PrintNormal(int32_t station, const QString& data) override
    {
        return Call("PrintNormal", QString("PrintNormal(%1, %2)").arg(station).arg(data));
    }
    int32_t PrintBarCode(int32_t station, const QString& data, int32_t symbology, int32_t height, int32_t width,
                         int32_t alignment, int32_t textPosition) override
    {
        return Call("PrintBarCode", QString("PrintBarCode(%1, %2, %3, %4, %5, %6, %7)")
                                        .arg(station).arg(data).arg(symbology).arg(height).arg(width)
                                        .arg(alignment).arg(textPosition));
    }
    int32_t PrintBitmap(int32_t station, const QString& fileName, int32_t width, int32_t alignment) override
    {
        return Call("PrintBitmap", QString("PrintBitmap(%1, %2, %3, %4)").arg(station).arg(fileName).arg(width).arg(alignment));
    }
    int32_t SetBitmap(int32_t number, int32_t station, const QString& fileName, int32_t width, int32_t alignment) override
    {
        return Call("SetBitmap", QString("SetBitmap(%1, %2, %3, %4, %5)").arg(number).arg(station).arg(fileName).arg(width).arg(alignment));
    }
    int32_t RotatePrint(int32_t station, int32_t rotation) override
    {
        return Call("RotatePrint", QString("RotatePrint(%1, %2)").arg(station).arg(rotation));
    }
    int32_t CutPaper(int32_t percentage) override { return Call("CutPaper", QString("CutPaper(%1)").arg(percentage)); }
};

class FakeDrawer final : public FakeControl<DrawerControl>
{
  public:
    using FakeControl::FakeControl;
    int32_t OpenDrawer() override { return Call("OpenDrawer", "OpenDrawer()"); }
};

class FakeMicr final : public FakeStatistics<MicrControl>
{
  public:
    using FakeStatistics::FakeStatistics;
};

class FakeScanner final : public FakeDocument<ScannerControl>
{
  public:
    using FakeDocument::FakeDocument;
    // The service's side of DirectIO, asked after the call is recorded (while open and unless an
    // answer is set): its result becomes ResultCode; what it writes into data and text comes back.
    std::function<int32_t(int32_t command, int32_t& data, QString& text)> directIO;

    int32_t RetrieveImage(int32_t by) override { return Call("RetrieveImage", QString("RetrieveImage(%1)").arg(by)); }
    int32_t DirectIO(int32_t command, int32_t& data, QString& text) override
    {
        const int32_t rc = Call("DirectIO", QString("DirectIO(%1, %2, %3)").arg(command).arg(data).arg(text));
        if (rc != 0 || !directIO)
            return rc;
        return numbers["ResultCode"] = directIO(command, data, text);
    }
    // Claimed follows the claim.
    int32_t ClaimDevice(int32_t timeoutMs) override
    {
        const int32_t rc = FakeDocument::ClaimDevice(timeoutMs);
        if (rc == 0)
            numbers["Claimed"] = 1;
        return rc;
    }
    int32_t ReleaseDevice() override
    {
        const int32_t rc = FakeDocument::ReleaseDevice();
        if (rc == 0)
            numbers["Claimed"] = 0;
        return rc;
    }
};

// Hands out fakes and keeps a pointer to each (valid while its page lives). Drawers are labelled
// Drawer1, Drawer2, ... in the order they are made.
class FakeFactory final : public ControlFactory
{
  public:
    CallLog log;
    FakePrinter* printer = nullptr;
    FakeMicr* micr = nullptr;
    std::vector<FakeDrawer*> drawers;
    int printersMade = 0;
    // applied to every printer made (tests that need it before the page is made)
    std::function<void(FakePrinter&)> preparePrinter;

    std::unique_ptr<PrinterControl> MakePrinter() override
    {
        auto p = std::make_unique<FakePrinter>("Printer", log);
        if (preparePrinter)
            preparePrinter(*p);
        printer = p.get();
        ++printersMade;
        return p;
    }
    std::unique_ptr<DrawerControl> MakeDrawer() override
    {
        auto d = std::make_unique<FakeDrawer>("Drawer" + QString::number(drawers.size() + 1), log);
        drawers.push_back(d.get());
        return d;
    }
    std::unique_ptr<MicrControl> MakeMicr() override
    {
        auto m = std::make_unique<FakeMicr>("MICR", log);
        micr = m.get();
        return m;
    }
    FakeScanner* scanner = nullptr;
    std::function<void(FakeScanner&)> prepareScanner; // applied to every scanner made
    std::unique_ptr<ScannerControl> MakeScanner() override
    {
        auto s = std::make_unique<FakeScanner>("Scanner", log);
        if (prepareScanner)
            prepareScanner(*s);
        scanner = s.get();
        return s;
    }
};

// A box the program showed, with the number of log lines there were at that moment.
struct Box
{
    int linesBefore;
    QString text;
    bool operator==(const Box& o) const { return linesBefore == o.linesBefore && text == o.text; }
};

class FakePrompter final : public Prompter
{
  public:
    std::function<int()> lineCount = [] { return 0; };
    std::vector<Box> boxes;         // message boxes
    std::vector<Box> errorBoxes;    // error event boxes (the prompt)
    std::deque<int> errorAnswers;   // answers of the error box in turn; Abort when none is left
    QStringList modals;             // objectNames of modal dialogs shown
    int hourglass = 0;              // nesting now
    int hourglassShown = 0;
    std::vector<Box> warnings;      // warning boxes: "<title>|<text>"
    CallLog* calls = nullptr;       // where a Wait is recorded ("Prompter.Wait(2000)"), when set

    void MessageBox(const QString& text) override { boxes.push_back({lineCount(), text}); }
    int ErrorEvent(const QString& prompt) override
    {
        errorBoxes.push_back({lineCount(), prompt});
        if (errorAnswers.empty())
            return -100;
        const int a = errorAnswers.front();
        errorAnswers.pop_front();
        return a;
    }
    void ShowModal(QDialog& dialog) override { modals << dialog.objectName(); }
    void Warning(const QString& text, const QString& title) override
    {
        warnings.push_back({lineCount(), title + "|" + text});
    }
    void Wait(int ms) override
    {
        if (calls)
            calls->all << "Prompter.Wait(" + QString::number(ms) + ")";
    }
    void Hourglass(bool on) override
    {
        hourglass += on ? 1 : -1;
        hourglassShown += on ? 1 : 0;
    }
    int beeps = 0;
    void Beep() override { ++beeps; }
    QString saveFileName; // the save dialog's answer ("" cancels)
    int saveDialogs = 0;
    QString SaveFileName(QWidget*) override
    {
        ++saveDialogs;
        return saveFileName;
    }
    QStringList BoxTexts() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.text;
        return t;
    }
};

// The configured devices of a class: exactly `names` (the class's key made anew).
inline void WriteDevices(const std::string& deviceClass, std::initializer_list<const char*> names)
{
    namespace reg = plat::reg;
    const std::string root = std::string(opos::kServiceOposKey) + "\\" + deviceClass;
    reg::DeleteTree(reg::kLocalMachine, root);
    for (const char* name : names) {
        reg::HKey key = 0;
        QCOMPARE(reg::CreateKey(reg::kLocalMachine, root + "\\" + name, &key), reg::kOk);
        reg::CloseKey(key);
    }
}

// A window's control by its name (the test ends when there is none).
template <class T = QAbstractButton> T* Find(QWidget* w, const char* name)
{
    T* child = w->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

inline void Click(QWidget* w, const char* name)
{
    Find(w, name)->click();
}

// The log's lines.
inline QStringList Lines(frm_Sample& main)
{
    auto* list = main.findChild<QAbstractItemView*>("lstStatusResults");
    QStringList lines;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        lines << list->model()->index(i, 0).data().toString();
    return lines;
}

// The program over fakes.
struct Program
{
    FakeFactory controls;
    FakePrompter prompter;
    std::unique_ptr<App> app;

    Program()
    {
        app = std::make_unique<App>(controls, prompter);
        prompter.lineCount = [this] { return app->Main().Counter; };
        prompter.calls = &controls.log;
    }
    frm_Sample& Main() { return app->Main(); }
    QStringList Log() { return Lines(app->Main()); }
};

} // namespace fakes
