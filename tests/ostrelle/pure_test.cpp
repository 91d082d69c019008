// The program's texts and conversions that need no device: Parse and its helpers, the result,
// extended and status-update names, the character-set names, ParseMe, the number forms.
#include "fakes.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"
#include "testapp/frmPrinter.h"

#include <QtTest>

using fakes::Box;
using fakes::Program;

// Drives the program's text and number conversions with fixed inputs and compares the results with
// literal expected values. Qt Test runs the private slots; where a slot has a partner ending in
// _data, that partner runs first to fill a table, and the test slot then runs once per row,
// reading its columns by name through QFETCH, so names and types must agree between the two. The
// parsing, number and placement tests call static or free functions and share no state. Tests that
// need windows or controls build their own Program around fakes, so logged lines, message boxes
// and loaded pages do not carry over from one row to the next.
class PureTest : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void parse_data();
    void parse();
    void parseLongText();
    void isHexString_data();
    void isHexString();
    void strstr_data();
    void strstr();
    void spellOut();
    void whatError_data();
    void whatError();
    void extendedAndStatusNames();
    void getListString_data();
    void getListString();
    void parseMe_data();
    void parseMe();
    void versionSplit_data();
    void versionSplit();
    void conversions();
    void whole_data();
    void whole();
    void freePlace_data();
    void freePlace();
};

// Character 27 is hex 1B, so this is what the rows below expect from \1B in either letter case.
static QString Esc()
{
    return QString(QChar(27));
}

// The rows fix three notations: a backslash with two hex digits, a bar with four, and the
// lower-case ampersand form &20b9. They also fix the order: \7C0041 first becomes |0041 and then
// A, so bars are decoded after backslashes. A backslash that comes out of decoding is not read
// again: \5C41 ends as \41.
void PureTest::parse_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("escape, bar kept") << "\\1B|4C Hello" << Esc() + "|4C Hello";
    QTest::newRow("two in a row") << "\\41\\42" << "AB";
    QTest::newRow("not hex") << "\\zz" << "\\zz";
    QTest::newRow("path") << "C:\\temp\\41" << "C:\\tempA";
    QTest::newRow("decoded bar decodes") << "\\7C0041" << "A";
    QTest::newRow("decoded backslash stays") << "\\5C41" << "\\41";
    QTest::newRow("lower-case digits") << "\\1b\\4c" << Esc() + "L";
    QTest::newRow("euro") << "|20AC" << QString(QChar(0x20AC));
    QTest::newRow("bar not hex") << "|20G0" << "|20G0";
    QTest::newRow("bar, mixed case") << "|bCBa" << QString(QChar(0xBCBA));
    // The ampersand itself stays in the result; 20 becomes a blank and b9 becomes character B9.
    // The next row shows that upper-case B9 leaves the text untouched, unlike the backslash and
    // bar forms, which take both cases.
    QTest::newRow("ampersand") << "&20b9" << QString("& ") + QChar(0xB9);
    QTest::newRow("ampersand upper case") << "&20B9" << "&20B9";
    QTest::newRow("ampersand twice") << "a&20b9&20b9" << QString("a& ") + QChar(0xB9) + "& " + QChar(0xB9);
    QTest::newRow("ANSI 80 is the euro") << "\\80" << QString(QChar(0x20AC));
    QTest::newRow("ANSI 81 round-trips") << "\\81" << QString(QChar(0x81));
    // Exactly two digits are taken, so the b after 00 stays a letter although it is a hex digit.
    // The expected text is joined from pieces because a C string literal converted to QString
    // would end at the NUL.
    QTest::newRow("NUL") << "a\\00b" << QString("a") + QChar(0) + "b";
    // short tails stay as they stand
    QTest::newRow("trailing backslash") << "abc\\" << "abc\\";
    // A notation cut off by the end of the text must be left alone rather than read past the end:
    // one digit after a backslash, three after a bar or after an ampersand are too few.
    QTest::newRow("backslash, one digit") << "abc\\4" << "abc\\4";
    QTest::newRow("lone backslash") << "\\" << "\\";
    QTest::newRow("trailing bar") << "x|" << "x|";
    QTest::newRow("bar, three digits") << "x|20A" << "x|20A";
    QTest::newRow("short ampersand") << "&20b" << "&20b";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("CR LF untouched") << "a\r\nb\\0a" << "a\r\nb\n";
}

