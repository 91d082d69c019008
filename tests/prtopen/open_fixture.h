// Shared pieces of the printer-open tests: device entries in the test's own store, a dump of an entry
// as the open left it, the open-state values of a printer, and a captured trace.
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "tests/printer/printer_fixture.h"
#include "comm/nexus.h"
#include "comm/service_pointer.h"
#include "core/opos.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace opentest {

namespace reg = plat::reg;

// Test fixtures write device entries below this root through Key, run an open, and then compare
// what it left behind. DumpKey turns the entry into text, while the tables in Numbers and Texts
// pair a label with a function that reads one value from an open printer, so a test can print them
// in a fixed order. CapturedTrace collects debug output during the run. The store, the debug
// capture and pPrtSO are shared by the whole process, so OpenTest clears the store on both sides
// of a test and checks that pPrtSO is empty at the end.
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

// EntryPath("MICR", "Micr1") gives SOFTWARE\OLEforRetail\ServiceOPOS\MICR\Micr1, relative to
// kLocalMachine.
inline std::string EntryPath(const std::string& cls, const std::string& name)
{
    return std::string(kServiceRoot) + "\\" + cls + "\\" + name;
}

// An open key of the store, closed with the object.
class Key
{
  public:
    // A failure is recorded and construction goes on, because gtest's fatal assertions cannot be
    // used in a constructor.
    explicit Key(const std::string& path)
    {
        EXPECT_EQ(reg::CreateKey(reg::kLocalMachine, path, &m_key), reg::kOk);
    }
    ~Key() { reg::CloseKey(m_key); }
    // A copy would hold the same handle, and both destructors would close it.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The setters return the object so that writes can be chained. An empty name stands for the
    // key's default value, which DumpKey shows as "@".
    Key& Text(const std::string& name, const std::string& text)
    {
        EXPECT_EQ(reg::SetString(m_key, name, text), reg::kOk);
        return *this;
    }
    Key& Dword(const std::string& name, uint32_t value)
    {
        // The four bytes are stored as they lie in memory, in the byte order of the host.
        EXPECT_EQ(reg::SetValue(m_key, name, reg::kTypeDword, &value, sizeof value), reg::kOk);
        return *this;
    }
    Key& Binary(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The size is a byte count without any terminator; an empty vector writes a value of size
        // 0.
        EXPECT_EQ(
            reg::SetValue(m_key, name, reg::kTypeBinary, bytes.data(), static_cast<uint32_t>(bytes.size())),
            reg::kOk);
        return *this;
    }
    Key& Delete(const std::string& name)
    {
        // The result is ignored, so deleting a value that is not there does not fail the test.
        reg::DeleteValue(m_key, name);
        return *this;
    }
    // The handle still belongs to this object: callers must not close it, nor use it after the Key
    // is gone.
    reg::HKey Get() const { return m_key; }

  private:
    reg::HKey m_key = 0;
};

// A printer entry with nothing but its port settings (and its printer type unless it is 0).
inline void MakePrinterEntry(const std::string& name, int32_t type, const std::string& port = "COM5")
{
    // Nothing here deletes older values, so a test that needs a bare entry clears the store first,
    // as OpenType does.
    Key k(EntryPath("POSPrinter", name));
    k.Text("", "KRV_OPOS.POSPrinter")
        .Text("Protocol", "DTR")
        .Text("Port", port)
        .Text("Baudrate", "9600")
        .Text("Parity", "NONE");
    // The type is stored as text, 12 as "12". With 0 the value is absent, which lets a test open
    // an entry that names no type.
    if (type != 0)
        k.Text("PrinterType", std::to_string(type));
}

// An entry of another class that uses the printer entry `printer`.
inline void MakeUserEntry(const std::string& cls, const std::string& name, const std::string& printer)
{
    // The temporary Key lives to the end of the statement, so both writes use the open key and it
    // closes right after them. The printer's name is stored as spelled: "PRINTER1" gives
    // POSPrinter\PRINTER1, and matching the letter case is left to the reader of the entry.
    Key(EntryPath(cls, name)).Text("", "KRV_OPOS." + cls).Text("Uses", "POSPrinter\\" + printer);
}

inline void ClearStore()
{
    // This removes the whole branch above kServiceRoot. The result is ignored because the store
    // may already be empty.
    reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
}

