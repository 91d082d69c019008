// The open against entries that are wrong, odd or hostile: the failures and what they leave behind,
// the bounded values, the choices by platform and type, and values of the wrong type or length.
#include "tests/prtopen/open_fixture.h"

#include "DevPrt/StationModel.h"
#include "tests/support/isolate.h"

using namespace opentest;

namespace {

// The one entry that Open() writes and most tests here change. A test that opens in a loop calls
// ClearStore first, so that no value of one case reaches the next.
const std::string kEntry = EntryPath("POSPrinter", "Printer1");

// Opens Printer1 after `prepare` changed its entry; the printer stays open for the caller.
struct Opened
{
    // Owns the printer, so an Opened can be moved but not copied, and assigning a new one destroys
    // the printer held before.
    std::unique_ptr<P> printer;
    // What OpenService returned. It is handed out unchecked because some callers expect a failure.
    int32_t rc = 0;
};

// Writes the entry, lets `prepare` alter it, then opens a new printer on it. An empty `prepare`
// leaves the entry as MakePrinterEntry wrote it, and a null trace is accepted. The result is
// returned, not asserted, since ASSERT_ macros work only in functions returning void; each caller
// checks `rc` and closes the printer.
Opened Open(int32_t type, const std::function<void(Key&)>& prepare = {},
            std::shared_ptr<COposTrace> trace = nullptr)
{
    // Written before `prepare` runs, so that a value set there replaces the one written here, and
    // a Delete there has something to remove.
    MakePrinterEntry("Printer1", type);
    if (prepare) {
        // The Key ends with this block, before OpenService reads the entry.
        Key k(kEntry);
        prepare(k);
    }
    Opened o;
    o.printer = std::make_unique<P>(std::move(trace));
    o.rc = o.printer->OpenService("POSPrinter", "Printer1");
    return o;
}

// Plain, case-sensitive search, used for trace lines because a line carries more text around the
// part that matters. An empty `part` is found in any text.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Each failure leaves the object closed (claim semaphore closed, closed-state values), out of the
// peer registry and out of pPrtSO, which still names the printer open before; once the entry is
// mended the same object opens.
TEST_F(OpenTest, FailuresLeaveTheObjectClosedAndOpenableAgain)
{
    // `breakIt` may be empty, as for type 13, where the type passed to Open is already the fault.
    // `mendIt` must be set in each row: it is called without a check, and an empty std::function
    // would throw.
    struct Case
    {
        const char* what;
        int32_t type;
        std::function<void(Key&)> breakIt;
        std::function<void(Key&)> mendIt;
        int32_t rc;
        // Expected ResultCodeExtended: 0 except in the two port configuration rows, where it tells
        // a bad value from a missing one.
        int32_t extended;
        const char* trace;
    };
    // Type 7 shows two kinds of refusal. A journal count of 40 is no count of this type and gives
    // OPOS_E_NOSERVICE. A journal count of 42 or a slip count of 35 is refused with OPOS_E_ILLEGAL
    // because it differs from the other stations: ConfiguredValues opens the same type with all
    // three at 35. Deleting the differing journal value mends the entry as well as correcting it
    // does.
    const Case cases[] = {
        {"printer type 13",
         13,
         {},
         [](Key& k) { k.Text("PrinterType", "0"); },
         OPOS_E_NOSERVICE,
         0,
         "Dev_Ptr : xOpenService: Not a valid Printer Type -\n"},
        {"printer type -1", 0, [](Key& k) { k.Text("PrinterType", "-1"); },
         [](Key& k) { k.Text("PrinterType", "44"); }, OPOS_E_NOSERVICE, 0, "Not a valid Printer Type"},
        {"slip line characters 70", 1, [](Key& k) { k.Text("SlipLineChars", "70"); },
         [](Key& k) { k.Text("SlipLineChars", "80"); }, OPOS_E_NOSERVICE, 0,
         "Dev_Ptr : xOpenService: Value: SlipLineChars -\n"},
        {"receipt line characters 48", 9, [](Key& k) { k.Text("ReceiptLineChars", "48"); },
         [](Key& k) { k.Text("ReceiptLineChars", "56"); }, OPOS_E_NOSERVICE, 0,
         "Dev_Ptr : xOpenService: Value: ReceiptLineChars -\n"},
        {"journal line characters 40", 7, [](Key& k) { k.Text("JournalLineChars", "40"); },
         [](Key& k) { k.Text("JournalLineChars", "33"); }, OPOS_E_NOSERVICE, 0,
         "Dev_Ptr : xOpenService: Value: JournalLineChars -\n"},
        {"type 7 slip count differs", 7, [](Key& k) { k.Text("SlipLineChars", "35"); },
         [](Key& k) { k.Text("SlipLineChars", "33"); }, OPOS_E_ILLEGAL, 0, "SlpLineChars: Value: ILLEGAL"},
        {"type 7 journal count differs", 7, [](Key& k) { k.Text("JournalLineChars", "42"); },
         [](Key& k) { k.Delete("JournalLineChars"); }, OPOS_E_ILLEGAL, 0, "JrnLineChars: Value: ILLEGAL"},
        {"port configuration", 0, [](Key& k) { k.Text("Protocol", "dtr"); },
         [](Key& k) { k.Text("Protocol", "XON"); }, OPOS_E_NOSERVICE, kConfigBadProtocol,
         "Registry: Comm Port Configuration fail\n"},
        {"no baud rate", 12, [](Key& k) { k.Delete("Baudrate"); },
         [](Key& k) { k.Text("Baudrate", "115200"); }, OPOS_E_NOSERVICE, kConfigNoValue,
         "Registry: Comm Port Configuration fail\n"},
    };

    CapturedTrace trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        // A second printer is opened first so that pPrtSO names a live object. With pPrtSO empty,
        // a failed open that cleared it would go unnoticed.
        MakePrinterEntry("Other", 0);
        P other(nullptr);
        ASSERT_EQ(other.OpenService("POSPrinter", "Other"), OPOS_SUCCESS);
        ASSERT_EQ(pPrtSO.Peek(), &other);

        // Emptied for each case, because the capture is shared by the whole loop and the text of
        // an earlier failure could satisfy the search below.
        trace.Clear();
        Opened o = Open(c.type, c.breakIt, trace.Get());
        // Refers to the printer owned by `o`, which therefore has to stay unchanged until the end
        // of the iteration.
        P& p = *o.printer;
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(p.ResultCode.load(), c.rc);
        EXPECT_EQ(p.ResultCodeExtended.load(), c.extended);
        EXPECT_EQ(p.State.load(), OPOS_S_CLOSED);
        EXPECT_EQ(p.m_hClaimSemaphore, nullptr);
        EXPECT_EQ(p.DeviceDescription, "[Error]");
        EXPECT_EQ(p.ServiceObjectVersion, 0);
        // A failed object left in the registry would still be reachable by its peers after it is
        // destroyed.
        EXPECT_FALSE(GetNexus().IsRegistered(&p));
        EXPECT_EQ(pPrtSO.Peek(), &other) << "a failed open must not touch pPrtSO";
        EXPECT_TRUE(Contains(trace.Text(), c.trace)) << trace.Text();

        {
            Key k(kEntry);
            c.mendIt(k);
        }
        // No Close comes between the failed open and this one: a failed open must leave nothing
        // that needs closing, or this call would be refused like a second open.
        EXPECT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
        EXPECT_EQ(p.State.load(), OPOS_S_IDLE);
        EXPECT_NE(p.m_hClaimSemaphore, nullptr);
        // The counterpart of the check above: a successful open does take pPrtSO over, even while
        // the other printer is still open.
        EXPECT_EQ(pPrtSO.Peek(), &p);
        EXPECT_EQ(p.Close(), OPOS_SUCCESS);
        EXPECT_EQ(other.Close(), OPOS_SUCCESS);
    }
}

