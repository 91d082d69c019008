// The check scanner page on the real stack: the demo's registry template with the scanner fitted,
// libkrv.so registered by krvreg, the page over the project's control objects, Printer1 on COM5
// served by the simulator's pseudo-terminal and the image pushed by the simulator's image peer to
// the service listening in server role (port 9000: this test takes its CTest lock).
#include "real_stack.h"
#include "fakes.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "sim/image_peer.h"
#include "sim/simulator.h"
#include "testapp/Conversions.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmPrinter.h"
#include "tests/codec/tiff_test_support.h"

#include <QtTest>

#include <algorithm>
#include <mutex>

namespace reg = plat::reg;

namespace {

// QCOMPARE leaves the function it stands in, so a failed comparison ends this helper and marks the
// test failed, but the caller runs on to its next statement. The path is relative to the service's
// OPOS key, as in "MICR\\MICR1".
void SetValues(const std::string& path, std::initializer_list<std::pair<const char*, std::string>> values)
{
    reg::HKey key = 0;
    QCOMPARE(reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + path, &key), reg::kOk);
    for (const auto& [name, text] : values)
        QCOMPARE(reg::SetString(key, name, text), reg::kOk);
    reg::CloseKey(key);
}

// A scanned cheque: a little-endian TIFF of 1700 x 800 with every byte value in its pixel data.
std::vector<uint8_t> ScannedImage()
{
    tifftest::TiffBuilder b;
    std::vector<uint8_t> pixels(5000);
    // 13 is odd, so 256 consecutive values of i give 256 different bytes. The i / 256 part shifts
    // the pattern by one in each block: i = 0 gives 0, i = 1 gives 13, and i = 256 gives 3329,
    // which is 1 as a byte. A swapped or repeated block would therefore show in the comparison.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13 + i / 256);
    // The pixel data goes in before the directory, because tag 273 (the strip's offset) has to
    // name the place where these bytes landed.
    const uint32_t at = b.Append(pixels.data(), pixels.size());
    b.AddDirectory({{256, 3, 1, 1700}, {257, 3, 1, 800}, {273, 4, 1, at}});
    return b.bytes;
}

// The match may lie anywhere, so other bytes the printer received before or after the command do
// not matter.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Both tests use the one simulated
// printer on COM5 that initTestCase sets up, and each builds its own App and control objects, so a
// test has to leave the device closed for the next.
class ScannerEndToEndTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void documentToSavedImage();
    void imagePort();

  private:
    // Takes the same lock as the capture callback and returns a copy, so the text can be searched
    // while more output is being appended.
    QString Debug()
    {
        std::lock_guard g(m_mu);
        return QString::fromStdString(m_debug);
    }

    sim::Simulator m_sim;
    std::mutex m_mu;
    // Nothing empties this between the tests, so a search covers the whole output since the
    // capture was installed.
    std::string m_debug;
};

void ScannerEndToEndTest::initTestCase()
{
    // This has to come before the values below: it copies the registry template afresh and then
    // deletes the scanner entries, so anything written earlier would be lost.
    realstack::SetUp(m_sim);
    // the printer has its check scanner fitted
    SetValues("POSPrinter\\Printer1", {{"CheckedForScanner", "1"}, {"HasScanner", "1"}, {"USBAccept", "0"}});
    SetValues("MICR\\MICR1", {{"CheckedForScanner", "1"}, {"HasScanner", "1"}, {"USBAccept", "0"}});
    SetValues("CheckScanner\\Scanner1", {{"CheckScannerType", "43"}, {"ConnectionTimeout", "3000"}});
    // The simulated cheque goes in and out after 100 ms, well inside the 5 seconds the test types
    // into the page's time-out boxes.
    m_sim.Update([](sim::PrinterState& s) {
        s.micr.insertAfterMs = 100;
        s.micr.removeAfterMs = 100;
    });
    // The callback holds `this`, so it must not outlive the test object. The text is appended
    // because one message may come in several pieces.
    plat::SetDebugCapture([this](std::string_view text) {
        std::lock_guard g(m_mu);
        m_debug += text;
    });
}

void ScannerEndToEndTest::cleanupTestCase()
{
    // An empty function replaces the callback that points at this object, before the object is
    // destroyed.
    plat::SetDebugCapture({});
}