void PureTest::parse()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(frm_Sample::Parse(in), out);
}

void PureTest::parseLongText()
{
    // 100,000 characters: escapes all along, in time linear in the length
    QString in;
    QString expected;
    // One round adds 16 characters of input and 8 of expected output, so the loop stops after 6250
    // rounds at exactly 100,000 characters. The trailing xyz puts plain text between one group of
    // escapes and the next.
    while (in.size() < 100000) {
        in += "\\41|0042&20b9xyz";
        expected += QString("AB& ") + QChar(0xB9) + "xyz";
    }
    // The elapsed time is logged and not held against a limit; what can fail here is the decoded
    // text.
    QElapsedTimer t;
    t.start();
    const QString out = frm_Sample::Parse(in);
    QCOMPARE(out, expected);
    const QString plain(100000, 'q');
    QCOMPARE(frm_Sample::Parse(plain), plain);
    qInfo("Parse of %lld characters: %lld ms", static_cast<long long>(in.size()), static_cast<long long>(t.elapsed()));
}

void PureTest::isHexString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    // An empty text counts as hex because it holds no character that is not a digit. Code that
    // needs a certain number of digits has to check the length itself.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("digits") << "0123456789" << true;
    QTest::newRow("letters") << "ABCDEFabcdef" << true;
    QTest::newRow("g") << "1g" << false;
    QTest::newRow("blank") << " 1" << false;
    // U+FF11 is a digit to Unicode, and QChar::isDigit would accept it. The check must therefore
    // compare with the ASCII ranges.
    QTest::newRow("full-width digit") << QString(QChar(0xFF11)) << false;
}

void PureTest::isHexString()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QCOMPARE(frm_Sample::isHexString(text), hex);
}

// The result is the haystack from the first match to its end: ca is found at index 2 of abcabc,
// which leaves cabc. Where the C function of this name returns a null pointer for no match, this
// one gives an empty text.
void PureTest::strstr_data()
{
    QTest::addColumn<QString>("haystack");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("rest");
    QTest::newRow("found") << "abcabc" << "ca" << "cabc";
    QTest::newRow("not found") << "abc" << "x" << "";
    QTest::newRow("case matters") << "abc" << "B" << "";
    QTest::newRow("at the start") << "abc" << "ab" << "abc";
}

void PureTest::strstr()
{
    QFETCH(QString, haystack);
    QFETCH(QString, needle);
    QFETCH(QString, rest);
    QCOMPARE(frm_Sample::strstr(haystack, needle), rest);
}

// Characters are shown by their ANSI code, so the euro appears as 80 and not 20AC. The hex has no
// leading zero (line feed is A), a blank follows the last bracket too, and the whole text goes
// into a single box.
void PureTest::spellOut()
{
    Program p;
    p.Main().SpellOut(QString("AB") + QChar(0x20AC) + QChar(0x0A));
    QCOMPARE(p.prompter.BoxTexts(), QStringList{"[41] [42] [80] [A] "});
}

void PureTest::whatError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("box"); // empty: no box
    QTest::newRow("0") << 0 << "OPOS_SUCCESS" << "";
    // Codes 50, 115 and -1 lie outside the known values and must give the fallback name without
    // opening a box.
    QTest::newRow("50") << 50 << "Unknown Error" << "";
    QTest::newRow("101") << 101 << "OPOS_E_CLOSED" << "An attempt was made to access a closed device";
    QTest::newRow("102") << 102 << "OPOS_E_CLAIMED" << "The device is claimed by another process";
    QTest::newRow("103") << 103 << "OPOS_E_NOTCLAIMED"
                         << "Device must be claimed before the method or property set action can be used.";
    QTest::newRow("104") << 104 << "OPOS_E_NOSERVICE"
                         << "The Control cannot communicate with the Service Object.\r\nA setup or configuration "
                            "error must be corrected.";
    QTest::newRow("105") << 105 << "OPOS_E_DISABLED" << "Cannot perform this operation while device is disabled";
    QTest::newRow("106") << 106 << "OPOS_E_ILLEGAL"
                         << "Attempt was made to perform an illegal or unsupported operation with the device,\r\n or "
                            "an invalid parameter was used";
    QTest::newRow("107") << 107 << "OPOS_E_NOHARDWARE"
                         << "The device is not connected to the system or is not powered on";
    QTest::newRow("108") << 108 << "OPOS_E_OFFLINE" << "The device is off-line";
    QTest::newRow("109") << 109 << "OPOS_E_NOEXIST" << "The file name (or other specified value) does not exist.";
    QTest::newRow("110") << 110 << "OPOS_E_EXISTS" << "The file name (or other specified value) already exists.";
    QTest::newRow("111") << 111 << "OPOS_E_FAILURE" << "The device cannot perform the requested procedure.";
    QTest::newRow("112") << 112 << "OPOS_E_TIMEOUT"
                         << "The Service Object timed out waiting for a response from the device.";
    QTest::newRow("113") << 113 << "OPOS_E_BUSY" << "The current Service Object state does not allow this request.";
    // Code 114 stands for an extended error, so its name is put together from the prefix and the
    // printer's extended name. 203 is the value whatError gives the fake printer, and it becomes
    // OPOS_EPTR_REC_EMPTY.
    QTest::newRow("114, printer 203") << 114 << "OPOS_E_EXTENDED:  OPOS_EPTR_REC_EMPTY" << "";
    QTest::newRow("-1") << -1 << "Unknown Error" << "";
    QTest::newRow("115") << 115 << "Unknown Error" << "";
}