// One object serves all the calls in this test, so each successful open is followed by Close;
// otherwise the next call would be refused with OPOS_E_ILLEGAL. Failed opens need no Close.
TEST_F(OpenTest, MissingEntryAndRefusedNames)
{
    CapturedTrace trace;
    P p(trace.Get());
    // Relies on the store holding no Printer1 yet; the entry is written further down.
    EXPECT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_E_NOEXIST);
    EXPECT_TRUE(Contains(trace.Text(), "Dev_Ptr : xOpenService: Open registry -\n"));
    EXPECT_EQ(p.State.load(), OPOS_S_CLOSED);
    EXPECT_EQ(p.m_DeviceName, "[Error]");

    // A device name longer than its field opens its entry and is kept cut to 79 characters; a
    // device class too (the entry is the one of the class kept).
    const std::string longName = std::string(79, 'p') + "Q";
    // The name has 80 characters: 79 times 'p' and a 'Q'. The entry is stored under all 80, while
    // the object keeps 79 capital P, so the 'Q' is what the cut removes.
    MakePrinterEntry(longName, 0);
    EXPECT_EQ(p.OpenService("POSPrinter", longName.c_str()), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(trace.Text(), " : xOpenService: device name longer than 79 characters, cut\n"));
    EXPECT_EQ(p.m_DeviceName, std::string(79, 'P'));
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);
    // "POSPrinter" has 10 characters and 69 follow, which makes exactly 79. The call adds "yz" for
    // 81, and the cut brings it back to the class this entry is stored under. The entry is written
    // value by value because MakePrinterEntry is given just a name and a type, not a class.
    const std::string longClass = "POSPrinter" + std::string(69, 'x');
    Key(EntryPath(longClass, "Printer1"))
        .Text("", "KRV_OPOS.POSPrinter")
        .Text("Protocol", "DTR")
        .Text("Port", "COM5")
        .Text("Baudrate", "9600")
        .Text("Parity", "NONE");
    EXPECT_EQ(p.OpenService((longClass + "yz").c_str(), "Printer1"), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(trace.Text(), " : xOpenService: device class longer than 79 characters, cut\n"));
    EXPECT_EQ(p.m_ServiceName, longClass);
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);
    // Null names are answered like an entry that does not exist, and the object can still be
    // opened afterwards.
    EXPECT_EQ(p.OpenService(nullptr, nullptr), OPOS_E_NOEXIST);

    // Any letter case finds the entry; the name is kept in capitals.
    MakePrinterEntry("Printer1", 0);
    EXPECT_EQ(p.OpenService("posprinter", "printer1"), OPOS_SUCCESS);
    EXPECT_EQ(p.m_DeviceName, "PRINTER1");
    // Keeps the spelling of the call, neither the capitals of m_DeviceName nor the "Printer1" of
    // the store.
    EXPECT_EQ(p.m_DeviceModelName, "printer1");
    EXPECT_TRUE(Contains(trace.Text(), "-Dev_Ptr        [") &&
                Contains(trace.Text(), "] : xOpenService rc=0\n"));
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);

    // A name is one key of the store, never a path into an entry.
    EXPECT_EQ(p.OpenService("POSPrinter", "Printer1\\Receipt"), OPOS_E_NOEXIST);
    EXPECT_EQ(p.OpenService("POSPrinter\\Printer1", "Receipt"), OPOS_E_NOEXIST);
}