// "[path]" and its values in store order, then its subkeys; the module path of "Service" is left out.
inline void DumpKey(reg::HKey parent, const std::string& path, const std::string& shown,
                    std::ostringstream& out)
{
    reg::HKey key = 0;
    // A missing key becomes a line of the dump instead of a failure, so the text comparison shows
    // it. No handle was opened, so there is none to close.
    if (reg::OpenKey(parent, path, &key) != reg::kOk) {
        out << "[" << shown << "] missing\n";
        return;
    }
    out << "[" << shown << "]\n";
    std::string name;
    uint32_t type = 0;
    // The loop only reads, so the indexes stay steady until the enumeration reports its end. Store
    // order goes into the text, so a change in it changes the dump too.
    for (uint32_t i = 0; reg::EnumValue(key, i, &name, &type) == reg::kOk; ++i) {
        uint32_t size = 0;
        // The first query asks only for the size, the second fills the buffer.
        reg::QueryValue(key, name, nullptr, nullptr, &size);
        // The vector starts zeroed and has one byte more than the value: 4 stored bytes get a
        // buffer of 5. The last byte stays zero, so text stored without a terminator still ends,
        // and an empty value still has a valid buffer.
        std::vector<uint8_t> data(size + 1);
        reg::QueryValue(key, name, &type, data.data(), &size);
        out << "  \"" << (name.empty() ? "@" : name) << "\"=";
        if (type == reg::kTypeString) {
            const std::string text(reinterpret_cast<const char*>(data.data()));
            // The module path depends on where the module lies on the machine, so a fixed word
            // keeps the dump comparable.
            out << "\"" << (name == "Service" ? std::string("<module>") : text) << "\"\n";
        } else if (type == reg::kTypeBinary) {
            out << "hex:";
            for (uint32_t b = 0; b < size; ++b) {
                // Four chars hold a comma, two digits and the terminator. The bytes 0x0A and 0xFF
                // come out as "0a,ff", the first one without a comma.
                char buf[4];
                std::snprintf(buf, sizeof buf, b ? ",%02x" : "%02x", data[b]);
                out << buf;
            }
            out << "\n";
        } else {
            // Values written by Key::Dword end up here: the dump holds their type number but not
            // their content.
            out << "type " << type << "\n";
        }
    }
    // Each level adds its name to the shown path, as in Printer1\Sub, while the key itself is
    // opened relative to its parent. The parent must therefore stay open until the recursion is
    // done.
    for (uint32_t i = 0; reg::EnumKey(key, i, &name) == reg::kOk; ++i)
        DumpKey(key, name, shown + "\\" + name, out);
    reg::CloseKey(key);
}

inline std::string DumpEntry(const std::string& name)
{
    // The short name is passed as the shown path, so the dump starts with [Printer1] and not with
    // the full store path.
    std::ostringstream out;
    DumpKey(reg::kLocalMachine, EntryPath("POSPrinter", name), name, out);
    return out.str();
}

// For an atomic member both overloads match and this more specialised one wins. That lets KRV_N
// name atomic and plain members alike.
template <class T> long Value(const std::atomic<T>& v)
{
    return static_cast<long>(v.load());
}
template <class T> long Value(const T& v)
{
    // A bool becomes 0 or 1 and an enumerator its number, so every table entry has one type.
    return static_cast<long>(v);
}

// Upper case with spaces, unlike the dump: 0x0A and 0xFF give "0A FF". An empty vector gives an
// empty string.
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

using P = SO_PrinterDevice;
using NumberOf = std::function<long(const P&)>;
using TextOf = std::function<std::string(const P&)>;

// Expands to a pair of the expression's own spelling and a reader for it. The spelling is the row
// label in the golden table, so renaming a member changes that file.
#define KRV_N(expr)                                                                                          \
    {                                                                                                        \
#expr, [](const P& p) { return Value(p.expr); }                                                      \
    }
// A value of the rendering state, under its own name.
#define KRV_R(name)                                                                                          \
    {                                                                                                        \
#name, [](const P& p) { return Value(p.m_Renderer.name); }                                           \
    }
// The reader returns a copy, which stays valid after the printer is closed or destroyed.
#define KRV_T(expr)                                                                                          \
    {                                                                                                        \
#expr, [](const P& p) { return std::string(p.expr); }                                                \
    }

