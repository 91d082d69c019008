// The real stack of Ostrelle's end-to-end tests, as the demo runs it: the demo's registry template,
// libkrv.so registered by krvreg, the printer on COM5 served by the simulator's pseudo-terminal.
#pragma once

#include "fakes.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace realstack {

// Waits, turning Qt's loop, until `done` (bounded).
template <class Done> bool Pump(Done done)
{
    return krvtest::WaitUntil([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// The program on the real control objects; its boxes are recorded, not shown.
struct Program
{
    OposControls controls;
    fakes::FakePrompter prompter;
    App app{controls, prompter};
    Program()
    {
        prompter.lineCount = [this] { return app.Main().Counter; };
    }
    // The main window's list from line `from` on: its lines, or one text.
    QStringList Log(int from = 0) { return fakes::Lines(app.Main()).mid(from); }
    QString Text(int from = 0) { return Log(from).join('\n'); }
};

// The MICR page after the cheque ")123456789) 12345678( 1234" (reader symbols) was read: its fields
// show the parsed line; then the cheque is removed and the MICR closed by the page's buttons.
inline void ShowsTheChequeAndRemovesIt(QWidget& page)
{
    const std::pair<const char*, const char*> fields[] = {
        {"txtRawMICRData", "t123456789t 12345678o 1234"}, {"txtBankNumber", "45678"},
        {"txtTransitNumber", "123456789"}, {"txtAccountNumber", "12345678"}, {"txtSerialNumber", "1234"},
        {"txtCheckType", "1"},
    };
    for (auto [name, text] : fields)
        QCOMPARE(page.findChild<QLineEdit*>(name)->text(), QString(text));
    for (const char* button : {"cmdMICRBegRmvl", "cmdMICREndRmvl", "cmdCloseMICR"})
        page.findChild<QPushButton*>(button)->click();
}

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

// The krvsim program on COM5 as the demo starts it (the printer type of the demo's entry, a control
// socket, a receipt file), its log in the test's folder. Start from initTestCase and Stop from
// cleanupTestCase (QVERIFY inside).
class Krvsim
{
  public:
    void Start(const QStringList& more = {})
    {
        m_control = krvtest::TestDir() + "/krvsim.sock";
        m_sim.setProcessChannelMode(QProcess::MergedChannels);
        m_sim.setStandardOutputFile(Log());
        m_sim.start(KRV_BINARY_DIR "/sim/krvsim",
                    QStringList{"--pty", "5", "--type", "9", "--control", QString::fromStdString(m_control),
                                "--receipt", QString::fromStdString(krvtest::TestDir() + "/receipt.txt")} +
                        more);
        QVERIFY(m_sim.waitForStarted(10000));
        const std::string com5 = std::string(std::getenv("KRV_DEVICES")) + "/com5";
        QString status;
        QVERIFY(krvtest::WaitUntil([&] {
            status = Command("status"); // the socket's file comes before its listening
            return std::filesystem::exists(com5) && status != "no connection";
        }));
        QCOMPARE(status,
                 QString("ok: online, cover closed, paper ok, slip out, drawer sensor clear, errors 00"));
    }

    // One command on the control socket; its answer line.
    QString Command(const QString& line)
    {
        const int fd = plat::UnixConnect(m_control);
        if (fd < 0)
            return "no connection";
        const QByteArray out = (line + "\n").toUtf8();
        plat::Send(fd, out.constData(), size_t(out.size()), 5000);
        QByteArray answer;
        while (!answer.contains('\n') && plat::WaitReadable(fd, 10000) > 0) {
            char buf[512];
            const long n = plat::Recv(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, n);
        }
        plat::CloseSocket(fd);
        return QString::fromUtf8(answer).trimmed();
    }

    // Ends krvsim, which must end well (its log's end is shown when not).
    void Stop()
    {
        m_sim.terminate();
        const bool ended = m_sim.waitForFinished(10000);
        QFile log(Log());
        if (log.open(QIODevice::ReadOnly) &&
            (!ended || m_sim.exitStatus() != QProcess::NormalExit || m_sim.exitCode() != 0))
            qWarning("krvsim's log:\n%s", log.readAll().right(4000).constData());
        QVERIFY(ended);
        QCOMPARE(m_sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_sim.exitCode(), 0);
    }

  private:
    static QString Log() { return QString::fromStdString(krvtest::TestDir() + "/krvsim.log"); }

    QProcess m_sim;
    std::string m_control;
};

} // namespace realstack