TEST_F(OpenTest, SecondOpenIsRefusedAndChangesNothing)
{
    // Both values differ from what an open without them leaves, so a second open that reset the
    // fields before refusing would show below.
    Opened o = Open(12, [](Key& k) { k.Text("AutoLF", "1").Text("MinClaimTimeoutValue", "3000"); });
    P& p = *o.printer;
    ASSERT_EQ(o.rc, OPOS_SUCCESS);
    // Set by hand because it is state of a running printer and not a value of the entry; it
    // reveals a reset that reading the same entry again would hide.
    p.m_bUSMEnabled = 1;
    // Kept for comparison: the refused open has to leave the same semaphore in place, not merely
    // some semaphore that is not null.
    const auto semaphore = p.m_hClaimSemaphore;
    EXPECT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_E_ILLEGAL);
    EXPECT_EQ(p.ResultCode.load(), OPOS_E_ILLEGAL);
    EXPECT_EQ(p.State.load(), OPOS_S_IDLE);
    EXPECT_EQ(p.m_bAutoLF, 1);
    EXPECT_EQ(p.m_MinClaimTimeoutValue, 3000);
    EXPECT_EQ(p.m_bUseMinClaimTimeout, 1);
    EXPECT_EQ(p.m_bUSMEnabled.load(), 1);
    EXPECT_EQ(p.m_hClaimSemaphore, semaphore);
    EXPECT_EQ(pPrtSO.Peek(), &p);
    // The test raised this flag itself, so it lowers it again before Close.
    p.m_bUSMEnabled = 0;
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);
    // After a proper Close the same object opens again, so the refusal depends on the printer
    // being open and not on its having been opened once.
    EXPECT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);
}

// Numbers outside their range: clamped (traced) where the Part bounds them.
TEST_F(OpenTest, BoundedNumbers)
{
    struct Case
    {
        const char* name;
        const char* text;
        // Reads the field a row is about, widened to long so that one table can hold fields of
        // different types.
        std::function<long(const P&)> get;
        long want;
    };
    // The braces make the compiler reject a field type that might not fit into long.
    const auto channel = [](const P& p) { return long{p.CommChannel}; };
    const auto single = [](const P& p) { return long{p.SingleDeviceOption}; };
    const auto qr = [](const P& p) { return long{p.m_QRBarcodeErrorCorrectionLevel}; };
    const auto cut = [](const P& p) { return long{p.RecLinesBeforePaperCut}; };
    // Values out of range are not all treated alike. CommChannel falls back to 0 on either side,
    // so 32 gives 0 and not 31. The error correction level and the lines before the cut go to the
    // nearest bound: 7 becomes 3, -2 becomes 0, 40 becomes 32. For singleDevice the values other
    // than 0 become 1, -1 included. 99999999999 does not fit into 32 bits and still ends at the
    // upper bound.
    const Case cases[] = {
        {"CommChannel", "32", channel, 0},
        {"CommChannel", "-1", channel, 0},
        {"CommChannel", "31", channel, 31},
        {"singleDevice", "-1", single, 1},
        {"singleDevice", "2", single, 1},
        {"singleDevice", "1", single, 1},
        {"singleDevice", "0", single, 0},
        {"QRBarcodeErrorCorrectionLevel", "7", qr, 3},
        {"QRBarcodeErrorCorrectionLevel", "-2", qr, 0},
        {"QRBarcodeErrorCorrectionLevel", "2", qr, 2},
        {"RecLinesBeforePaperCut", "-4", cut, 0},
        {"RecLinesBeforePaperCut", "40", cut, 32},
        {"RecLinesBeforePaperCut", "5", cut, 5},
        {"RecLinesBeforePaperCut", "99999999999", cut, 32},
    };
    CapturedTrace trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        ClearStore();
        trace.Clear();
        Opened o = Open(
            11, [&](Key& k) { k.Text(c.name, c.text); }, trace.Get());
        ASSERT_EQ(o.rc, OPOS_SUCCESS);
        EXPECT_EQ(c.get(*o.printer), c.want);
        // 31 is the one channel in the table that is accepted, so no error line is expected for
        // it. The line quotes the text of the entry, not the 0 that replaced it.
        if (std::string(c.name) == "CommChannel" && c.want != 31) {
            EXPECT_TRUE(Contains(trace.Text(), std::string("POSPrinter.xOpenService: Error CommChannel=") +
                                                   c.text + " out of range\n"));
        }
        // Picks the rows whose value was changed by comparing the result as text: "40" against
        // "32" differs and must be traced, "5" against "5" does not.
        if (std::string(c.name) == "RecLinesBeforePaperCut" && std::to_string(c.want) != c.text) {
            EXPECT_TRUE(Contains(trace.Text(), "RecLinesBeforePaperCut=")) << trace.Text();
        }
        // The store keeps what the administrator wrote.
        std::string stored;
        reg::HKey k = 0;
        // Reads the entry back while the printer is still open, showing that the bound is applied
        // to the object's field and not written to the store.
        ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, kEntry, &k), reg::kOk);
        EXPECT_TRUE(reg::GetString(k, c.name, &stored));
        reg::CloseKey(k);
        EXPECT_EQ(stored, c.text);
        o.printer->Close();
    }
}