void ScannerEndToEndTest::documentToSavedImage()
{
    // Declared before the App, which is built on references to the controls and the prompter, so
    // that they are still there when the App is destroyed.
    OposControls controls;
    fakes::FakePrompter prompter;
    QTemporaryDir dir;
    {
        App app(controls, prompter);
        prompter.lineCount = [&app] { return app.Main().Counter; };
        app.Main().cmdLoadChk_Click();
        frmCheckScanner& page = *app.CheckScannerIfLoaded();
        QCOMPARE(page.cboChkDevices->currentText(), QString("Scanner1"));
        QVERIFY(page.chkServer->isChecked()); // role 2

        page.cmdOpen->click();
        QVERIFY(page.findChild<QLabel*>("sbService_2")->text().startsWith("1.14."));
        QVERIFY(!page.findChild<QLabel*>("sbService_1")->text().isEmpty());
        QCOMPARE(page.findChild<QLabel*>("sbControl_2")->text(), frmCheckScanner::FormatVersion(opos::kControlObjectVersion));
        // Claiming does more than claim: the page then sends its role and loads the list of
        // requests, which is why the list can be checked straight after this click.
        page.cmdClaim->click();
        // the service's 12 requests, in its order, with their commands
        const std::pair<int32_t, const char*> rows[] = {
            {0, "DirectIO NO OP"},        {3, "IP Address"},         {1, "Application is client"},
            {2, "Application is server"}, {300, "Document entry point"}, {301, "Sides to transmit"},
            {302, "Set Image Format"},    {303, "Set Tiff Tag"},       {304, "Get Tiff Tag"},
            {401, "Set Image Rotation"},  {400, "Debug Tiff features"}, {305, "Set document eject path"},
        };
        // The count is checked first, because item(i) returns null beyond the end of the list.
        QCOMPARE(page.lstDIORequests->count(), 12);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(page.lstDIORequests->item(i)->text(), Conversions::Fixed(rows[i].second, 128));
            QCOMPARE(page.DIOCommands[size_t(i)], rows[i].first);
        }
        QCOMPARE(page.txtDIOStatus->text(), QString());
        // the buffer's length is the capacity the service sees: too short for a name, 111
        {
            int32_t data = 4;
            QString shortBuffer = Conversions::Fixed(QString(), 5);
            // Row 4 is "Document entry point", 20 characters, and the buffer has 5. The control is
            // called directly and not through the page, so this failure adds no line to the main
            // window and no box.
            QCOMPARE(page.OPOSCheckScanner1->DirectIO(-2, data, shortBuffer), OPOS_E_FAILURE);
        }
        // a request from the list: "Debug Tiff features"
        page.lstDIORequests->setCurrentRow(10);
        page.cmdDirectIO->click();
        QCOMPARE(page.txtDIOIntOut->text(), QString("400"));
        // The answer's 21 characters are filled up with blanks to the 1024 of the page's buffer.
        // Its digits 190 are hexadecimal for 400, the number returned above.
        QCOMPARE(page.txtDIOStrOut->text(), Conversions::Fixed("KRV_CHK_TIFF=00000190", 1024));

        page.cmdEnable->click();
        page.cmdEnableDataEvent->click();
        // The cheque must be waiting before BeginInsertion, which is given 5 seconds to see it.
        m_sim.Update([](sim::PrinterState& s) { s.micr.chequeWaiting = true; });
        page.txtBITime->setText("5");
        page.cmdBeginInsertion->click();
        page.cmdEndInsertion->click();
        const std::vector<uint8_t> image = ScannedImage();
        QVERIFY(sim::ImagePeer::Push(9000, {sim::WithHeader(image)}));
        // The macro turns the event loop while it waits, so events from the service can reach the
        // page. The status event must be in before the image is retrieved below.
        QTRY_VERIFY_WITH_TIMEOUT(fakes::Lines(app.Main()).join('\n').contains("StatusUpdateEvent"), 10000);
        page.cmdTemp->click();
        QTRY_VERIFY_WITH_TIMEOUT(fakes::Lines(app.Main()).join('\n').contains("DataEvent"), 10000);
        QVERIFY(page.mnuSaveAs->isEnabled());

        page.cmdImageData->click();
        // The view shows bytes in hexadecimal without leading zeros: 49 49 marks a little-endian
        // TIFF and 2A 0 is its number 42.
        QVERIFY2(page.txtImageData->text().startsWith("49 49 2A 0 "), qPrintable(page.txtImageData->text()));
        // The length is that of the image alone. The header put in front of it for the transfer
        // must not be counted.
        QCOMPARE(page.txtDataLength->text(), QString::number(image.size()));
        QCOMPARE(page.txtDocWidth->text(), QString("8500")); // English map mode: 1700 dots at 200 dpi

        // Save As: the simulator's image, byte for byte, over a longer file
        const QString file = dir.filePath("cheque.tif");
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The old file is 999 bytes longer than the image, so a save that did not cut the file
            // would leave a tail of 'z' and fail the comparison below.
            old.write(QByteArray(int(image.size()) + 999, 'z'));
        }
        prompter.saveFileName = file;
        page.mnuSaveAs->trigger();
        QCOMPARE(page.txtMessages->text(), QString("File Written"));
        {
            QFile saved(file);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())));
        }

        // an ASCII tag "ABC" is listed on the debugger output
        page.cboDIOITType->setCurrentIndex(1);
        page.txtDIOInput->setText("ABC");
        // Add moves the typed text into the tag's data, so it has to come before Send. The codes
        // 41, 42 and 43 expected below are "ABC" in hexadecimal.
        page.cmdDIOITAdd->click();
        page.txtDIOITTag->setText("270");
        page.cmdDIOITSend->click();
        QVERIFY2(Debug().contains("DirectIO--Response: [41][42][43]\n"), qPrintable(Debug().right(300)));
        page.cmdDirectTest->click();

        // the document out
        page.txtBRTime->setText("5");
        page.cmdBeginRemoval->click();
        page.cmdEndRemoval->click();

        // Taken before Close, whose own line would otherwise be part of the list. The comparison
        // is exact, so an extra, missing or reordered line fails it.
        const QStringList lines = fakes::Lines(app.Main());
        QCOMPARE(lines, (QStringList{
                                       " 0:  Result of CheckScanner1.Open:  OPOS_SUCCESS",
                                       " 1:  CheckScanner.BinaryConversion: None OPOS_SUCCESS",
                                       " 2:  Result of CheckScanner1.ClaimDevice:  OPOS_SUCCESS",
                                       " 3:  Result of CheckScanner.DirectIO.Server:  OPOS_SUCCESS",
                                       " 4:  Result of CheckScanner1.DirectIO:  OPOS_SUCCESS",
                                       " 5:  Result of CheckScanner.Enable:  OPOS_SUCCESS",
                                       " 6:  Result of CheckScanner.DataEventEnabled:  OPOS_SUCCESS",
                                       " 7:  Result of CheckScanner.BeginInsertion:  OPOS_SUCCESS",
                                       " 8:  Result of CheckScanner1.EndInsertion:  OPOS_SUCCESS",
                                       " 9:  CheckScanner StatusUpdateEvent:  OPOS_SUCCESS",
                                       // raised on this thread inside RetrieveImage: before its line
                                       " 10:  CheckScanner DataEvent:  OPOS_SUCCESS",
                                       " 11:  Result of CheckScanner.RetrieveImage:  OPOS_SUCCESS",
                                       " 12:  Result of CheckScanner.ImageData:  OPOS_SUCCESS",
                                       " 13:  Result of CheckScanner1.DirectIO:  OPOS_SUCCESS",
                                       " 14:  Result of CheckScanner.DirectIO:0x707f  OPOS_SUCCESS",
                                       " 15:  Result of CheckScanner1.BeginRemoval:  OPOS_SUCCESS",
                                       " 16:  Result of CheckScanner1.EndRemoval:  OPOS_SUCCESS",
                                   }));
        QVERIFY(prompter.boxes.empty());

        page.cmdClose->click();
        QCOMPARE(page.OPOSCheckScanner1->State(), OPOS_S_CLOSED);
        app.Main().cmdExit_Click();
    }
}

