// The printer's DirectIO: what the standard properties and methods do not reach. The printer's user
// data memory, file and flash downloads, a few configuration options, the check flip on the slip,
// and the remote diagnostics through which the printer's non-volatile counters, serial number, model
// number and firmware versions are written, cleared and read (the statistics use them too).
//
// Every exchange holds the port's named mutex, so that the status timer's polls never come between
// a request and its answer. The commands that exchange bytes refuse AsyncMode, whose send thread
// writes to the same port.
#include "DevPrt/PrtDirectIO.h"
#include "DevPrt/PrtHelpers.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/buffers.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/file.h"
#include "platform/path.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kLockMs = 10000;          // the port's named mutex for one DirectIO
constexpr uint32_t kFlashEraseReadMs = 20000; // the printer erases its flash before it answers
constexpr int32_t kAlignCentre = -2;
// The most status rounds CheckFlip makes; a reply byte can bring the end forward to the following
// round.
constexpr int kFlipRounds = 10;

// ---------------------------------------------------------------- remote diagnostics items

enum class Cond : uint8_t {
    // No condition on the item itself. RemoteDiagnostics has by then already required Extended()
    // and AsyncMode off.
    None,
    SlipTally,   // PrinterCap::kFullSlip
    SlipLines,   // PrinterCap::kStoredImages
    Extended,    // PrinterCap::kExtendedCommands
    Torvane,     // m_bTorvanePlatform
    TorvaneExt,  // both
};

// The kind of text a write of the item has to carry, which fixes its exact length through
// ValueLength. The items marked None have no write among their operations, so their length 0 is
// never compared with a text.
enum class Value : uint8_t { None, Counter, Serial, Model };

// One item takes four consecutive sub-commands. RECLINES_TALLY with base 0x4080 is written by
// 0x4080, written with verification by 0x4081, cleared by 0x4082 and returned by 0x4083.
struct DiagItem {
    const char* name;
    uint16_t base;
    const char* ops;    // by sub-command base + 0..3: W write, V write with verification, C clear, R return
    uint8_t answer;     // bytes of a return: echo, value, 0D
    Cond cond;
    Value value;
};