void PureTest::whatError()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, box);
    Program p;
    // The extended code goes in through this hook, set before WhatError runs, because the printer
    // page is not loaded yet; the check that follows confirms that.
    p.controls.preparePrinter = [](fakes::FakePrinter& f) { f.numbers["ResultCodeExtended"] = 203; };
    QVERIFY(!p.app->PrinterIfLoaded());
    p.Main().WhatError(code);
    QCOMPARE(p.Main().MyErrDesc, name);
    // An empty box column means an empty list of boxes, not one box with an empty text.
    QCOMPARE(p.prompter.BoxTexts(), box.isEmpty() ? QStringList{} : QStringList{box});
    // 114 reads the printer control's extended code: the printer page is made for it, unshown
    QCOMPARE(p.app->PrinterIfLoaded() != nullptr, code == 114);
    if (code == 114)
        QVERIFY(!p.app->PrinterIfLoaded()->isVisible());
}

// One Program serves all the codes, so every call has to overwrite the description left by the one
// before. Code 200 follows 207 in the list, for example, and must replace OPOS_EPTR_BAD_FORMAT
// with the fallback.
void PureTest::extendedAndStatusNames()
{
    Program p;
    frm_Sample& m = p.Main();
    const std::pair<int, const char*> printer[] = {
        {201, "OPOS_EPTR_COVER_OPEN"}, {202, "OPOS_EPTR_JRN_EMPTY"}, {203, "OPOS_EPTR_REC_EMPTY"},
        {204, "OPOS_EPTR_SLP_EMPTY"},  {205, "OPOS_EPTR_SLP_FORM"},  {206, "OPOS_EPTR_TOOBIG"},
        {207, "OPOS_EPTR_BAD_FORMAT"}, {200, "Unknown Error"},       {208, "Unknown Error"},
        {0, "Unknown Error"},
    };
    for (auto [code, name] : printer) {
        m.WhatExtPrtErr(code);
        QCOMPARE(m.MyExtErrDesc, QString(name));
    }
    // The same numbers mean something else for this device: 201 is a missing check here and an
    // open cover for the printer. Both lookups write to MyExtErrDesc, so the caller has to pick
    // the one that fits the device.
    const std::pair<int, const char*> micr[] = {
        {201, "OPOS_EMICR_NOCHECK"}, {202, "OPOS_EMICR_CHECK"}, {203, "Unknown Error"}, {0, "Unknown Error"}};
    for (auto [code, name] : micr) {
        m.WhatExtMICRErr(code);
        QCOMPARE(m.MyExtErrDesc, QString(name));
    }
    // The known status codes are not contiguous; 13 and 20 probe the edges of the gap between 12
    // and 21. The fallback text differs from the one used for errors.
    const std::pair<int, const char*> sue[] = {
        {11, "PTR_SUE_COVER_OPEN"},        {12, "PTR_SUE_COVER_OK"},       {13, "Unknown SUE"},
        {20, "Unknown SUE"},               {21, "PTR_SUE_JRN_EMPTY"},      {22, "PTR_SUE_JRN_NEAREMPTY"},
        {23, "PTR_SUE_JRN_PAPEROK"},       {24, "PTR_SUE_REC_EMPTY"},      {25, "PTR_SUE_REC_NEAREMPTY"},
        {26, "PTR_SUE_REC_PAPEROK"},       {27, "PTR_SUE_SLP_EMPTY"},      {28, "PTR_SUE_SLP_NEAREMPTY"},
        {29, "PTR_SUE_SLP_PAPEROK"},       {1001, "PTR_SUE_IDLE"},         {2001, "OPOS_SUE_POWER_ONLINE"},
        {2002, "OPOS_SUE_POWER_OFF"},      {2003, "OPOS_SUE_POWER_OFFLINE"}, {2004, "OPOS_SUE_POWER_OFF_OFFLINE"},
        {0, "Unknown SUE"},                {-1, "Unknown SUE"},
    };
    for (auto [code, name] : sue) {
        m.WhatSUE(code);
        QCOMPARE(m.MySUEDesc, QString(name));
    }
    // Unlike WhatError, these lookups set a description and never open a box, for known and
    // unknown codes alike.
    QVERIFY(p.prompter.boxes.empty());
}