// The double-byte code pages each type offers by default ("tbCodePages"), off and on the Torvane
// platform: opened for the types PlatformChoices does not open, and the expectation of every type.
TEST_F(OpenTest, DoubleByteCodePagesOfEveryType)
{
    // Type 11 has double-byte pages on either platform but loses 874 on Torvane. Types 6, 12 and
    // 43 have them on Torvane alone. Other types have none.
    auto expected = [](int32_t type, bool torvane) {
        if (type == 11)
            return torvane ? "950, 936, 932, 949" : "950, 936, 932, 949, 874";
        if ((type == 6 || type == 12 || type == 43) && torvane)
            return "950, 936, 932, 949";
        return "";
    };
    // "2.0" selects the Torvane platform and "1.0" does not; for both types the list has to stay
    // empty either way.
    for (int32_t type : {3, 9})
        for (bool torvane : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (torvane ? " on the Torvane platform" : ""));
            ClearStore();
            Opened o = Open(type, [&](Key& k) { k.Text("Emulation", torvane ? "2.0" : "1.0"); });
            ASSERT_EQ(o.rc, OPOS_SUCCESS);
            EXPECT_EQ(o.printer->m_tbCodePages, expected(type, torvane));
            o.printer->Close();
        }
    // The range deliberately runs past the real types, with -1 and 13 among them, which an open
    // refuses. The lookup must still return text for such numbers: EXPECT_STREQ fails when a null
    // pointer meets an empty string.
    for (int32_t type = -2; type <= 50; ++type) {
        EXPECT_STREQ(PrinterTypeValuesOf(type).codePages, expected(type, false)) << type;
        EXPECT_STREQ(PrinterTypeValuesOf(type).codePagesOnTorvane, expected(type, true)) << type;
    }
}