// Every number the open sets: the properties and capabilities, the configuration members, the
// station geometry.
inline const std::vector<std::pair<const char*, NumberOf>>& Numbers()
{
    // Built once on the first call, so callers may index it repeatedly. The order here is the row
    // order of the golden table, and adding, removing or moving an entry means writing that file
    // anew.
    static const std::vector<std::pair<const char*, NumberOf>> numbers = {
        KRV_N(State),
        KRV_N(ResultCode),
        KRV_N(ResultCodeExtended),
        KRV_N(Claimed),
        KRV_N(DeviceEnabled),
        KRV_N(OutputID),
        KRV_N(ServiceObjectVersion),
        KRV_N(CapUpdateStatistics),
        KRV_N(CapStatisticsReporting),
        KRV_N(CapPowerReporting),
        KRV_N(PowerState),
        KRV_N(CharacterSet),
        KRV_N(CommChannel),
        KRV_N(m_PortNumber),
        KRV_N(m_flowProtocol),
        KRV_N(m_bUSMEnabled),
        KRV_N(m_bUSMError),
        // capabilities
        KRV_N(CapCharacterSet),
        KRV_N(CapConcurrentJrnRec),
        KRV_N(CapConcurrentJrnSlp),
        KRV_N(CapConcurrentPageMode),
        KRV_N(CapConcurrentRecSlp),
        KRV_N(CapCompareFirmwareVersion),
        KRV_N(CapCoverSensor),
        KRV_N(CapMapCharacterSet),
        KRV_N(CapTransaction),
        KRV_N(CapUpdateFirmware),
        KRV_N(CapJrnPresent),
        KRV_N(CapJrn2Color),
        KRV_N(CapJrnBold),
        KRV_N(CapJrnCartridgeSensor),
        KRV_N(CapJrnColor),
        KRV_N(CapJrnDhigh),
        KRV_N(CapJrnDwide),
        KRV_N(CapJrnDwideDhigh),
        KRV_N(CapJrnEmptySensor),
        KRV_N(CapJrnItalic),
        KRV_N(CapJrnNearEndSensor),
        KRV_N(CapJrnUnderline),
        KRV_N(CapRecPresent),
        KRV_N(CapRec2Color),
        KRV_N(CapRecBarCode),
        KRV_N(CapRecBitmap),
        KRV_N(CapRecBold),
        KRV_N(CapRecCartridgeSensor),
        KRV_N(CapRecColor),
        KRV_N(CapRecDhigh),
        KRV_N(CapRecDwide),
        KRV_N(CapRecDwideDhigh),
        KRV_N(CapRecEmptySensor),
        KRV_N(CapRecItalic),
        KRV_N(CapRecLeft90),
        KRV_N(CapRecMarkFeed),
        KRV_N(CapRecNearEndSensor),
        KRV_N(CapRecPageMode),
        KRV_N(CapRecPapercut),
        KRV_N(CapRecRight90),
        KRV_N(CapRecRotate180),
        KRV_N(CapRecRuledLine),
        KRV_N(CapRecStamp),
        KRV_N(CapRecUnderline),
        KRV_N(CapSlpPresent),
        KRV_N(CapSlpFullslip),
        KRV_N(CapSlp2Color),
        KRV_N(CapSlpBarCode),
        KRV_N(CapSlpBitmap),
        KRV_N(CapSlpBold),
        KRV_N(CapSlpBothSidesPrint),
        KRV_N(CapSlpCartridgeSensor),
        KRV_N(CapSlpColor),
        KRV_N(CapSlpDhigh),
        KRV_N(CapSlpDwide),
        KRV_N(CapSlpDwideDhigh),
        KRV_N(CapSlpEmptySensor),
        KRV_N(CapSlpItalic),
        KRV_N(CapSlpLeft90),
        KRV_N(CapSlpNearEndSensor),
        KRV_N(CapSlpPageMode),
        KRV_N(CapSlpRight90),
        KRV_N(CapSlpRotate180),
        KRV_N(CapSlpRuledLine),
        KRV_N(CapSlpUnderline),
        // properties
        KRV_N(m_AsyncMode),
        KRV_N(CartridgeNotify),
        KRV_N(ErrorLevel),
        KRV_N(ErrorStation),
        KRV_N(FlagWhenIdle),
        KRV_N(MapCharacterSet),
        KRV_N(MapMode),
        KRV_N(RotateSpecial),
        KRV_N(PageModeDescriptor),
        KRV_N(PageModePrintDirection),
        KRV_N(RecLinesBeforePaperCut),
        KRV_N(m_bRecBitmapSupported),
        KRV_N(m_bSlpBitmapSupported),
        KRV_N(m_bSuperscriptSupported),
        KRV_N(m_bSubscriptSupported),
        KRV_N(m_RotationCapBits),
        // identity and configuration
        KRV_N(m_myPrinter_type),
        KRV_N(m_bTorvanePlatform),
        KRV_N(m_bISZQ7X),
        KRV_N(m_ZQ71EmulatingZQ72),
        KRV_N(m_ZQ68EmulatingZQ62),
        KRV_N(m_HasScanner),
        KRV_N(m_DefaultCodePage),
        KRV_R(m_myRegCharSet),
        KRV_N(m_MinClaimTimeoutValue),
        KRV_N(m_bUseMinClaimTimeout),
        KRV_N(m_CommTimeout),
        KRV_N(m_RetryTimeout),
        KRV_N(m_WatchTicks),
        KRV_N(m_FeedBeforeCut),
        KRV_N(m_SlipEmptyDelay),
        KRV_N(m_tbLargeSize),
        KRV_N(m_tbLargeSizeDB),
        KRV_N(SingleDeviceOption),
        KRV_N(m_improvedPrintBitmap),
        KRV_N(m_USBAccept),
        KRV_N(m_QRBarcodeErrorCorrectionLevel),
        KRV_N(m_Code93ssSuppress),
        KRV_N(m_OptionCancelCutOnZero),
        KRV_N(m_Code128CheckIncl),
        KRV_N(m_Code128Parse),
        KRV_N(m_Code128DefaultStart),
        KRV_N(m_bCode128),
        KRV_N(m_bCode93),
        KRV_N(m_bPDF417),
        KRV_N(m_bEAN128),
        KRV_N(m_BestFitCP1252),
        KRV_N(m_CCFlag),
        KRV_N(m_BarCodeRatio),
        KRV_N(m_RealTimeCommands),
        KRV_N(m_NCRCompatible),
        KRV_N(m_SlipPaperStatusBits),
        KRV_N(m_WaitDoc),
        KRV_N(m_WaitDocStart),
        KRV_N(m_SlipAutoPosition),
        KRV_N(m_SlipJrnConcurrent),
        KRV_N(m_PrintZone),
        KRV_N(m_StopPrintOnPaperLow),
        KRV_N(m_LoadBitmapsToFlash),
        KRV_N(m_DownloadedBitImageDensity),
        KRV_N(m_CountryIndex),
        KRV_N(m_PaperCategory),
        KRV_N(m_PaperFormVersion),
        KRV_N(m_TopOfSlipPosition),
        KRV_N(m_BeginInsertionTimeout),
        KRV_N(m_BeginRemovalTimeout),
        KRV_N(m_bAutoLF),
        KRV_N(m_bUseUSM),
        KRV_N(m_bBatchWaitOption),
        KRV_N(m_bBatchStatusHeartbeat),
        KRV_N(m_bCapMapCharacterSet),
        KRV_N(m_bWriteBackDefaults),
        KRV_N(m_bFirstClaim),
        KRV_N(m_bLogoInfoRead),
        // station geometry
        KRV_N(m_ReceiptLineChars),
        KRV_N(m_SlipLineChars),
        KRV_N(m_JournalLineChars),
        KRV_R(m_AppliedRecLineChars),
        KRV_R(m_AppliedSlpLineChars),
        KRV_R(m_AppliedJrnLineChars),
        KRV_R(RecLCharsChanged),
        KRV_R(m_mySlpLCharsChanged),
        KRV_R(m_myJrnLCharsChanged),
        KRV_N(m_RecLineDots),
        KRV_N(m_SlpLineDots),
        KRV_N(m_JrnLineDots),
        KRV_N(m_RecLineSpacingDots),
        KRV_N(m_SlpLineSpacingDots),
        KRV_N(m_JrnLineSpacingDots),
    };
    return numbers;
}