void PureTest::getListString_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    // a few keys of the table (its first and last, a multi-byte set, a name with parentheses); the
    // rule under test is the exact match and the fallback, not the table's every row
    const char* table[][2] = {
        {"437", "437-US"},
        {"1252", "1252-Latin-1"},
        {"949", "949-Hangul (Korean)"},
        {"28605", "28605-Latin-9"},
        {"10", "10-KATAKANA"},
        // not in the table
        {"1253", "999-ANSI"},
        {"", "999-ANSI"},
        {" 850", "999-ANSI"},
        {"0850", "999-ANSI"},
        {"850 ", "999-ANSI"},
    };
    // The empty key gets a readable row name so that it can be told apart in the test output.
    for (const auto& row : table)
        QTest::newRow(*row[0] ? row[0] : "(empty)") << QString(row[0]) << QString(row[1]);
}

// Keys are compared as text, not as numbers: 0850 or 850 with a blank on either side falls back to
// 999-ANSI.
void PureTest::getListString()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(frmPrinter::getListString(key), name);
}

// These rules differ from Parse. A decoded backslash is read again together with what follows it,
// so \5c5c41 becomes \5c41, then \41, then A. Two characters after a backslash are consumed even
// when they are not hex: \zz gives NUL, and \4z gives character 4 with the z gone.
void PureTest::parseMe_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<bool>("codenot");
    QTest::addColumn<int>("hexnot"); // -1 absent, 0 False, 1 True
    QTest::addColumn<QString>("out");
    QTest::newRow("two digits") << "A\\41B" << true << -1 << "AAB";
    QTest::newRow("decoded backslash decodes again") << "\\5c41" << true << 0 << "A";
    QTest::newRow("no digits: NUL") << "\\zz1" << true << 0 << QString(QChar(0)) + "1";
    QTest::newRow("one digit, as far as it goes") << "\\4z" << true << 0 << QString(QChar(4));
    // With codenot False the result is empty, not the unchanged input. With hexnot True the input
    // comes back undecoded.
    QTest::newRow("codenot False") << "A\\41B" << false << 0 << "";
    QTest::newRow("hexnot True") << "A\\41B" << true << 1 << "A\\41B";
    QTest::newRow("ANSI 80") << "\\80" << true << 0 << QString(QChar(0x20AC));
    QTest::newRow("backslash chain") << "\\5c5c41" << true << 0 << "A";
    // a backslash with fewer than two characters after it ends the decoding; the rest stays
    QTest::newRow("short tail") << "\\41\\4" << true << 0 << "A\\4";
    QTest::newRow("lone backslash") << "x\\" << true << 0 << "x\\";
    QTest::newRow("decoded backslash at the end") << "\\5c" << true << 0 << "\\";
    // The decoded backslash has just the 4 left after it, one character short of a pair, so
    // decoding ends and both stay.
    QTest::newRow("decoded backslash, one left") << "\\5c4" << true << 0 << "\\4";
}

void PureTest::parseMe()
{
    QFETCH(QString, in);
    QFETCH(bool, codenot);
    QFETCH(int, hexnot);
    QFETCH(QString, out);
    // ParseMe takes this flag by pointer, with null for an absent argument, so the value needs a
    // variable that lives through the call. Absent acts like False: the first row still decodes
    // \41.
    const bool h = hexnot == 1;
    QCOMPARE(frmPrinter::ParseMe(in, codenot, hexnot < 0 ? nullptr : &h), out);
}

