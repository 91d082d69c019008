// Serial ports: the settings record, the comm time-outs and the calls the library makes on a port,
// behind one interface with two implementations: termios (a real device or a pseudo-terminal) and
// an in-memory fake whose modem lines and incoming bytes a test controls.
//
// Reads and writes keep the comm time-out rules the library was written against:
// - read: returns when `len` bytes have arrived, or when the total time-out
//   (ReadTotalTimeoutMultiplier * len + ReadTotalTimeoutConstant) has passed, or when more than
//   ReadIntervalTimeout ms pass between two bytes after the first; both totals 0 means no total
//   limit. A time-out is no failure: the call succeeds and the count tells how many bytes came.
// - ReadIntervalTimeout 0xFFFFFFFF with both totals 0: return at once with what is buffered.
// - ReadIntervalTimeout 0xFFFFFFFF with a constant below 0xFFFFFFFF: return at once when bytes are
//   buffered, else wait up to the total time-out (the constant alone when the multiplier is
//   0xFFFFFFFF) for the first byte and return as soon as any arrive.
// - write: the same total rule with the write multiplier and constant; a time-out succeeds with the
//   count written so far.
// Every wait runs on plat::GetClock(), so a test clock shortens or freezes them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace plat {

// ---- the settings record (28 bytes, compared byte-wise by its users)

// Bits of DCB::Flags.
constexpr uint32_t kDcbBinary = 0x0001;
constexpr uint32_t kDcbParity = 0x0002;         // parity checking on input
constexpr uint32_t kDcbOutxCtsFlow = 0x0004;
constexpr uint32_t kDcbOutxDsrFlow = 0x0008;
constexpr uint32_t kDcbDtrControlShift = 4;     // 2 bits: DTR_CONTROL_*
constexpr uint32_t kDcbDsrSensitivity = 0x0040;
constexpr uint32_t kDcbTxContinueOnXoff = 0x0080;
constexpr uint32_t kDcbOutX = 0x0100;
constexpr uint32_t kDcbInX = 0x0200;
constexpr uint32_t kDcbErrorChar = 0x0400;
constexpr uint32_t kDcbNull = 0x0800;
constexpr uint32_t kDcbRtsControlShift = 12;    // 2 bits: RTS_CONTROL_*
constexpr uint32_t kDcbAbortOnError = 0x4000;

constexpr uint32_t DTR_CONTROL_DISABLE = 0;
constexpr uint32_t DTR_CONTROL_ENABLE = 1;
constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_DISABLE = 0;
constexpr uint32_t RTS_CONTROL_ENABLE = 1;
constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

struct DCB {
    uint32_t DCBlength = 28;
    uint32_t BaudRate = 0;
    uint32_t Flags = 0; // kDcb* bits
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;

    uint32_t DtrControl() const { return (Flags >> kDcbDtrControlShift) & 3u; }
    uint32_t RtsControl() const { return (Flags >> kDcbRtsControlShift) & 3u; }
    void SetDtrControl(uint32_t v) { Flags = (Flags & ~(3u << kDcbDtrControlShift)) | ((v & 3u) << kDcbDtrControlShift); }
    void SetRtsControl(uint32_t v) { Flags = (Flags & ~(3u << kDcbRtsControlShift)) | ((v & 3u) << kDcbRtsControlShift); }
};
static_assert(sizeof(DCB) == 28, "the settings record is compared as 28 bytes");

constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Purge flags.
constexpr uint32_t PURGE_TXABORT = 0x1;
constexpr uint32_t PURGE_RXABORT = 0x2;
constexpr uint32_t PURGE_TXCLEAR = 0x4;
constexpr uint32_t PURGE_RXCLEAR = 0x8;

// Escape function codes.
constexpr uint32_t SETXOFF = 1;
constexpr uint32_t SETXON = 2;
constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;
constexpr uint32_t SETBREAK = 8;
constexpr uint32_t CLRBREAK = 9;

// Modem status bits.
constexpr uint32_t MS_CTS_ON = 0x10;
constexpr uint32_t MS_DSR_ON = 0x20;
constexpr uint32_t MS_RING_ON = 0x40;
constexpr uint32_t MS_RLSD_ON = 0x80;

// ---- the time-out plans, kept apart from any device so they can be checked by themselves

struct ReadPlan {
    bool returnAtOnce = false;      // hand back what is buffered, never wait
    bool returnOnFirstBytes = false; // wait only until some bytes are there
    bool totalLimited = false;
    uint64_t totalMs = 0;            // valid when totalLimited
    uint32_t intervalMs = 0;         // 0: no interval limit
};
ReadPlan MakeReadPlan(const COMMTIMEOUTS& t, uint32_t len);

// The settings the ports accept: a baud rate, 5 to 8 data bits, no/odd/even parity, 1, 1.5 or 2
// stop bits. Driver flow control flags are kept but never applied (the library does its own).
bool DcbSupported(const DCB& dcb);

// Returns false when the write has no total limit.
bool WriteTotalMs(const COMMTIMEOUTS& t, uint32_t len, uint64_t& ms);

// ---- a device gone

// True for the errors that say the device itself is gone (unplugged, switched off, its line hung up,
// its peer closed): EIO, ENXIO, ENODEV, EPIPE, ECONNRESET, ENOTCONN, ESHUTDOWN. A busy or slow
// device never fails this way: its read or write ends at the time-out with a short count.
bool IsDeviceGone(int error);

// ---- the port interface

class SerialPort {
public:
    virtual ~SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    virtual bool GetState(DCB& dcb) = 0;
    virtual bool SetState(const DCB& dcb) = 0;
    bool GetTimeouts(COMMTIMEOUTS& t);
    bool SetTimeouts(const COMMTIMEOUTS& t);

