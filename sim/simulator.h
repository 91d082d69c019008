// The device simulator: a printer on the far side of a pseudo-terminal, a TCP connection on
// loopback, or a unix socket standing in for the USB printing-class device. It logs every byte it
// receives with a time stamp, decodes the stream into commands, answers them from the printer
// model, and plays scripted faults. It keeps real time (std::chrono::steady_clock) whatever clock
// the library under test runs on.
//
// One thread serves every transport; the calls below may come from any thread, including the
// command callback (which runs on the simulator's thread without any lock held).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/commands.h"
#include "sim/printer.h"

namespace sim {

// One fault for one answer. The answer to a received chunk is the printer's replies to every command
// decoded from it, together (a 6-byte write of two requests gets one 2-byte answer). The next
// answer meets the first fault of the script, the one after it the second, and so on; answers after
// the script are normal.
struct Fault {
    enum class Kind {
        Silence, // no answer
        Delay,   // the answer after `ms` milliseconds
        Garbage, // `bytes` instead of the answer
        Stray,   // `bytes` before the answer
        Partial, // only the first `keep` bytes of the answer
        Close,   // the connection is closed instead of answering
    };
    Kind kind = Kind::Silence;
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;
    size_t keep = 0;

    static Fault Silence() { return {Kind::Silence, 0, {}, 0}; }
    static Fault Delay(uint32_t ms) { return {Kind::Delay, ms, {}, 0}; }
    static Fault Garbage(std::vector<uint8_t> b) { return {Kind::Garbage, 0, std::move(b), 0}; }
    static Fault Stray(std::vector<uint8_t> b) { return {Kind::Stray, 0, std::move(b), 0}; }
    static Fault Partial(size_t keep) { return {Kind::Partial, 0, {}, keep}; }
    static Fault Close() { return {Kind::Close, 0, {}, 0}; }
};

struct LogEntry {
    uint64_t us = 0;    // microseconds since the simulator started
    unsigned link = 0;
    bool sent = false;  // false: received from the host
    std::vector<uint8_t> bytes;
};

// The drawer on the printer's drawer port. With opensOnPulse a drawer pulse (1B 70 m t1 t2) puts the
// sensor at openSensor and, when closeAfterMs is not negative, back at the other level that long
// after the pulse.
struct DrawerScript {
    bool opensOnPulse = false;
    bool openSensor = true;
    int32_t closeAfterMs = -1;
};

// One drawer pulse received: drawer m (0 or 1) and the pulse's on and off times.
struct DrawerPulse {
    uint64_t us = 0;
    uint8_t drawer = 0;
    uint8_t onTime = 0;
    uint8_t offTime = 0;
};

struct CommandRecord {
    uint64_t us = 0;
    unsigned link = 0;
    DecodedItem item;
    // false: an item for the paper that came while the receipt could not print (paper out, cover
    // open); it is recorded, not printed.
    bool printed = true;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // --- transports (each returns an empty value / 0 / -1 on failure, errno set)

    // A pseudo-terminal whose slave is linked as $KRV_DEVICES/com<n>; returns the slave's path.
    std::string AddPty(unsigned com);
    // A TCP listener on 127.0.0.1 (port 0: any); returns the port.
    uint16_t ListenTcp(uint16_t port = 0);
    // A unix socket listener at `path`.
    bool ListenUnix(const std::string& path);
    // A connected socket pair; returns the host's end (the caller closes it).
    int AddSocketPair();
    // The USB stand-in: a unix listener in `dir`, linked as $KRV_DEVICES/usb, and a sysfs tree
    // under dir/sys announcing one printing-class device lp0 with these ids. Returns the sysfs
    // root for $KRV_SYSFS_ROOT, empty on failure.
    std::string AddUsbStandIn(const std::string& dir, uint16_t vendor, uint16_t product);

    // --- the printer
    // The printer type whose commands the decoders read (sim::kDefaultPrinterType until set); applies
    // to the connections there are and those to come.
    void SetPrinterType(int printerType);
    // With automatic status on, a change of the status block is sent on every connection.
    void SetState(const PrinterState& s);
    PrinterState State() const;
    // Changes the state in one step (the slip sensors, say) while commands may change it too.
    void Update(const std::function<void(PrinterState&)>& change);
    // The drawer's script, and a sensor change `after` from now (a drawer closed by hand, say).
    void SetDrawerScript(const DrawerScript& script);
    void SetDrawerSensorAfter(bool sensor, std::chrono::milliseconds after);
    // The drawer pulses received, in order.
    std::vector<DrawerPulse> DrawerPulses() const;
    // The printer's stored logos, answered to 1D 9C 00 01; the reply is cut after `keep` bytes.
    void SetLogoTable(std::vector<LogoRecord> logos, size_t keep = SIZE_MAX);