// The bases are multiples of 4 and do not repeat, so no two items share a sub-command. They also
// share the high byte 40, which lets the low byte alone name the sub-command on the wire. Where an
// item can be written, `answer` is its ValueLength plus 2, for the echo in front and the 0D
// behind: 8 + 2 = 10 for a counter, 10 + 2 = 12 for the serial number, 15 + 2 = 17 for the model
// number.
constexpr DiagItem kItems[] = {
    {"SERIALNO", 0x4020, "WV-R", 12, Cond::None, Value::Serial},
    {"CLASS_MODELNO", 0x4024, "WV-R", 17, Cond::None, Value::Model},
    {"ITEM_402B", 0x4028, "---R", 14, Cond::None, Value::None},
    {"ITEM_402F", 0x402C, "---R", 6, Cond::None, Value::None},
    {"FIRMWARE_REVISION_4033", 0x4030, "---R", 14, Cond::None, Value::None},
    {"ITEM_4037", 0x4034, "---R", 6, Cond::None, Value::None},
    {"RECLINES_TALLY", 0x4080, "WVCR", 10, Cond::None, Value::Counter},
    {"KNIFECUT_TALLY", 0x4084, "WVCR", 10, Cond::None, Value::Counter},
    {"SLIPCHAR_TALLY", 0x4088, "WVCR", 10, Cond::SlipTally, Value::Counter},
    {"MICRREAD_TALLY", 0x408C, "WVCR", 10, Cond::SlipTally, Value::Counter},
    {"HOURS_ON_TALLY", 0x4090, "WVCR", 10, Cond::None, Value::Counter},
    {"BOOT_FIRMWARE_VERSION_RETURN", 0x4094, "---R", 6, Cond::Extended, Value::None},
    {"FLASH_FIRMWARE_VERSION_RETURN", 0x40A0, "---R", 6, Cond::Extended, Value::None},
    {"FLASHCYCLES_TALLY", 0x40A4, "WVCR", 10, Cond::Extended, Value::Counter},
    {"KNIFEJAMS_TALLY", 0x40A8, "WVCR", 10, Cond::Extended, Value::Counter},
    {"COVEROPENINGS_TALLY", 0x40AC, "WVCR", 10, Cond::Extended, Value::Counter},
    {"MAX_TEMPERATURE_TALLY_RETURN", 0x40B0, "---R", 10, Cond::Extended, Value::None},
    {"SLIP_LINES_TALLY", 0x40B4, "WVCR", 10, Cond::SlipLines, Value::Counter},
    {"BARCODES_PRINTED", 0x40B8, "W-CR", 10, Cond::Torvane, Value::Counter},
    {"RECEIPT_CHARS", 0x40BC, "W-CR", 10, Cond::Torvane, Value::Counter},
    {"PRINTER_FAULTS", 0x40C0, "W-CR", 10, Cond::Torvane, Value::Counter},
    {"DOTS_PRINTED_TALLY", 0x40C4, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"REC_DOTS_PRINTED_CURRENT_PRINTHEAD_TALLY", 0x40C8, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"PRINTHEAD_CHANGES_TALLY", 0x40CC, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"LINES_PRINTED_CURRENT_MECH_TALLY", 0x40D0, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"KNIFE_CUTS_CURRENT_BLADE_TALLY", 0x40D4, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"BLACK_MARK_ERROR_TALLY", 0x40D8, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"THERMISTOR_ERROR_TALLY", 0x40DC, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"LOW_VOLTAGE_TALLY", 0x40E0, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"HIGH_VOLTAGE_TALLY", 0x40E4, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
    {"FIRMWARE_STARTS_TALLY", 0x40E8, "WVCR", 10, Cond::TorvaneExt, Value::Counter},
};

// The item of sub-command `sub` and what the sub-command does to it ('W', 'V', 'C', 'R'); null when
// the printer knows no such sub-command.
const DiagItem* FindItem(int32_t sub, char& op)
{
    for (const DiagItem& i : kItems) {
        if (sub < i.base || sub > i.base + 3)
            continue;
        // `op` is set even when the result is null, so callers have to test the pointer and not
        // `op`. For 0x40B9 the item is BARCODES_PRINTED, but the second place of "W-CR" is '-',
        // and the sub-command counts as unknown.
        op = i.ops[sub - i.base];
        return op == '-' ? nullptr : &i;
    }
    return nullptr;
}

// The exact number of characters a write must bring; RemoteDiagnostics refuses a shorter text as
// well as a longer one.
size_t ValueLength(Value v)
{
    switch (v) {
    case Value::Counter: return 8;
    case Value::Serial: return 10;
    case Value::Model: return 15;
    case Value::None: break;
    }
    return 0;
}

// ---------------------------------------------------------------- one DirectIO call

class DirectIOCall {
public:
    // A null data or length pointer is replaced by a member of this object, so the commands can
    // read and write through both without testing them. What they store there is dropped with the
    // call.
    DirectIOCall(SO_PrinterDevice& p, int32_t command, int32_t* pData, char* text, int32_t* pLength)
        : m_p(p), m_command(command), m_pData(pData ? pData : &m_noData), m_text(text),
          m_pLength(pLength ? pLength : &m_noLength)
    {
        // Without a text buffer the length is set to 0, in the caller's own variable if there is
        // one. TextIn is then empty, and Return can succeed only with an empty value.
        if (!m_text)
            *m_pLength = 0;
    }

    int32_t Run();

private:
    COposTrace* Tr() const { return m_p.Tr(); }
    int32_t Channel() const { return m_p.CommChannel; }
    // A view of the caller's buffer, measured by the length and not by a terminating zero. Return
    // writes into the same buffer, so a view taken earlier must not be used after it.
    std::string_view TextIn() const
    {
        return m_text && *m_pLength > 0 ? std::string_view(m_text, static_cast<size_t>(*m_pLength)) : std::string_view();
    }

    // The gate of most commands: either the printer type has the capability itself, or it is a
    // type that can emulate and the emulation is switched on.
    bool Extended() const
    {
        const int32_t type = m_p.m_myPrinter_type;
        return PrinterTypeHas(type, PrinterCap::kExtendedDirectIO) ||
               (PrinterTypeHas(type, PrinterCap::kEmulatesZq72) && m_p.m_ZQ71EmulatingZQ72 == 1);
    }
    bool NotAsync() const { return m_p.m_AsyncMode.load() == 0; }
    bool StoredImageType() const { return PrinterTypeHas(m_p.m_myPrinter_type, PrinterCap::kStoredImages); }

    int32_t Refuse(const char* why)
    {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO(%ld): %s\n", __LINE__, m_command, why);
        return OPOS_E_ILLEGAL;
    }
    int32_t NotSupported()
    {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO: command not supported\n", __LINE__);
        return OPOS_E_ILLEGAL;
    }
    // Also the answer when the port's mutex could not be had, in which case nothing was sent.
    int32_t WriteFailed()
    {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr         [%9ld] : SO_Device:DirectIO: Write to Printer: Failed >> \n",
              __LINE__);
        return OPOS_E_FAILURE;
    }
    int32_t NotReturned()
    {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [% 9ld] : DirectIO: Expected data not returned, call failed.\n",
              __LINE__);
        return OPOS_E_FAILURE;
    }
    // The value is ready but does not fit the caller's buffer. The exchange with the printer has
    // already taken place by then.
    int32_t SizeFailure()
    {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO: data size failure\n", __LINE__);
        return OPOS_E_FAILURE;
    }

    // Bytes out without an answer: 0 or 111.
    int32_t Send(const Bytes& bytes);
    // Bytes out and `length` bytes back (`readMs`: a total read time-out of its own). The bytes
    // that came; false when the write failed (traced).
    bool Ask(const Bytes& bytes, size_t length, Bytes& answer, uint32_t readMs = 0);
    // An answer of `length` bytes ending in 0D: 0 or 111.
    int32_t AskForCR(const Bytes& bytes, size_t length, Bytes& answer, uint32_t readMs = 0);
    // Returns `value` in the text: 0, or 111 when it is longer than the caller's buffer.
    int32_t Return(std::string_view value);

    int32_t FileDownload(bool withStatus);
    int32_t WriteUserData();
    int32_t ReadUserData();
    int32_t FlashResult();
    int32_t EraseFlash();
    int32_t TraceZQ7XCommand();
    int32_t RemoteDiagnostics();
    int32_t PaperForm();
    int32_t LogoWithPercentage();
    int32_t LogoPair();
    int32_t CheckFlip();

    SO_PrinterDevice& m_p;
    int32_t m_command;
    // Stand in for the caller's data and length when those pointers are null. They start at 0, so
    // a missing length means no text.
    int32_t m_noData = 0;
    int32_t m_noLength = 0;
    int32_t* m_pData;
    char* m_text;
    int32_t* m_pLength;
};