// The platform ("Emulation") and what it selects: lists, double-byte pages and their size.
TEST_F(OpenTest, PlatformChoices)
{
    struct Case
    {
        int32_t type;
        const char* emulation;
        int32_t torvane;
        const char* listStart;
        const char* codePages;
        int32_t largeSize; // -1: "tbLargeSize" not read
    };
    // "2.0", "2.1" and "2.2" select the platform by exact text: "2.3" and "2.0 " with its trailing
    // blank do not. Type 44 shows that the choices are separate, since it reads the large size but
    // gets no double-byte pages.
    const Case cases[] = {
        {6, "2.1", 1, "437, 720, 737, 775,", "950, 936, 932, 949", 1},
        {6, "1.0", 0, "437, 850, 852, 857, 858, 860, 862, 863, 865, 866, 737,", "", -1},
        {6, "2.3", 0, "437, 850, 852, 857,", "", -1},
        {6, "2.0 ", 0, "437, 850, 852, 857,", "", -1},
        {11, "1.0", 0, "437, 850, 852, 858, 860, 862, 863, 865, 866, 737, 857,", "950, 936, 932, 949, 874",
         -1},
        {11, "2.2", 1, "437, 850, 852, 857, 858, 860, 862, 863, 864,", "950, 936, 932, 949", -1},
        {12, "2.0", 1, "437, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 874, 720,",
         "950, 936, 932, 949", 1},
        {43, "2.0", 1,
         "437, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 874, 720, 737, 775, 1048, 1250,",
         "950, 936, 932, 949", 1},
        {44, "2.0", 1, "437, 850, 852, 857, 858, 860, 862, 863, 865,", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " \"" + c.emulation + "\"");
        ClearStore();
        // The size is written in each case, whether or not the type reads it, so a field left at 0
        // proves that the value was ignored.
        Opened o = Open(c.type, [&](Key& k) { k.Text("Emulation", c.emulation).Text("tbLargeSize", "2"); });
        ASSERT_EQ(o.rc, OPOS_SUCCESS);
        const P& p = *o.printer;
        EXPECT_EQ(p.m_bTorvanePlatform.load(), c.torvane);
        // rfind with position 0 can match at the very start alone, so this tests how the list
        // begins.
        EXPECT_EQ(p.CharacterSetList.rfind(c.listStart, 0), 0u) << p.CharacterSetList;
        EXPECT_EQ(p.m_tbCodePages, c.codePages);
        // With no code pages the tail is just the separator, and the check below then demands that
        // the list does not end in a dangling ", ".
        const std::string tail = std::string(", ") + c.codePages;
        // The size is compared first because the subtraction is unsigned and would wrap around for
        // a list shorter than the tail.
        const bool appended =
            p.CharacterSetList.size() > tail.size() &&
            p.CharacterSetList.compare(p.CharacterSetList.size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_EQ(appended, *c.codePages != 0);
        EXPECT_EQ(p.m_tbLargeSize, c.largeSize < 0 ? 0 : 2);
        // The mode is a global that outlives each printer. Where the size is not read it may still
        // hold the value of an earlier case, so it is compared only where this open sets it.
        if (c.largeSize >= 0) {
            EXPECT_EQ(g_tbLargeSizeMode.load(), 2);
        }
        o.printer->Close();
    }

    // ISZQ7X reads the size on any type; 1 and 2 are modes, anything else is 0.
    for (const char* size : {"1", "2", "5", "0"}) {
        ClearStore();
        Opened o = Open(0, [&](Key& k) { k.Text("ISZQ7X", "1").Text("tbLargeSize", size); });
        ASSERT_EQ(o.rc, OPOS_SUCCESS);
        // The fields keep the number as written while the global mode is restricted: "5" leaves 5
        // in both fields and 0 in the mode.
        const int32_t n = std::atoi(size);
        EXPECT_EQ(o.printer->m_tbLargeSize, n);
        EXPECT_EQ(o.printer->m_tbLargeSizeDB, n);
        EXPECT_EQ(g_tbLargeSizeMode.load(), (n == 1 || n == 2) ? n : 0);
        o.printer->Close();
    }
}

// The per-type values an entry may configure, and what the open derives from them.
TEST_F(OpenTest, ConfiguredValues)
{
    // `prepare` alters the entry before the open and `check` looks at the opened printer, so a row
    // holds its whole test and the loop below stays the same for all.
    struct Case
    {
        const char* what;
        int32_t type;
        std::function<void(Key&)> prepare;
        std::function<void(const P&)> check;
    };
    // In the first three rows only the fourth byte of the command follows the setting: 2 gives 02,
    // 3 gives 00 and 5 gives 01. The bytes around it must stay as they are.
    const Case cases[] = {
        {"slip top position 2", 43, [](Key& k) { k.Text("TopOfSlipPosition", "2"); },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdSelectSlipPaper), "1F 7E 01 02 1B 63 30 04 1C"); }},
        {"slip top position 3", 44, [](Key& k) { k.Text("TopOfSlipPosition", "3"); },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdSelectSlipPaper), "1F 7E 01 00 1B 63 30 04 1C"); }},
        {"slip top position 5", 43, [](Key& k) { k.Text("TopOfSlipPosition", "5"); },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdSelectSlipPaper), "1F 7E 01 01 1B 63 30 04 1C"); }},
        {"slip top position on type 12", 12, [](Key& k) { k.Text("TopOfSlipPosition", "2"); },
         [](const P& p) {
             // Type 12 does not take the setting: the field stays 0 although the entry says 2, and
             // the command has no position byte to change.
             EXPECT_EQ(p.m_TopOfSlipPosition, 0);
             EXPECT_EQ(Hex(p.m_CmdSelectSlipPaper), "11 1C");
         }},
        {"configured command", 9,
         [](Key& k) {
             // A binary value replaces the type's own command. The next two rows show when it does
             // not: text in place of binary leaves "18", and 65 bytes are refused as a whole, not
             // cut, leaving "11 1C".
             k.Binary("CmdOpenSlipJaws", {0x1B, 0x71, 0x05});
         },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdOpenSlipJaws), "1B 71 05"); }},
        {"command of the wrong type", 9, [](Key& k) { k.Text("CmdOpenSlipJaws", "1B 71"); },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdOpenSlipJaws), "18"); }},
        {"command too long", 9,
         [](Key& k) { k.Binary("CmdSelectSlipPaper", std::vector<uint8_t>(65, 0x1C)); },
         [](const P& p) { EXPECT_EQ(Hex(p.m_CmdSelectSlipPaper), "11 1C"); }},
        {"bitmap alignment Left", 0, [](Key& k) { k.Text("DefaultBitmapAlignment", "Left"); },
         [](const P& p) {
             // Element 0 is left out of the default, while 1 to 255 each take the first letter of
             // the configured word.
             EXPECT_EQ(p.m_BitmapAlignment[0], 0);
             for (size_t i = 1; i < 256; ++i)
                 ASSERT_EQ(p.m_BitmapAlignment[i], 'L') << i;
         }},
        {"flags", 0,
         [](Key& k) {
             // A flag is on for the exact text "1" only: "yes" and "1 " with a trailing blank both
             // count as off.
             k.Text("AutoLF", "yes")
                 .Text("UseUSM", "1")
                 .Text("BatchWaitOption", "1 ")
                 .Text("BatchStatusHeatbeat", "1");
             // The two spellings are given opposite values to show which one is read. The field
             // ends up as 1, so it comes from "BatchStatusHeatbeat", and the value set here has no
             // effect. Entries already in use depend on that spelling.
             k.Text("BatchStatusHeartbeat", "0");
         },
         [](const P& p) {
             EXPECT_EQ(p.m_bAutoLF, 0);
             EXPECT_EQ(p.m_bUseUSM, 1);
             EXPECT_EQ(p.m_bBatchWaitOption, 0);
             EXPECT_EQ(p.m_bBatchStatusHeartbeat, 1);
         }},
        {"character set mapping off", 0, [](Key& k) { k.Text("CapMapCharacterSet", "0"); },
         [](const P& p) {
             // Switching the capability off must also switch off the current setting, or the
             // printer would report a mapping in use that it says it cannot do. The next row shows
             // that 3 is reduced to 1.
             EXPECT_EQ(p.m_bCapMapCharacterSet, 0);
             EXPECT_EQ(p.CapMapCharacterSet.load(), 0);
             EXPECT_EQ(p.MapCharacterSet.load(), 0);
         }},
        {"character set mapping 3", 0, [](Key& k) { k.Text("CapMapCharacterSet", "3"); },
         [](const P& p) { EXPECT_EQ(p.MapCharacterSet.load(), 1); }},
        {"country of type 7", 7, [](Key& k) { k.Text("Country", "Germany"); },
         [](const P& p) { EXPECT_EQ(p.m_CountryIndex, 2); }},
        {"country of type 8", 8, [](Key& k) { k.Text("Country", "Korean"); },
         [](const P& p) { EXPECT_EQ(p.m_CountryIndex, 13); }},
        {"country in other case", 8, [](Key& k) { k.Text("Country", "germany"); },
         [](const P& p) { EXPECT_EQ(p.m_CountryIndex, 0); }},
        {"type 7 at 35 characters in zone 1", 7,
         [](Key& k) {
             // All three counts are set together because type 7 refuses to open when they differ.
             k.Text("ReceiptLineChars", "35").Text("SlipLineChars", "35").Text("JournalLineChars", "35");
             k.Text("KRVPrintZone", "1").Text("StopPrintOnPaperLow", "0");
         },
         [](const P& p) {
             // 210 dots are 6 for each of the 35 characters. The type 8 row below gets 175 for the
             // same count, 5 for each, so the width cannot be worked out from the count alone.
             EXPECT_EQ(p.m_RecLineDots, 210);
             EXPECT_EQ(p.RecLineCharsList, "35, 42");
             EXPECT_EQ(p.JrnLineCharsList, "35, 42");
             EXPECT_EQ(p.m_StationModel[kModelReceipt].DotWidth1000th_inch, 14.4);
             // The same width in millimetres: 14.4 thousandths of an inch times 0.0254 is 0.36576.
             // Both are compared exactly, so a change in how they are computed can fail here
             // through rounding.
             EXPECT_EQ(p.m_StationModel[kModelReceipt].DotWidth_Mm, 0.36576);
             EXPECT_EQ(p.CapRecEmptySensor.load(), 0);
             EXPECT_EQ(p.CapJrnEmptySensor.load(), 0);
         }},
        {"type 8 at 35 characters with its own list", 8,
         [](Key& k) { k.Text("ReceiptLineChars", "35").Text("RecLineCharsList", "35"); },
         [](const P& p) {
             EXPECT_EQ(p.m_RecLineDots, 175);
             // A list in the entry is taken as written.
             EXPECT_EQ(p.RecLineCharsList, "35");
         }},
        {"type 4 emulating the narrower printer", 4, [](Key& k) { k.Text("ZQ68EmulatingZQ62", "1"); },
         [](const P& p) { EXPECT_EQ(p.m_RecLineDots, 572); }},
        {"type 4 at 56 characters", 4, [](Key& k) { k.Text("ReceiptLineChars", "56"); },
         [](const P& p) { EXPECT_EQ(p.m_RecLineDots, 448); }},
        {"bar code ratio", 3, [](Key& k) { k.Text("BarCodeRatio", "3:1"); },
         [](const P& p) { EXPECT_EQ(p.m_BarCodeRatio, 1); }},
        {"code 128 parse bits", 0, [](Key& k) { k.Text("Code128Parse", "7").Text("Code128Parse18", "3"); },
         [](const P& p) { EXPECT_EQ(p.m_Code128Parse, 7); }},
        {"watch time and claim minimum", 0,
         [](Key& k) { k.Text("WatchTime", "999").Text("MinClaimTimeoutValue", "2500"); },
         [](const P& p) {
             EXPECT_EQ(p.m_WatchTicks, 3);
             EXPECT_EQ(p.m_bUseMinClaimTimeout, 1);
             EXPECT_EQ(p.m_MinClaimTimeoutValue, 2500);
         }},
        {"time-outs that are none take their defaults", 0,
         [](Key& k) {
             // Negative numbers, and 2147483648, which is one more than a signed 32-bit number can
             // hold, count as no value. The defaults apply, instead of a bound or a number wrapped
             // to negative.
             k.Text("MinClaimTimeoutValue", "-6").Text("CommTimeout", "-1").Text("RetryTimeout", "2147483648");
             k.Text("WatchTime", "-250");
         },
         [](const P& p) {
             EXPECT_EQ(p.m_bUseMinClaimTimeout, 0) << "a negative minimum would refuse every claim";
             EXPECT_EQ(p.m_CommTimeout.load(), 10000);
             EXPECT_EQ(p.m_RetryTimeout, 1000);
             EXPECT_EQ(p.m_WatchTicks, 8);
         }},
        {"code page", 0, [](Key& k) { k.Text("DefaultCodePage", "1252"); },
         [](const P& p) {
             EXPECT_EQ(p.m_DefaultCodePage, 1252);
             // The renderer has its own copy of the code page, and it must follow the configured
             // one.
             EXPECT_EQ(p.m_Renderer.m_myRegCharSet.load(), 1252);
         }},
        {"both sides of a full slip", 12, [](Key& k) { k.Text("SlipBothSides", "1").Text("SlipFull", "0"); },
         [](const P& p) {
             // Type 12 lets the entry decide each of the two separately. In the next row type 1 is
             // given "1" for both and still reports 0, so the type has the last word.
             EXPECT_EQ(p.CapSlpBothSidesPrint.load(), 1);
             EXPECT_EQ(p.CapSlpFullslip.load(), 0);
         }},
        {"both sides on type 1", 1, [](Key& k) { k.Text("SlipBothSides", "1").Text("SlipFull", "1"); },
         [](const P& p) {
             EXPECT_EQ(p.CapSlpBothSidesPrint.load(), 0);
             EXPECT_EQ(p.CapSlpFullslip.load(), 0);
         }},
        {"scanner answer of the entry is forgotten", 12, [](Key& k) { k.Text("HasScanner", "1"); },
         [](const P& p) { EXPECT_EQ(p.m_HasScanner.load(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearStore();
        Opened o = Open(c.type, c.prepare);
        ASSERT_EQ(o.rc, OPOS_SUCCESS);
        // An ASSERT_ that fails inside a check returns from that lambda alone, so the printer is
        // still closed and the remaining cases still run.
        c.check(*o.printer);
        o.printer->Close();
    }
}

// Values of the wrong type take their default; texts longer than their field are refused, but the
// description is cut to its first 159 characters.
TEST_F(OpenTest, WrongTypesAndLongTexts)
{
    CapturedTrace trace;
    const std::string description159(159, 'd');
    Opened o = Open(
        0,
        [&](Key& k) {
            // Being of the wrong type is different from being unreadable. The number 56 stored as
            // a dword is ignored and the default 44 applies, whereas "abc" is text as expected and
            // is converted, giving 0 and not the default.
            k.Dword("ReceiptLineChars", 56).Binary("FeedBeforeCut", {5}).Text("CommTimeout", "abc");
            // The conversion skips leading blanks and stops at the first character that is no
            // digit, so " 250ms" is 250. The country is one character over its limit of 79.
            k.Text("RetryTimeout", " 250ms").Text("Country", std::string(80, 'c'));
            k.Text("Emulation", std::string(200, '2')).Text("CharacterSetList", std::string(1024, '9'));
            // Exactly at the limit, so it has to be kept whole; the second half of the test goes
            // one character further.
            k.Text("DeviceDescription", description159);
        },
        trace.Get());
    ASSERT_EQ(o.rc, OPOS_SUCCESS);
    const P& p = *o.printer;
    EXPECT_EQ(p.m_ReceiptLineChars, 44);
    EXPECT_EQ(p.m_FeedBeforeCut, 1);
    EXPECT_EQ(p.m_CommTimeout.load(), 0); // no digits: the number is 0
    EXPECT_EQ(p.m_RetryTimeout, 250);
    EXPECT_EQ(p.m_CountryText, "USA");
    EXPECT_EQ(p.m_Emulation, "1.0");
    EXPECT_EQ(p.CharacterSetList, "437, 850, 858, 998, 101");
    EXPECT_EQ(p.DeviceDescription, description159);
    EXPECT_TRUE(
        Contains(trace.Text(), "xOpenService Reg: Country refused (80 characters, at most 79), default used"))
        << trace.Text();
    EXPECT_TRUE(Contains(trace.Text(), "CharacterSetList refused (1024 characters, at most 1023)"));
    o.printer->Close();

    // A longer description keeps its first 159 characters; the entry keeps it as it was.
    ClearStore();
    // The capital 'D' differs from the rest, so the character that is cut can be told from those
    // that are kept.
    const std::string description160 = description159 + "D";
    // The assignment destroys the first printer, which is why it was closed above, and leaves `p`
    // dangling. The checks from here on go through o.printer.
    o = Open(0, [&](Key& k) { k.Text("DeviceDescription", description160); }, trace.Get());
    ASSERT_EQ(o.rc, OPOS_SUCCESS);
    EXPECT_EQ(o.printer->DeviceDescription, description159);
    EXPECT_TRUE(Contains(trace.Text(), "xOpenService Reg: DeviceDescription cut to its first 159 of 160 characters"));
    std::string stored;
    reg::HKey k = 0;
    ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, kEntry, &k), reg::kOk);
    EXPECT_TRUE(reg::GetString(k, "DeviceDescription", &stored));
    reg::CloseKey(k);
    EXPECT_EQ(stored, description160);
    o.printer->Close();
}