    // --- faults and flow control
    void ScriptFaults(std::vector<Fault> faults);
    size_t FaultsLeft() const;
    // false: the simulator stops reading (the host's writes fill the buffers and then block); in
    // effect when the call returns.
    void SetReading(bool reading);
    // Sends bytes now on every connection (stray bytes, or XOFF 0x13 / XON 0x11).
    void Send(std::vector<uint8_t> bytes);
    void SendXoff() { Send({0x13}); }
    void SendXon() { Send({0x11}); }
    // The printer's status block now, whether automatic status is on or not.
    void SendStatusBlock();
    // true: an XOFF from the host (a byte that starts no command) holds our output until XON.
    void SetHonourFlowControl(bool honour);
    // Closes every connection (listeners stay, so the host can connect again).
    void CloseConnections();
    // The device goes away: every connection and every listener is closed, the COM links made are
    // removed (a pseudo-terminal's link, a TCP port and the USB stand-in answer no more) until a
    // transport is added again
    // (AddPty, ListenTcp with the same port, AddUsbStandIn).
    void Vanish();
    // false: the printer is switched off; what comes in is read and lost, nothing is answered, and
    // the printer forgets what the commands set up (its code table and automatic status).
    void SetPowered(bool powered);
    // A command held back this long without its remaining bytes is reported as cut short.
    void SetCutShortAfter(std::chrono::milliseconds ms);

    // --- observation
    // The decoded commands received, one line each as Describe writes it.
    std::vector<std::string> Transcript() const;
    std::vector<LogEntry> Log() const;
    std::vector<uint8_t> Received() const; // every received byte, in order
    std::vector<CommandRecord> Commands() const;
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;
    // The received bytes cut at every answer the simulator sent: what the host wrote in each
    // exchange (a host that waits for an answer before it writes on shows its writes this way,
    // however the bytes were cut on the line).
    std::vector<std::vector<uint8_t>> ReceivedPerExchange() const;
    // Waits until `count` bytes were received since the log was cleared.
    bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;
    size_t Connections() const;
    void ClearLog();
    // Called for every decoded item, on the simulator's thread, without locks held.
    void OnCommand(std::function<void(const CommandRecord&)> callback);

private:
    struct Link;
    struct Listener;
    struct Chunk;

    void Run();
    void RunInLoop(std::function<void()> task);
    void Wake();
    uint64_t NowUs() const;
    void AddLink(int fd, bool isSocket, int keepOpen);
    void Receive(Link& link);
    void Answer(Link& link, std::vector<uint8_t> reply, std::chrono::steady_clock::time_point now);
    void Flush(Link& link, std::chrono::steady_clock::time_point now);
    void CloseLink(Link& link);
    void CloseListeners(); // on the simulator's thread, or after it ended
    void Deliver(std::vector<CommandRecord>& records);
    // A drawer pulse opens the drawer as its script says (m_lock held); true when the automatic
    // status block changed.
    bool DrawerPort(const DecodedItem& item, std::chrono::steady_clock::time_point now, uint64_t us);
    // The cheque's way in and out of the MICR reader (m_lock held).
    void MicrPath(const DecodedItem& item, std::chrono::steady_clock::time_point now);
    // Applies the state changes that are due.
    void RunTimers(std::chrono::steady_clock::time_point now);

    const std::chrono::steady_clock::time_point m_start;
    int m_wake = -1;
    std::thread m_thread;

    // owned by the simulator's thread
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<Listener> m_listeners;
    unsigned m_nextLink = 1;
    int m_printerType = kDefaultPrinterType;
    std::vector<std::string> m_madeLinks; // device links to remove at the end

    mutable std::mutex m_lock; // everything below
    mutable std::condition_variable m_changed;
    int m_callbacksRunning = 0; // command callbacks taken and not yet ended
    bool m_stop = false;
    std::deque<std::function<void()>> m_tasks;
    PrinterState m_state;
    std::vector<uint8_t> m_logoReply = LogoTableReply({});
    std::deque<Fault> m_faults;
    bool m_reading = true;
    bool m_powered = true;
    bool m_honourFlow = false;
    std::chrono::milliseconds m_cutShortAfter{1000};
    std::vector<LogEntry> m_log;
    std::vector<CommandRecord> m_commands;
    size_t m_receivedBytes = 0;
    size_t m_connections = 0;
    std::function<void(const CommandRecord&)> m_callback;
    DrawerScript m_drawerScript;
    std::vector<DrawerPulse> m_drawerPulses;
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void(PrinterState&)> change;
    };
    std::vector<Timer> m_timers;
    std::string m_lastCommands[2]; // the names of the last two items (the release is three)
};

// Writes a sysfs tree announcing printing-class device lp<index> with the given ids under `root`
// (class/usbmisc/lp<index>/device -> the interface; idVendor and idProduct one level above).
bool WriteFakeSysfsPrinter(const std::string& root, unsigned index, const std::string& vendorText,
                           const std::string& productText);

} // namespace sim