// Entries written out by hand are those that KRV_T cannot convert directly: a text behind a
// method, byte vectors and single array elements.
inline const std::vector<std::pair<const char*, TextOf>>& Texts()
{
    static const std::vector<std::pair<const char*, TextOf>> texts = {
        KRV_T(CheckHealthText),
        KRV_T(DeviceDescription),
        KRV_T(m_DeviceName),
        KRV_T(ServiceObjectDescription),
        KRV_T(m_ServiceName),
        KRV_T(m_DeviceModelName),
        KRV_T(CharacterSetList),
        KRV_T(JrnLineCharsList),
        KRV_T(RecLineCharsList),
        KRV_T(SlpLineCharsList),
        {"ErrorString", [](const P& p) { return p.ErrorText(); }},
        KRV_T(FontTypefaceList),
        KRV_T(RecBarCodeRotationList),
        KRV_T(SlpBarCodeRotationList),
        KRV_T(RecBitmapRotationList),
        KRV_T(SlpBitmapRotationList),
        KRV_T(PageModeArea),
        KRV_T(PageModePrintArea),
        KRV_T(m_Emulation),
        KRV_T(m_CountryText),
        KRV_T(m_tbCodePages),
        KRV_T(m_BarCodeRatioText),
        {"m_CmdOpenSlipJaws", [](const P& p) { return Hex(p.m_CmdOpenSlipJaws); }},
        {"m_CmdSelectReceiptPaper", [](const P& p) { return Hex(p.m_CmdSelectReceiptPaper); }},
        {"m_CmdSelectSlipPaper", [](const P& p) { return Hex(p.m_CmdSelectSlipPaper); }},
        {"m_CmdSelectJrnSlipPaper", [](const P& p) { return Hex(p.m_CmdSelectJrnSlipPaper); }},
        {"m_BitmapAlignment[0,1,255]",
         [](const P& p) {
             // Element 0 is printed as a number and the other two as characters, so the values 0,
             // 'L' and 'L' would read "0,L,L".
             return std::to_string(p.m_BitmapAlignment[0]) + "," + std::string(1, p.m_BitmapAlignment[1]) +
                    "," + std::string(1, p.m_BitmapAlignment[255]);
         }},
    };
    return texts;
}

