// The MICR and check scanner pages against the real library and the krvsim program, driven as a
// person drives the demo: the demo's registry template as it stands (printer type 9 with the
// scanner fitted), krvsim on COM5 and commands to its control socket (a cheque in, a scanned
// image). The scanner's server role listens on the fixed port 9000: this test takes its CTest lock.
#include "fakes.h"
#include "real_stack.h"
#include "testapp/frmCheckScanner.h"
#include "testapp/frmMICR.h"
#include "tests/codec/tiff_test_support.h"
#include "tests/support/wait.h"

#include <QImage>
#include <QtTest>

namespace {

// A scanned cheque: a little-endian TIFF of 1700 x 800 with every byte value in its pixel data.
std::vector<uint8_t> ScannedImage()
{
    tifftest::TiffBuilder b;
    std::vector<uint8_t> pixels(3000);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const uint32_t at = b.Append(pixels.data(), pixels.size());
    b.AddDirectory({{256, 3, 1, 1700}, {257, 3, 1, 800}, {273, 4, 1, at}});
    return b.bytes;
}

using realstack::Pump;
using Real = realstack::Program;

} // namespace

class KrvsimEndToEndTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void chequeRead();
    void scannedImageSaved();

  private:
    // One command on the control socket; its answer line.
    QString Command(const QString& line);

    realstack::Krvsim m_sim;
};

void KrvsimEndToEndTest::initTestCase()
{
    realstack::Store(false);
    if (!QTest::currentTestFailed())
        m_sim.Start();
}

void KrvsimEndToEndTest::cleanupTestCase()
{
    m_sim.Stop();
}

QString KrvsimEndToEndTest::Command(const QString& line)
{
    return m_sim.Command(line);
}

void KrvsimEndToEndTest::chequeRead()
{
    Real r;
    frmMICR& page = r.app.Micr();
    QCOMPARE(page.findChild<QComboBox*>("cboDeviceName")->currentText(), QString("MICR1"));
    for (const char* button : {"cmdOpenMICR", "cmdClaimMICR", "cmdEnableMICR", "cmdDataEventEnabled"})
        page.findChild<QPushButton*>(button)->click();
    QCOMPARE(Command("cheque )123456789) 12345678( 1234"),
             QString("ok: cheque in, line )123456789) 12345678( 1234, status 0"));
    for (const char* button : {"cmdMICRBegInsert", "cmdMICREndInsert"})
        page.findChild<QPushButton*>(button)->click();
    QVERIFY2(Pump([&] { return r.Text().contains("DataEvent"); }), qPrintable(r.Text()));
    QVERIFY2(r.Text().endsWith(" 4:  Result of MICR.BeginInsertion:  OPOS_SUCCESS\n"
                              " 5:  Result of MICR.EndInsertion:  OPOS_SUCCESS\n"
                              " 6:  DataEvent"),
             qPrintable(r.Text()));
    realstack::ShowsTheChequeAndRemovesIt(page);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(r.Text().endsWith(" 7:  Result of MICR.BeginRemoval:  OPOS_SUCCESS\n"
                              " 8:  Result of MICR.EndRemoval:  OPOS_SUCCESS\n"
                              " 9:  Result of MICR.Close:  OPOS_SUCCESS"),
             qPrintable(r.Text()));
    QVERIFY(r.prompter.boxes.empty());
    QVERIFY(Command("status").contains("slip out"));
}

void KrvsimEndToEndTest::scannedImageSaved()
{
    Real r;
    QTemporaryDir dir;
    const std::vector<uint8_t> image = ScannedImage();
    const QString source = dir.filePath("scanned.tif");
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    }
    r.app.Main().cmdLoadChk_Click();
    frmCheckScanner& page = *r.app.CheckScannerIfLoaded();
    QCOMPARE(page.cboChkDevices->currentText(), QString("Scanner1"));
    QVERIFY(page.isVisible());
    QCoreApplication::processEvents();
    const QSize shown = page.size();
    for (QPushButton* b : {page.cmdOpen, page.cmdClaim, page.cmdEnable, page.cmdEnableDataEvent})
        b->click();
    QCoreApplication::processEvents();
    QCOMPARE(page.size(), shown); // the window keeps its size whatever the fields now show
    QCOMPARE(Command("slip in"), QString("ok: slip in"));
    page.txtBITime->setText("5000");
    page.cmdBeginInsertion->click();
    page.cmdEndInsertion->click();
    QCOMPARE(Command("scan " + source), QString("ok: %1 bytes sent to 127.0.0.1:9000").arg(image.size()));
    QVERIFY2(Pump([&] { return r.Text().contains("CheckScanner StatusUpdateEvent"); }), qPrintable(r.Text()));
    page.cmdTemp->click(); // RetrieveImage
    QVERIFY2(Pump([&] { return r.Text().contains("CheckScanner DataEvent:"); }), qPrintable(r.Text()));
    QVERIFY(page.mnuSaveAs->isEnabled());

    const QString saved = dir.filePath("saved.tif");
    r.prompter.saveFileName = saved;
    page.mnuSaveAs->trigger();
    QCOMPARE(page.txtMessages->text(), QString("File Written"));
    QFile f(saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())));

    QCOMPARE(Command("remove"), QString("ok: slip path empty"));
    page.cmdClose->click();
    QVERIFY2(!r.Text().contains("OPOS_E_"), qPrintable(r.Text()));
    QVERIFY(r.prompter.boxes.empty());
}

QTEST_MAIN(KrvsimEndToEndTest)
#include "krvsim_e2e_test.moc"