// Every open reads the station models afresh: a value of an earlier open does not survive.
TEST_F(OpenTest, StationModelsStartAfreshAtEveryOpen)
{
    Opened o = Open(12);
    ASSERT_EQ(o.rc, OPOS_SUCCESS);
    P& p = *o.printer;
    EXPECT_EQ(p.ReceiptModel().DotsPerLinespace, 30); // two colours: the wide spacing
    EXPECT_EQ(p.m_RecLineSpacingDots, 30);
    ASSERT_EQ(p.Close(), OPOS_SUCCESS);

    // A two-colour flag of 2 is not copied into the record: the record's own flag (0 in a fresh
    // record) chooses, not the flag of the earlier open.
    {
        Key(kEntry).Text("CapRec2Color", "2");
    }
    // Opened directly on the same object, not through Open(), which would create a new printer and
    // write the entry anew without the changed flag.
    ASSERT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    // A record that kept the flag of the first open would give 30 again.
    EXPECT_EQ(p.ReceiptModel().DotsPerLinespace, 26);
    EXPECT_EQ(p.m_RecLineSpacingDots, 26);
    EXPECT_EQ(p.ReceiptModel().DotsHoriz, 576);
    ASSERT_EQ(p.Close(), OPOS_SUCCESS);

    // A type change between opens leaves nothing of the other type's configuration.
    {
        // Only the type changes; the other values of the entry stay, so what disappears below does
        // so because of the type.
        Key(kEntry).Text("PrinterType", "0");
    }
    ASSERT_EQ(p.OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    EXPECT_EQ(p.m_SlipLineChars, 0);
    EXPECT_EQ(p.m_SlpLineDots, 0);
    // Type 12 has a slip command here, as ConfiguredValues shows, so anything but an empty one
    // would be left over from the earlier open.
    EXPECT_TRUE(p.m_CmdSelectSlipPaper.empty());
    EXPECT_EQ(p.m_NCRCompatible, 0);
    EXPECT_EQ(p.m_LoadBitmapsToFlash, 0);
    EXPECT_EQ(p.SlipModel().DotsHoriz, 0);
    EXPECT_EQ(p.Close(), OPOS_SUCCESS);
}

// The device entry is written by any member of the store's group, and root's program traces what it
// read into a trace that root reads in a terminal. Terminal escapes in a value (a window title,
// ESC ] 0 ; ... BEL, a clear screen), a bidi override, and a line break or a line separator (U+2028)
// with a line made up after it stay in the line they belong to, as \xNN: in the file and in its
// debugger copy every line is printable text.
TEST_F(OpenTest, StoreValuesTraceAsOneLineOfPrintableText)
{
    CapturedTrace captured; // the debugger output
    TraceConfigValues v;
    v.level = "2000";
    v.fileName = krvtest::TestDir() + "/escapes.log";
    v.debugView = "2";
    v.topics = "!ALL,T_Dev_prt";
    // Shared with the printer: the test keeps its own reference so that it can close the file
    // after the printer is done with it.
    auto trace = std::make_shared<COposTrace>();
    ASSERT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
    // Built like the start of a genuine trace line, so that a line break let through would produce
    // what looks like a separate entry.
    const std::string forged = "OPOS-Service:POSPrinter/Printer1: 01/01 00:00:00:000: forged";
    Opened o = Open(
        11,
        [&](Key& k) {
            // The literal is split before "2J" because a hex escape takes in every hex digit that
            // follows, and \x9b would swallow the 2. The same control character appears as the two
            // bytes C2 9B, its UTF-8 form, and as the single byte 9B.
            k.Text("tbCodePages", "950\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                                  "2J\x9b\xe2\x80\xae\r\n" +
                                      forged + "\xe2\x80\xa8" + forged + "\x7f");
        },
        trace);
    ASSERT_EQ(o.rc, OPOS_SUCCESS);
    EXPECT_EQ(o.printer->Close(), OPOS_SUCCESS);
    // Closed after the printer's Close and before the file is read, so that the lines of the
    // closing are included and nothing is still waiting in a buffer.
    trace->CloseTraceFile();
    const std::string debug = captured.Text();
    // Binary mode keeps the carriage returns, which the comparison of line ends below needs.
    std::ifstream in(v.fileName->c_str(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each byte is escaped by itself, so the three bytes of one character become three groups,
    // while the printable rest of an escape sequence, such as "]0;owned", stays readable.
    const std::string shown =
        "tbCodePages=950\\x1B]0;owned\\x07\\x1B[2J\\xC2\\x9B2J\\x9B\\xE2\\x80\\xAE\\x0D\\x0A" + forged +
        "\\xE2\\x80\\xA8" + forged + "\\x7F";
    const struct
    {
        const char* what;
        std::string text;
        const char* lineEnd;
    } copies[] = {{"the file", file, "\r\n"}, {"the debugger copy", debug, "\n"}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.what);
        // With the line end attached, this also proves that the value was neither cut short nor
        // followed by other text.
        EXPECT_TRUE(Contains(c.text, shown + c.lineEnd)) << c.text;
        for (const char ch : c.text) {
            // Plain char may be signed; the cast keeps bytes from 0x80 up positive, so a failure
            // reports the real byte value.
            const auto b = static_cast<unsigned char>(ch);
            ASSERT_TRUE((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n')
                << static_cast<int>(b);
        }
        // The loop above has to let line ends through, so it would miss a real break before the
        // made-up text; this check covers that.
        EXPECT_FALSE(Contains(c.text, "\n" + forged)) << "a line made up in the store";
    }
}