// Holds the port's named mutex for the exchanges of one command.
class PortHold {
public:
    // Holds nest: WriteUserData, CheckFlip and RemoteDiagnostics keep one open while Send and Ask
    // take their own on the same thread. LockCom therefore has to succeed again for a thread that
    // already has the port. The constructor reports nothing; Held() tells whether the mutex was
    // obtained.
    explicit PortHold(SO_PrinterDevice& p) : m_p(p), m_held(p.LockCom(p.CommChannel, kLockMs) == 1) {}
    ~PortHold()
    {
        // Only a lock that was obtained is given back, so that locks and unlocks stay paired when
        // holds are nested.
        if (m_held)
            m_p.UnLockCom(m_p.CommChannel);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    bool Held() const { return m_held; }

private:
    SO_PrinterDevice& m_p;
    bool m_held;
};

int32_t DirectIOCall::Send(const Bytes& bytes)
{
    PortHold hold(m_p);
    uint32_t written = 0;
    // The order of the tests matters: without the mutex WriteCom is not reached, and nothing goes
    // to the port.
    if (!hold.Held() ||
        m_p.WriteCom(Channel(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written, m_p.m_CommTimeouts) != 1)
        return WriteFailed();
    return OPOS_SUCCESS;
}

// A short or missing answer is not a failure here. The answer is cut to the bytes that arrived,
// and the caller has to check its size before it reads an element.
bool DirectIOCall::Ask(const Bytes& bytes, size_t length, Bytes& answer, uint32_t readMs)
{
    PortHold hold(m_p);
    if (!hold.Held()) {
        WriteFailed();
        return false;
    }
    // A copy, so that a longer wait for one command does not change the port's settings for the
    // others.
    plat::COMMTIMEOUTS timeouts = m_p.m_CommTimeouts;
    // The total read time-out is the multiplier times the bytes asked for, plus the constant. With
    // the multiplier at 0 the wait is `readMs` whatever the length.
    if (readMs != 0) {
        timeouts.ReadTotalTimeoutConstant = readMs;
        timeouts.ReadTotalTimeoutMultiplier = 0;
    }
    answer.assign(length, 0);
    uint32_t written = 0, read = 0;
    m_p.WriteAndWaitForAnswer(Channel(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written, answer.data(),
                              static_cast<uint32_t>(length), &read, timeouts);
    // Success is judged by the bytes written; a read that timed out shows only in `read`.
    if (written != bytes.size()) {
        WriteFailed();
        return false;
    }
    answer.resize(std::min<size_t>(read, length));
    return true;
}

int32_t DirectIOCall::AskForCR(const Bytes& bytes, size_t length, Bytes& answer, uint32_t readMs)
{
    if (!Ask(bytes, length, answer, readMs))
        return OPOS_E_FAILURE;
    // The size is compared first, because back() may not be called on an empty vector. For the
    // same reason `length` must be at least 1.
    if (answer.size() != length || answer.back() != 0x0D)
        return NotReturned();
    return OPOS_SUCCESS;
}

int32_t DirectIOCall::Return(std::string_view value)
{
    // A negative length counts as no room. The test comes before the copy, so a value that does
    // not fit leaves text and length untouched: a serial number of 10 characters for a buffer of 8
    // gives 111 and no partial text. No terminating zero is added; the length alone marks the end.
    if (value.size() > static_cast<size_t>(std::max<int32_t>(*m_pLength, 0)) || (!m_text && !value.empty()))
        return SizeFailure();
    if (!value.empty())
        std::memcpy(m_text, value.data(), value.size());
    *m_pLength = static_cast<int32_t>(value.size());
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- the commands

int32_t DirectIOCall::FileDownload(bool withStatus)
{
    // The file is read whole into memory before the first byte goes out, so a file that is
    // missing, too large or unreadable leaves the printer without half a download.
    if (!Extended() || !NotAsync())
        return Refuse("not available on this printer or in AsyncMode");
    const std::string path(TextIn());
    plat::File file = plat::OpenForReading(plat::PosixPath(path));
    uint64_t size = 0;
    if (!file.IsOpen() || !file.Size(size)) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO(%ld): cannot open the file %s\n", __LINE__,
              m_command, path);
        return OPOS_E_FAILURE;
    }
    // Tested before the buffer is sized, so the file's size cannot ask for more than
    // kDirectIOFileMax bytes and the three in front.
    if (size > kDirectIOFileMax)
        return Refuse("the file is larger than a download may be");
    Bytes bytes{0x1D, 0x22, static_cast<uint8_t>(withStatus ? 0x31 : 0x32)};
    const size_t head = bytes.size();
    bytes.resize(head + size);
    size_t got = 0;
    // A read may bring fewer bytes than asked for, so it is repeated until the size taken at the
    // start is reached. An error or an early end of the file leaves `got` short, which is caught
    // below. Bytes appended to the file in the meantime are not read.
    while (got < size) {
        const long n = file.Read(bytes.data() + head + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != size) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO(%ld): the file %s could not be read whole\n",
              __LINE__, m_command, path);
        return OPOS_E_FAILURE;
    }
    if (!withStatus)
        return Send(bytes);
    // The status request travels in the same write as the file, directly behind its last byte, so
    // that a single Ask covers the download and its result.
    bytes.insert(bytes.end(), {0x1D, 0x72, 0x04});
    Bytes answer;
    if (!Ask(bytes, 1, answer))
        return OPOS_E_FAILURE;
    // Only bit 0x08 decides, the one FlashResult words as a logo area that is not adequate. An
    // answer of 0x20 is a success, 0x28 a failure, and no answer is a failure too.
    return answer.size() == 1 && (answer[0] & 0x08) == 0 ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

int32_t DirectIOCall::WriteUserData()
{
    if (!Extended() || !NotAsync())
        return Refuse("not available on this printer or in AsyncMode");
    const int32_t data = *m_pData;
    if (data < 0 || data > 0xFFFFFF)
        return Refuse("data above FFFFFF");
    if (*m_pLength < 1 || *m_pLength > 256 || !m_text)
        return Refuse("length not 1 to 256");
    // The low two bytes of the data go out as the address, the low one first: 0x1234 is sent as 34
    // 12. It is the same form of address that ReadUserData leaves in the data.
    Bytes bytes{0x1B, 0x27, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8)};
    const std::string_view text = TextIn();
    bytes.insert(bytes.end(), text.begin(), text.end());
    PortHold hold(m_p); // the write and its result in one hold
    if (const int32_t rc = Send(bytes))
        return rc;
    Bytes answer;
    if (!Ask({0x1D, 0x72, 0x04}, 1, answer))
        return OPOS_E_FAILURE;
    // Stricter than the download: any bit in the status byte makes the write fail.
    return answer.size() == 1 && answer[0] == 0 ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

int32_t DirectIOCall::ReadUserData()
{
    if (!Extended() || !NotAsync())
        return Refuse("not available on this printer or in AsyncMode");
    const int32_t data = *m_pData;
    if (data < 0 || data > 0xFFFFFF)
        return Refuse("data above FFFFFF");
    // Data 0x012305 asks for 5 bytes, with p0 = 23 and p1 = 01. A low byte of 0 cannot mean an
    // empty read and stands for 256, which does not fit in one byte.
    const size_t count = (data & 0xFF) == 0 ? 256 : static_cast<size_t>(data & 0xFF);
    // The count is the low byte; the two bytes above it address the memory.
    const uint8_t p0 = static_cast<uint8_t>(data >> 8), p1 = static_cast<uint8_t>(data >> 16);
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr       [% 9ld] : DirectIO: READ_FROM_USERDATA count=%ld p0=%02X p1=%02X\n",
          __LINE__, static_cast<long>(count), p0, p1);
    Bytes answer;
    // One byte more than the count, for the closing 0D, which is not handed to the caller.
    if (const int32_t rc = AskForCR({0x1B, 0x34, p0, p1}, count + 1, answer))
        return rc;
    // The data is replaced by the bare address only after the text has been returned. When the
    // caller's buffer is too small the data keeps its count, and the same call can be repeated
    // with a larger one.
    if (const int32_t rc = Return(std::string_view(reinterpret_cast<const char*>(answer.data()), count)))
        return rc;
    *m_pData = data >> 8;
    return OPOS_SUCCESS;
}

int32_t DirectIOCall::FlashResult()
{
    if (!Extended())
        return Refuse("not available on this printer");
    Bytes answer;
    if (!Ask({0x1D, 0x72, 0x04}, 1, answer))
        return OPOS_E_FAILURE;
    if (answer.size() != 1)
        return NotReturned();
    const uint8_t b = answer[0];
    const char* text = "Result = 0, action successful or no characters in flash";
    // Several bits may be set and only one text can be returned, so the order ranks them and the
    // failures come first: 0x24 gives the failed user data write, not the thermal characters. A
    // buffer of 55 bytes holds the longest of the texts.
    if (b & 0x04)
        text = "User data storage write failed, area not erased";
    else if (b & 0x08)
        text = "Flash logo area not adequate for recent definition";
    else if (b & 0x20)
        text = "Thermal user-defined characters written to flash";
    else if (b & 0x40)
        text = "Impact user-defined characters written to flash";
    if (const int32_t rc = Return(text))
        return rc;
    *m_pData = 2775;
    return OPOS_SUCCESS;
}

int32_t DirectIOCall::EraseFlash()
{
    if (!Extended() || !NotAsync())
        return Refuse("not available on this printer or in AsyncMode");
    {
        // The lock covers only the bookkeeping and is released before the exchange, which may wait
        // 20 seconds for the printer; drawing would otherwise stand still for as long.
        CCritSecLock lock(&m_p.m_RenderLock, __func__, __LINE__);
        // Slot 0 is left alone. The slots marked 'F' are forgotten before the printer is asked, so
        // they stay forgotten when the erase fails or is not answered.
        for (size_t n = 1; n < m_p.m_BitmapStorage.size(); ++n) {
            if (m_p.m_BitmapStorage[n] == 'F') {
                m_p.m_BitmapStorage[n] = 0;
                m_p.m_BitmapLoaded[n] = 0;
            }
        }
    }
    Bytes answer;
    // The whole answer is the single byte 0D. It is checked by AskForCR and has nothing to return.
    return AskForCR({0x1D, 0x40, 0x31, 0x1D, 0xFF}, 1, answer, kFlashEraseReadMs);
}

// Builds the bytes of the command and writes them to the trace only. The port is not touched,
// which is why neither the mutex nor AsyncMode plays a part.
int32_t DirectIOCall::TraceZQ7XCommand()
{
    if (m_p.m_bISZQ7X == 0)
        return Refuse("not a ZQ7X printer");
    const std::string_view text = TextIn();
    Bytes bytes;
    bytes.reserve(5 + text.size());
    if (*m_pData == 0) {
        bytes = {0x1D, 0x71};
    } else {
        bytes = {0x1D, 0x6B, static_cast<uint8_t>(*m_pData)};
        // With bit 0x10 set, the text is preceded by its length in two bytes, the low one first:
        // 300 characters give 2C 01.
        if ((*m_pData & 0x10) != 0) {
            bytes.push_back(static_cast<uint8_t>(text.size()));
            bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
        }
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    TraceHexData("DirectIO 4096 (not sent)", bytes.data(), bytes.size(), Tr());
    return OPOS_SUCCESS;
}

int32_t DirectIOCall::PaperForm()
{
    if (!Extended() || !NotAsync() || StoredImageType())
        return Refuse("not available on this printer or in AsyncMode");
    // One byte each is sent for the category and the form version, so only their low 8 bits reach
    // the printer.
    return Send({0x1D, 0x81, static_cast<uint8_t>(m_p.m_PaperCategory), static_cast<uint8_t>(m_p.m_PaperFormVersion),
                 0x1D, 0xFF});
}

// Decimal numbers separated by commas, all of them; nothing when one is missing or not a number.
std::optional<std::vector<int32_t>> Numbers(std::string_view text, size_t count)
{
    std::vector<int32_t> out;
    // Reading stops at `count` numbers, and what follows the last comma needed is not looked at:
    // "1,2,3" with a count of 2 gives 1 and 2.
    while (out.size() < count) {
        const size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        // from_chars does not skip blanks, so "50, 1" would fail at its second number without the
        // trimming.
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
            part.remove_prefix(1);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
            part.remove_suffix(1);
        int32_t v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // The whole part has to be used up, which refuses "12x". A number too large for 32 bits is
        // refused through `ec`, and the empty part behind the comma of "5," by the first test.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        out.push_back(v);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (out.size() != count)
        return std::nullopt;
    return out;
}

// The text is a file name and four numbers: "logo.BMP,50,1,2,300" is the file logo.BMP with p =
// 50, a = 1, b = 2 and w = 300.
int32_t DirectIOCall::LogoWithPercentage()
{
    if (!StoredImageType())
        return Refuse("not available on this printer");
    const std::string_view text = TextIn();
    // A lower-case copy, used only to find the extension in any spelling. It has the same length
    // as the text, so a position found in it is valid in the original, from which the file name is
    // cut unchanged.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const size_t ext = lower.find(".bmp");
    // The first ".bmp" counts, and a comma must follow it directly. In "logo.BMP,50,1,2,300" it is
    // found at 4, the comma stands at 8 and the numbers begin at 9.
    if (ext == std::string::npos || ext + 4 >= text.size() || text[ext + 4] != ',')
        return Refuse("no BMP file and numbers");
    const std::string file(text.substr(0, ext + 4));
    const auto numbers = Numbers(text.substr(ext + 5), 4);
    if (!numbers)
        return Refuse("the numbers p, a, b, w");
    int32_t p = (*numbers)[0];
    const int32_t a = (*numbers)[1], b = (*numbers)[2], w = (*numbers)[3];
    // a and b are sent as one byte each, hence the limit of 255, and they may not be the same
    // bitmap. A percentage above 100 is not refused but lowered to 100 below.
    if (w < 0 || p < 0 || a == b || a > 255 || b > 255 || a < 0 || b < 0)
        return Refuse("illegal percentage, bitmap numbers or width");
    p = std::min(p, 100);
    // Bitmap a has to be set before the command that names it. If that fails, its result code is
    // returned and the logo command is not sent. Bitmap b is not set here.
    if (const int32_t rc = m_p.SetBitmap(a, kStationReceipt, file.c_str(), w, kAlignCentre))
        return rc;
    // The logo command is enclosed by the same 1B 61 setting, 01 before and 00 after, so that the
    // 01 does not stay in force for later printing.
    return Send({0x1B, 0x61, 0x01, 0x1D, 0x8B, static_cast<uint8_t>(a), static_cast<uint8_t>(p), static_cast<uint8_t>(b),
                 0x1B, 0x61, 0x00});
}

int32_t DirectIOCall::LogoPair()
{
    if (!StoredImageType())
        return Refuse("not available on this printer");
    const auto numbers = Numbers(TextIn(), 2);
    if (!numbers || (*numbers)[0] < 0 || (*numbers)[0] > 255)
        return Refuse("the numbers a, b");
    // The numbers go out in reverse order: "1,2" is sent as 1D 8C 02 01.
    return Send({0x1D, 0x8C, static_cast<uint8_t>((*numbers)[1]), static_cast<uint8_t>((*numbers)[0])});
}

int32_t DirectIOCall::CheckFlip()
{
    if (m_p.m_myStation.load() != kStationSlip)
        return Refuse("the slip is not the current station");
    m_p.ResultCode = OPOS_SUCCESS;
    m_p.ResultCodeExtended = OPOS_SUCCESS;
    // Held over the flip and all rounds of polling, so that no other status request comes between
    // and no foreign reply is taken for the flip's.
    PortHold hold(m_p);
    if (const int32_t rc = Send({0x1B, 0x77, 0x46, 0x1B, 0x76}))
        return rc;
    // Two requests of three bytes each, sent in one write. Their replies are told apart below by
    // their bits, not by their position.
    static const uint8_t kRequests[] = {0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02};
    int rounds = kFlipRounds;
    for (int round = 0; round < rounds; ++round) {
        uint8_t reply[3] = {};
        uint32_t written = 0, read = 0;
        // A round without a reply is no error; it only uses up one of the rounds.
        m_p.WriteCmdReadReply(Channel(), kRequests, sizeof kRequests, &written, reply, sizeof reply, &read,
                              m_p.m_CommTimeouts);
        for (uint32_t k = 0; k < std::min<uint32_t>(read, sizeof reply); ++k) {
            const uint8_t b = reply[k];
            // The mask demands bits 1 and 4 set and bits 0 and 7 clear, which singles out the kind
            // of reply that is meant, and bit 2 then reports the failure. 0x16 is a failed flip,
            // 0x12 is not.
            if ((b & 0x93) == 0x12 && (b & 0x04) != 0) {
                Trace(Tr(), T_Dev_prt, 100, " << SO Printer::DirectIO: Flip operation failed >> \n");
                return OPOS_E_FAILURE;
            }
            // Bits 3, 4 and 7 are all clear. Seen in round 2 this sets `rounds` to 4, so round 3
            // is the last and can still report a failure. The minimum keeps a second such byte
            // from extending the loop again.
            if ((b & 0x98) == 0)
                rounds = std::min(rounds, round + 2); // the following round is the last
        }
    }
    // Success means that no round reported a failure.
    return OPOS_SUCCESS;
}

// Looks up the item of the sub-command, checks that the printer has it, then either writes the
// caller's value or reads the counter back. A clear is a send followed by the same read that a
// return makes, and its result is judged from the value that comes back.
int32_t DirectIOCall::RemoteDiagnostics()
{
    if (!Extended()) {
        Trace(Tr(), T_Dev_prt, 100,
              " Dev_Ptr       [% 9ld] : DirectIO: KRV_REMOTE_DIAGNOSTICS: The command is not Enabled.\n", __LINE__);
        return OPOS_E_ILLEGAL;
    }
    if (!NotAsync())
        return Refuse("KRV_REMOTE_DIAGNOSTICS: not in AsyncMode");
    const int32_t sub = *m_pData;
    char op = '-';
    const DiagItem* item = FindItem(sub, op);
    if (!item) {
        Trace(Tr(), T_Dev_prt, 100,
              " Dev_Ptr        [%9d] : SO_Device:DirectIO: Command = %d  *pData = %d  InOutString = %s  Len = %d "
              "DirectIO:not supported\n",
              __LINE__, m_command, sub, std::string(TextIn()), *m_pLength);
        return OPOS_E_ILLEGAL;
    }
    const int32_t type = m_p.m_myPrinter_type;
    const bool torvane = m_p.m_bTorvanePlatform.load() != 0;
    const bool ext = PrinterTypeHas(type, PrinterCap::kExtendedCommands);
    bool allowed = true;
    // The table lists the items of all printer types; the condition decides here whether this
    // printer has the one asked for. TorvaneExt needs both the platform and the extended commands.
    switch (item->cond) {
    case Cond::None: break;
    case Cond::SlipTally: allowed = PrinterTypeHas(type, PrinterCap::kFullSlip); break;
    case Cond::SlipLines: allowed = PrinterTypeHas(type, PrinterCap::kStoredImages); break;
    case Cond::Extended: allowed = ext; break;
    case Cond::Torvane: allowed = torvane; break;
    case Cond::TorvaneExt: allowed = torvane && ext; break;
    }
    if (!allowed) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO: %s: ILLEGAL\n", __LINE__, item->name);
        return OPOS_E_ILLEGAL;
    }
    const uint8_t low = static_cast<uint8_t>(sub);
    const Bytes command{0x1D, 0x49, 0x40, low};
    if (op == 'W' || op == 'V') {
        const std::string_view text = TextIn();
        if (text.size() != ValueLength(item->value)) {
            Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO: %s: ILLEGAL # of BYTES\n", __LINE__,
                  item->name);
            return OPOS_E_ILLEGAL;
        }
        // A counter may not contain letters. The serial and model numbers are exempt, since
        // letters are allowed in them.
        if (item->value == Value::Counter &&
            std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
            Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr       [% 9ld] : DirectIO: %s: INVALID NUMBER\n", __LINE__, item->name);
            return OPOS_E_ILLEGAL;
        }
        // A plain write and one with verification differ only in the low byte of the sub-command.
        // No answer is read for either.
        Bytes bytes = command;
        bytes.insert(bytes.end(), text.begin(), text.end());
        return Send(bytes);
    }
    PortHold hold(m_p); // a clear and its read-back in one hold
    if (op == 'C') {
        if (const int32_t rc = Send(command))
            return rc;
    }
    // For a return this is the sub-command itself, for a clear the next one: 0x4082 sends 82 and
    // then asks with 83.
    const uint8_t returnSub = static_cast<uint8_t>((item->base + 3) & 0xFF);
    Bytes answer;
    if (const int32_t rc = AskForCR({0x1D, 0x49, 0x40, returnSub}, item->answer, answer))
        return rc;
    // The printer repeats the sub-command in front of the value, so an answer that belongs to
    // another request is noticed here. The first element exists because AskForCR has checked the
    // full length.
    if (answer[0] != returnSub) {
        Trace(Tr(), T_Dev_prt, 100, " << SO Printer::DirectIO: Data Returned doesn't match request: >> \n");
        return OPOS_E_FAILURE;
    }
    // Leaves out the echo in front and the 0D at the end: of the 10 bytes of a counter, 8 are the
    // value.
    const std::string_view value(reinterpret_cast<const char*>(answer.data()) + 1, answer.size() - 2);
    // A clear is confirmed by the first character of the value read back. The value itself is not
    // returned, so the caller's text and length stay as they were.
    if (op == 'C')
        return !value.empty() && value[0] == '0' ? OPOS_SUCCESS : OPOS_E_FAILURE;
    return Return(value);
}

int32_t DirectIOCall::Run()
{
    switch (m_command) {
    case 500:
    case 28799: *m_pData = m_p.m_HasScanner.load(); return OPOS_SUCCESS;
    case 2250: return FileDownload(false);
    case 2251: return FileDownload(true);
    case 2739: return WriteUserData();
    case 2752: return ReadUserData();
    case 2775: return FlashResult();
    case 4049: return EraseFlash();
    case 4050: {
        // The same form as the flash erase, with a one-byte answer of 0D, but within the port's
        // usual time-outs.
        if (!Extended() || !NotAsync())
            return Refuse("not available on this printer or in AsyncMode");
        Bytes answer;
        return AskForCR({0x1D, 0x40, 0x32}, 1, answer);
    }
    case 4096: return TraceZQ7XCommand();
    case kDirectIORemoteDiagnostics: return RemoteDiagnostics();
    case 16576: return PaperForm();
    case 16577: return LogoWithPercentage();
    case 16578: return LogoPair();
    case 20640:
        if (!PrinterTypeHas(m_p.m_myPrinter_type, PrinterCap::kJournal))
            return Refuse("printer type 7 only");
        m_p.m_SlipJrnConcurrent = *m_pData;
        return OPOS_SUCCESS;
    case 20641: {
        if (!PrinterTypeHas(m_p.m_myPrinter_type, PrinterCap::kJournal))
            return Refuse("printer type 7 only");
        if (*m_pData != 0 && *m_pData != 1)
            return Refuse("data not 0 or 1");
        // The setting is remembered only after the printer's command was written, so a failed
        // write leaves the old value in place.
        if (const int32_t rc = Send({0x1B, 0x63, 0x34, static_cast<uint8_t>(*m_pData)}))
            return rc;
        m_p.m_StopPrintOnPaperLow = *m_pData;
        return OPOS_SUCCESS;
    }
    case 20642:
        // Only kept in the device object; nothing is sent to the printer here.
        if (*m_pData < 0 || *m_pData > 3)
            return Refuse("data not 0 to 3");
        m_p.m_DownloadedBitImageDensity = *m_pData;
        return OPOS_SUCCESS;
    case 20643:
        // Unless one of the two bar code settings is on, the option is left unchanged, and the
        // call still succeeds.
        if (m_p.m_bCode128 != 0 || m_p.m_bEAN128 != 0)
            m_p.m_BarcodeLengthOption = *m_pData;
        return OPOS_SUCCESS;
    case kDirectIOCheckFlip: return CheckFlip();
    default: return NotSupported();
    }
}

} // namespace

int32_t SO_PrinterDevice::DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength)
{
    int32_t refused = OPOS_SUCCESS;
    // Closed is tested before claimed, so a closed device answers with that even though it is not
    // claimed either. The page mode comes last, as it matters only for a device in use.
    if (State == OPOS_S_CLOSED) {
        refused = OPOS_E_CLOSED;
    } else if (Claimed == 0) {
        refused = OPOS_E_NOTCLAIMED;
    } else if (m_myPageModeControl != 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : DirectIO: Not available in Page Mode.\n", __LINE__);
        refused = OPOS_E_ILLEGAL;
    }
    if (refused != OPOS_SUCCESS)
        return Answer(refused);
    ResultCode = OPOS_SUCCESS;
    // Lives for this one call, because it keeps the caller's pointers. Each of them may be null;
    // the constructor provides for that.
    DirectIOCall call(*this, command, pData, text, pLength);
    return Answer(call.Run());
}