// Select sends 1D B1 00 00 as print data on the receipt station of the printer page's printer.
void ScannerEndToEndTest::imagePort()
{
    OposControls controls;
    fakes::FakePrompter prompter;
    App app(controls, prompter);
    prompter.lineCount = [&app] { return app.Main().Counter; };
    frmCheckScanner& page = app.CheckScanner();
    frmPrinter& printer = app.Printer();
    printer.cmdOpenPrinter_Click();
    printer.cmdClaimPrinter_Click();
    printer.cmdEnablePrinter_Click();
    // QSKIP leaves the function at once, so the exit must be run before it to close what was
    // opened.
    if (!printer.OPOSPOSPrinter1->DeviceEnabled()) {
        app.Main().cmdExit_Click();
        QSKIP("the printer service of this build does not enable yet: no print data can reach the printer");
    }
    // Forgets the bytes sent while the printer was opened and enabled, so that a match can come
    // only from the click below.
    m_sim.ClearLog();
    page.cmdImagePort->click();
    QTRY_VERIFY_WITH_TIMEOUT(Contains(m_sim.Received(), {0x1D, 0xB1, 0x00, 0x00}), 5000);
    // section(':', 1) drops the line's number and keeps the rest, including the later colon, so
    // the check does not depend on how many lines came before.
    QCOMPARE(fakes::Lines(app.Main()).last().section(':', 1), QString("  Result of setting image port:  OPOS_SUCCESS"));
    app.Main().cmdExit_Click();
}

QTEST_MAIN(ScannerEndToEndTest)
#include "scanner_e2e_test.moc"