#undef KRV_N
#undef KRV_T
#undef KRV_R

using prttest::ExpectGolden;
using prttest::kTypes;

// A trace whose printer lines (topic 17) go to the debugger output, captured here.
class CapturedTrace
{
  public:
    CapturedTrace()
    {
        // The capture is set before the trace is made, so lines written while it is configured are
        // collected too. The lambda holds this object's address; the mutex member already keeps
        // the object from being copied or moved.
        plat::SetDebugCapture([this](std::string_view text) {
            std::lock_guard g(m_lock);
            m_text.append(text);
        });
        m_trace = With("!ALL,T_Dev_prt");
    }
    // Takes the lambda out before the members it uses are destroyed. It clears the capture whoever
    // set it, so keep only one CapturedTrace alive at a time.
    ~CapturedTrace() { plat::SetDebugCapture({}); }

    std::shared_ptr<COposTrace> Get() const { return m_trace; }
    // Another trace object whose lines of the given topics (and level) are captured here too.
    static std::shared_ptr<COposTrace> With(const char* topics, const char* level = "2000")
    {
        // No capture is set here: the lines are collected only while a CapturedTrace object
        // exists.
        TraceConfigValues v;
        v.level = level;
        v.fileName = "C:\\prtopen.log";
        v.debugView = "1";
        v.topics = topics;
        auto trace = std::make_shared<COposTrace>();
        // The device name is fixed, whichever printer the trace is later given to. A failed
        // Configure is reported, but the trace is still returned.
        EXPECT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
        return trace;
    }
    std::string Text()
    {
        // The copy is made under the lock, so the caller can search it while more lines arrive.
        std::lock_guard g(m_lock);
        return m_text;
    }
    // Call this between steps so that the next Text holds only the lines of the later step.
    void Clear()
    {
        std::lock_guard g(m_lock);
        m_text.clear();
    }

  private:
    // Guards m_text, which the capture lambda appends to on whichever thread writes the line.
    std::mutex m_lock;
    std::string m_text;
    std::shared_ptr<COposTrace> m_trace;
};

// Each test starts from an empty store and ends with no printer left behind.
class OpenTest : public ::testing::Test
{
  protected:
    // A derived fixture must call this before it writes its entries, as PeersTest does, or they
    // would be wiped.
    void SetUp() override { ClearStore(); }
    void TearDown() override
    {
        // Locals of the test body are already destroyed here, so a pointer still set was left by a
        // printer that did not take itself out. EXPECT lets the clearing below run anyway.
        EXPECT_EQ(pPrtSO.Peek(), nullptr) << "a printer is left in pPrtSO";
        ClearStore();
    }
};

} // namespace opentest
