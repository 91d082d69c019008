// Screenshots of the check scanner page, for a reviewer's eye: run under Xvfb on the xcb platform
// (tests/ostrelle/CMakeLists.txt), written as PNG files into the build folder's screenshots/ (or
// the folder named by OSTRELLE_SHOTS). The page is opened and claimed over a fake control object
// with a scanner's capabilities, shown on each of its six tabs, then after a scan with the image
// data view filled.
#include "fakes.h"
#include "platform/registry.h"
#include "testapp/Conversions.h"
#include "testapp/frmCheckScanner.h"

#include <QtTest>

namespace reg = plat::reg;

// initTestCase chooses the folder and registers the devices the page lists; page then walks
// through the tabs and calls Save for each picture. A failed check inside Save ends only that
// Save, so the later pictures are still tried.
class ScannerShotsTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void page();

  private:
    void Save(QWidget& w, const QString& name);
    QDir m_dir;
};

void ScannerShotsTest::initTestCase()
{
    const QString dir = qEnvironmentVariable("OSTRELLE_SHOTS", KRV_BINARY_DIR "/tests/ostrelle/screenshots");
    QVERIFY(QDir().mkpath(dir));
    m_dir = QDir(dir);
    // The page fills its device list from these keys, and without an entry there would be nothing
    // to open.
    for (const char* path : {"CheckScanner\\Scanner1", "CheckScanner\\Scanner2"}) {
        reg::HKey key = 0;
        QCOMPARE(reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + path, &key), reg::kOk);
        reg::CloseKey(key);
    }
}

void ScannerShotsTest::Save(QWidget& w, const QString& name)
{
    // The order matters: the window is shown, then waited for until the window system has exposed
    // it, then given 50 ms for outstanding paints. Grabbing earlier could catch a half-drawn page.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    const QPixmap shot = w.grab();
    QVERIFY(!shot.isNull());
    const QString file = m_dir.filePath(name + ".png");
    QVERIFY(shot.save(file, "PNG"));
    qInfo("%s", qPrintable(file));
}

void ScannerShotsTest::page()
{
    static const char* const kRows[] = {
        "DirectIO NO OP",   "IP Address",           "Application is client", "Application is server",
        "Document entry point", "Sides to transmit", "Set Image Format",     "Set Tiff Tag",
        "Get Tiff Tag",     "Set Image Rotation",   "Debug Tiff features",   "Set document eject path",
    };
    // Runs parallel to kRows: index 10 is "Debug Tiff features" with command 400. An entry added
    // to one table needs its partner at the same index in the other, and the count of 12 below
    // raised.
    static const int32_t kCommands[] = {0, 3, 1, 2, 300, 301, 302, 303, 304, 401, 400, 305};
    fakes::Program p;
    // Set before the page is made, because the fake scanner is created and prepared along with it.
    p.controls.prepareScanner = [](fakes::FakeScanner& s) {
        s.numbers["CapAutoSize"] = 1;
        s.numbers["CapImageTagData"] = 1;
        s.numbers["CapMICRDevice"] = 1;
        s.numbers["CapValidationDevice"] = 1;
        // A sum of flags: 3 is 1 + 2, which lists Binary and Grayscale.
        s.numbers["CapColor"] = 3;
        s.numbers["CapImageFormat"] = 6;
        s.numbers["CapPowerReporting"] = 1;
        s.numbers["PowerState"] = 2001;
        s.numbers["ImageMemoryStatus"] = 1;
        s.numbers["MaxCropAreas"] = 1;
        s.numbers["RemainingImagesEstimate"] = 1;
        s.numbers["ControlObjectVersion"] = 1014001;
        s.numbers["ServiceObjectVersion"] = 1014121;
        s.strings["ControlObjectDescription"] = "OPOS CheckScanner control object";
        s.strings["ServiceObjectDescription"] = "KRV CheckScanner service object";
        s.directIO = [](int32_t command, int32_t& data, QString& text) {
            if (command == -1)
                data = 12;
            // The range check keeps a row number from reading beyond the two tables. The name is
            // read before data is overwritten, since data is also the index.
            if (command == -2 && data >= 0 && data < 12) {
                text = QString::fromLatin1(kRows[data]);
                data = kCommands[data];
            }
            return 0;
        };
    };
    frmCheckScanner& page = p.app->CheckScanner();
    page.move(40, 60);
    page.cmdOpen_Click();
    p.controls.scanner->numbers["Claimed"] = 1;
    page.cmdClaim_Click();
    page.lstDIORequests->setCurrentRow(10);
    page.txtDIOITTag->setText("270");
    page.cboDIOITType->setCurrentIndex(1);
    page.txtDIOInput->setText("ABC");
    // Puts ABC into the tag's data, so that the tag page is not photographed empty.
    page.cmdDIOITAdd_Click();
    // In the order of the tabs, since the loop uses the tab's index to pick the file name.
    const char* const names[] = {"common", "own_properties", "writeable", "direct_io", "tag_tests", "other_tests"};
    for (int tab = 0; tab < 6; ++tab) {
        page.SSTab1->setCurrentIndex(tab);
        Save(page, QStringLiteral("check_scanner_") + QLatin1String(names[tab]));
    }

    // a scan: enabled, the status update, the image retrieved, its data view
    fakes::FakeScanner& s = *p.controls.scanner;
    page.cmdEnable_Click();
    page.cmdEnableDataEvent_Click();
    page.cmdBeginInsertion_Click();
    page.cmdEndInsertion_Click();
    // No device stands behind the fake, so the test raises the events itself by calling the
    // handlers the page installed. The status update comes before the image is retrieved, and the
    // data event after it.
    s.handlers.statusUpdateEvent(11);
    QString tiff;
    for (int b : {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0x0F, 0, 0xFE, 0, 4, 0, 1, 0})
        tiff += Conversions::Ansi(b);
    // 16 readable bytes and then 48000 NULs, 48016 in all, give the length box a realistic size
    // while the view has something to show at its start.
    s.strings["ImageData"] = tiff + QString(48000, QChar(0));
    s.numbers["DocumentWidth"] = 8500;
    s.numbers["DocumentHeight"] = 4000;
    page.cmdTemp_Click();
    s.handlers.dataEvent(0);
    page.cmdImageData_Click();
    page.SSTab1->setCurrentIndex(1);
    Save(page, QStringLiteral("check_scanner_image_data"));
    Save(p.Main(), QStringLiteral("main_window_check_scanner"));
}

QTEST_MAIN(ScannerShotsTest)
#include "scanner_shots_test.moc"