    // Read and write with the time-out rules above; false only when the device failed (count
    // still tells what moved before the failure).
    bool Read(void* buf, uint32_t len, uint32_t& count);
    bool Write(const void* data, uint32_t len, uint32_t& count);

    virtual bool Purge(uint32_t flags) = 0;
    // Waits until the output has gone out (bounded by the device).
    virtual bool Flush() = 0;
    virtual bool Escape(uint32_t function) = 0;
    virtual bool GetModemStatus(uint32_t& status) = 0;

    // errno of the last failed call on this port (0 after a success).
    int LastError() const { return m_lastError.load(std::memory_order_relaxed); }
    // The last call failed because the device is gone (IsDeviceGone): only opening it again helps.
    bool DeviceGone() const { return IsDeviceGone(LastError()); }

protected:
    SerialPort() = default;
    void SetError(int e) { m_lastError.store(e, std::memory_order_relaxed); }

    // Moves up to len bytes without blocking: > 0 bytes moved, 0 nothing possible now, < 0 -errno.
    // `continuing` is false for the first chunk of a Write call.
    virtual long ReadSome(void* buf, size_t len) = 0;
    virtual long WriteSome(const void* data, size_t len, bool continuing) = 0;
    // Blocks at most `slice` of real time, returning earlier when the port may be ready.
    virtual void WaitReady(bool forWrite, std::chrono::nanoseconds slice) = 0;

private:
    std::mutex m_timeoutsLock;
    COMMTIMEOUTS m_timeouts{};
    std::atomic<int> m_lastError{0};
};

// ---- termios

// The termios speed constant for a baud rate, 0 when termios has none (33600, 56000 and other odd
// rates then go through termios2).
unsigned TermiosSpeedFor(uint32_t baud);

// Opens a device path (a tty, a pseudo-terminal slave) as a serial port: raw, no driver flow
// control, DTR and RTS raised. nullptr with errno set on failure, and `whyNot` (when given) says
// why in words, naming the device. A device without modem lines (a pseudo-terminal) behaves as if
// wired null-modem to a peer that mirrors our lines: CTS follows our RTS, DSR and RLSD follow our
// DTR.
// The port is opened exclusively, as a COM port is: it takes an exclusive lock on the device node
// and marks the terminal exclusive (TIOCEXCL) until it is closed. A device that another program
// holds this way (or another open of ours) fails with EBUSY, and `whyNot` names the holding
// process when it can be seen.
std::shared_ptr<SerialPort> OpenTermiosPort(const std::string& path, std::string* whyNot = nullptr);

// Opens a port by name ("COM3", "\\.\COM11") or path. A test hook may hand out fakes instead;
// otherwise the name is resolved through the device folder (platform/devices.h), and `fallback`
// (when given) says when a COM name had no link and its default device was taken. `whyNot` names
// the port as "COM11" and the device ("COM3 at /dev/ttyUSB0: ..."); for a COM name without its
// link it says both facts ("COM1: no link com1 in /var/lib/krv/devices (a simulator or a real
// device's link makes it), and its fallback /dev/ttyS0: Permission denied").
std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, std::string* whyNot = nullptr,
                                           std::string* fallback = nullptr);

// Returns a port for the name, or nullptr to fall through to the real device.
using SerialOpenHook = std::function<std::shared_ptr<SerialPort>(const std::string& name)>;
void SetSerialOpenHook(SerialOpenHook hook); // empty: no hook

// ---- the fake

class FakeSerialPort final : public SerialPort {
public:
    FakeSerialPort();

    bool GetState(DCB& dcb) override;
    bool SetState(const DCB& dcb) override;
    bool Purge(uint32_t flags) override;
    bool Flush() override;
    bool Escape(uint32_t function) override;
    bool GetModemStatus(uint32_t& status) override;

    // --- the test's side
    void SetModemStatus(uint32_t status); // the lines as the device drives them (MS_* bits)
    void Feed(std::span<const uint8_t> bytes); // bytes the device sends
    void Feed(std::initializer_list<uint8_t> bytes) { Feed(std::span<const uint8_t>(bytes.begin(), bytes.size())); }
    // Called with every accepted write chunk; whatever it returns is fed back (a device that answers).
    void SetResponder(std::function<std::vector<uint8_t>(std::span<const uint8_t>)> responder);
    // While stalled the device takes no bytes (a write waits until its time-out).
    void SetStalled(bool stalled);
    // The device vanished: every later call fails with EIO (a device gone).
    void Vanish();

    std::vector<std::vector<uint8_t>> Writes(); // one entry per Write call that moved bytes
    std::vector<uint8_t> WrittenBytes();
    size_t Unread();
    unsigned SetStateCalls();
    std::vector<uint32_t> Purges();
    unsigned Flushes();
    bool Dtr();
    bool Rts();

protected:
    long ReadSome(void* buf, size_t len) override;
    long WriteSome(const void* data, size_t len, bool continuing) override;
    void WaitReady(bool forWrite, std::chrono::nanoseconds slice) override;

private:
    bool Alive(); // under m_lock: false (EIO) once the device vanished

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_rx;
    std::vector<std::vector<uint8_t>> m_writes;
    std::function<std::vector<uint8_t>(std::span<const uint8_t>)> m_responder;
    DCB m_dcb{};
    uint32_t m_modem = 0;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_stalled = false;
    bool m_gone = false;
    unsigned m_setStateCalls = 0;
    unsigned m_flushes = 0;
    std::vector<uint32_t> m_purges;
};

} // namespace plat