// The number packs major, minor and build as millions, thousands and units. The rows would expose
// rounding in place of integer division: 2500499 divided by a million is about 2.5 and must give
// 2, and 1014600 divided by a thousand must give 1014, hence minor 14. The parts are printed
// without leading zeros, so 001 shows as 1.
void PureTest::versionSplit_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("line");
    QTest::newRow("1014001") << 1014001 << " 1:  Service Version:  1.14.1 OPOS_SUCCESS";
    QTest::newRow("1014600") << 1014600 << " 1:  Service Version:  1.14.600 OPOS_SUCCESS";
    QTest::newRow("2500499") << 2500499 << " 1:  Service Version:  2.500.499 OPOS_SUCCESS";
    QTest::newRow("0") << 0 << " 1:  Service Version:  0.0.0 OPOS_SUCCESS";
}

void PureTest::versionSplit()
{
    QFETCH(int, version);
    QFETCH(QString, line);
    Program p;
    frmPrinter& page = p.app->Printer();
    // The page needs a device name to open, and the fake must hold its version before the click,
    // since opening is what reads it and writes the log line. The page comes first of all, as the
    // fake printer is reached after it has been made.
    page.findChild<QComboBox*>("cboPrtDevices")->addItem("Printer1");
    p.controls.printer->numbers["ServiceObjectVersion"] = version;
    page.cmdOpenPrinter_Click();
    QCOMPARE(p.Log().value(1), line);
    QCOMPARE(page.lngServiceVersion, version);
    QCOMPARE(page.lngSvcVerMajor, version / 1000000);
    QCOMPARE(page.lngSvcVerMinor, version / 1000 % 1000);
    QCOMPARE(page.lngSvcVerBuild, version % 1000);
}

void PureTest::conversions()
{
    using namespace Conversions;
    // Numbers from zero up carry a blank where a minus sign would stand; Plain leaves it out.
    // INT32_MIN is included because its positive counterpart does not fit in 32 bits, so code that
    // negates first would fail.
    QCOMPARE(Signed(5), QString(" 5"));
    QCOMPARE(Signed(0), QString(" 0"));
    QCOMPARE(Signed(-100), QString("-100"));
    QCOMPARE(Signed(INT32_MIN), QString("-2147483648"));
    QCOMPARE(Plain(5), QString("5"));
    QCOMPARE(Plain(-5), QString("-5"));
    QCOMPARE(Hex(255), QString("FF"));
    QCOMPARE(Hex(0), QString("0"));
    // Negative numbers appear as their 32-bit two's complement pattern.
    QCOMPARE(Hex(-1), QString("FFFFFFFF"));
    QCOMPARE(Truth(true), QString("True"));
    QCOMPARE(Truth(false), QString("False"));
    // Leading skips blanks, takes an optional sign and digits, and stops at the first other
    // character; without digits it gives 0. Values that are too large are held at the 32-bit
    // limits, and 1.9 is cut to 1, not rounded.
    const std::pair<const char*, int32_t> leading[] = {
        {"437", 437}, {"  12abc", 12}, {"abc", 0}, {"", 0}, {"-7x", -7}, {"+3", 3},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"1.9", 1},
    };
    for (auto [text, value] : leading)
        QCOMPARE(Leading(text), value);
    QCOMPARE(Ansi(0x41), QChar('A'));
    QCOMPARE(Ansi(0x80), QChar(0x20AC));
    // Windows-1252 assigns no character to 9D, so the byte keeps its own value as the code point,
    // while 80 maps to the euro.
    QCOMPARE(Ansi(0x9D), QChar(0x9D));
    QCOMPARE(Ansi(0xFF), QChar(0xFF));
}

// Whole judges the entire text, where Leading makes do with its start: 12a is refused. Halves go
// to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The value column of refused rows is not
// used.
void PureTest::whole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "10000" << true << 10000;
    QTest::newRow("blanks") << " 42 " << true << 42;
    QTest::newRow("negative") << "-1" << true << -1;
    QTest::newRow("half to even, down") << "2.5" << true << 2;
    QTest::newRow("half to even, up") << "3.5" << true << 4;
    QTest::newRow("negative half") << "-2.5" << true << -2;
    QTest::newRow("fraction") << "1.4" << true << 1;
    QTest::newRow("max") << "2147483647" << true << INT32_MAX;
    QTest::newRow("min") << "-2147483648" << true << INT32_MIN;
    QTest::newRow("beyond 32 bits") << "2147483648" << false << 0;
    // The range must be checked after rounding: the half goes to the even neighbour 2147483648,
    // one above the largest 32-bit value.
    QTest::newRow("rounds beyond") << "2147483647.5" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letters") << "12a" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("inf") << "inf" << false << 0;
    QTest::newRow("two points") << "1.2.3" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
}

void PureTest::whole()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // The starting value is a marker: when Whole returns false it must leave the output as it was,
    // and the last comparison checks that.
    int32_t out = 12345;
    QCOMPARE(Conversions::Whole(text, &out), ok);
    QCOMPARE(out, ok ? value : 12345);
}

// Where a page opens among the windows already open (frames; the main window first): the free
// place nearest the main window's top right corner, inside the screen; a cascade from the main
// window's corner when none is left.
void PureTest::freePlace_data()
{
    using Rects = std::vector<QRect>;
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Rects>("open");
    QTest::addColumn<QPoint>("at");
    const QRect wide(0, 0, 2560, 1440);
    const QRect main(0, 0, 760, 480);
    // Windows may touch but not overlap. The main window covers x 0 to 759, so the page can start
    // at 760, which is also the corner that distance is measured from.
    QTest::newRow("beside the main window") << wide << QSize(801, 447) << Rects{main} << QPoint(760, 0);
    QTest::newRow("below the page beside it") << wide << QSize(692, 464) << Rects{main, {760, 0, 801, 447}}
                                              << QPoint(760, 447);
    // Below the second page the next free spot would start at y 911 (447 + 464); to the right of
    // the first page it starts at x 1561 (760 + 801). Moving 801 right is nearer to the corner
    // than moving 911 down.
    QTest::newRow("beside the page beside it") << wide << QSize(720, 320)
                                               << Rects{main, {760, 0, 801, 447}, {760, 447, 692, 464}}
                                               << QPoint(1561, 0);
    QTest::newRow("main window in the middle, panel on top")
        << QRect(0, 30, 1920, 1050) << QSize(400, 300) << Rects{{600, 300, 760, 480}} << QPoint(1360, 300);
    // To the right 520 remain, too few for a width of 801. Under the main window the page goes as
    // far right as the screen lets it, closest to the corner: 1280 - 801 = 479.
    QTest::newRow("no room to the right: below, against the screen's edge")
        << QRect(0, 0, 1280, 1024) << QSize(801, 447) << Rects{main} << QPoint(479, 480);
    QTest::newRow("left of the main window") << QRect(0, 0, 1600, 1000) << QSize(500, 900)
                                             << Rects{{900, 0, 700, 1000}} << QPoint(400, 0);
    // No gap takes 675 by 603, so the page is placed over the others, 32 right and 32 down from
    // the main window's top left corner. In the next row a window already has its corner there, so
    // a second step leads to 64, 64.
    QTest::newRow("screen full: a step from the main window's corner")
        << QRect(0, 0, 1280, 1024) << QSize(675, 603) << Rects{main, {0, 480, 801, 447}, {801, 480, 479, 500}}
        << QPoint(32, 32);
    QTest::newRow("cascade past a corner taken") << QRect(0, 0, 1280, 1024) << QSize(675, 603)
                                                 << Rects{main, {32, 32, 1200, 900}} << QPoint(64, 64);
    // A full step to 32, 32 would push the page over the edge, so it is pulled back to 800 - 790 =
    // 10 and 600 - 590 = 10.
    QTest::newRow("cascade inside the screen") << QRect(0, 0, 800, 600) << QSize(790, 590) << Rects{main}
                                               << QPoint(10, 10);
    // Pulling back by the right and bottom edges would give -100, -100 here. The left and top
    // edges take precedence, so the result is 0, 0.
    QTest::newRow("larger than the screen: its top left corner shows")
        << QRect(0, 0, 800, 600) << QSize(900, 700) << Rects{{100, 100, 500, 400}} << QPoint(0, 0);
}

void PureTest::freePlace()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, size);
    QFETCH(std::vector<QRect>, open);
    QFETCH(QPoint, at);
    QCOMPARE(Forms::FreePlace(screen, size, open), at);
}

// The macro supplies main with the Qt application object that the window tests depend on. The moc
// file is included below it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(PureTest)
#include "pure_test.moc"
