/*
 * Plays a receipt printer on pseudo-terminals, TCP and Unix sockets and socket pairs, all served
 * by one thread that runs a poll loop. Receive decodes what a host sends, records it and works out
 * the replies from the printer state; Answer queues them, bent by scripted faults if there are
 * some, and Flush sends them when due. The links, listeners and decoders belong to the loop's
 * thread, and other threads reach them through RunInLoop. The state, logs, timers and settings are
 * shared under m_lock, which must not be held when calling RunInLoop or anything built on it.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "platform/devices.h"
#include "platform/socket.h"

namespace sim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr size_t kReadChunk = 4096;

// One thread serves every link, so a read or write that blocked would stall them all. The flags
// already set are kept.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

// One piece of output. It is not sent before due, and done counts the bytes already taken by the
// system after a partial write. Chunks go out in order, so a delayed one also holds back those
// queued behind it.
struct Simulator::Chunk {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    size_t done = 0;
};

// One open connection, used by the loop's thread. CloseLink marks it dead, and Run removes it
// later at fixed points, so references and positions in m_links stay usable during a round.
struct Simulator::Link {
    unsigned id = 0;
    int fd = -1;
    bool isSocket = false;
    int keepOpen = -1; // a pseudo-terminal's slave, held so that the master never sees a hang-up
    CommandDecoder decoder;
    std::deque<Chunk> out;
    bool heldByHost = false; // XOFF received
    Clock::time_point lastReceived;
    bool dead = false;
    // Output for the paper that did not print came since the last status request (1B 76): that
    // request is not answered, as a printer answers it only once what came before it has printed.
    bool lostSinceRequest = false;
};

struct Simulator::Listener {
    int fd = -1;
    std::string unixPath; // removed at the end
};

Simulator::Simulator() : m_start(Clock::now())
{
    // The event descriptor must exist before the thread starts, because Run polls it from its
    // first round.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

// Once the thread has been joined, the links and listeners can be touched from here. CloseLink may
// still deliver the rest of an unfinished command, so a callback that is set can run on the
// destroying thread and what it captured must still be alive.
Simulator::~Simulator()
{
    {
        std::lock_guard g(m_lock);
        m_stop = true;
    }
    Wake();
    m_thread.join();
    for (auto& l : m_links)
        CloseLink(*l);
    CloseListeners();
    for (const auto& p : m_madeLinks)
        unlink(p.c_str());
    close(m_wake);
}

uint64_t Simulator::NowUs() const
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count());
}

void Simulator::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
}

// Returns after the task has run. On the loop's own thread, as in a command callback, the task
// runs at once, since waiting there would wait for itself. The promise is shared because
// std::function needs a copyable task, and so that it outlives set_value when the caller returns
// first.
void Simulator::RunInLoop(std::function<void()> task)
{
    if (std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard g(m_lock);
        m_tasks.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    Wake();
    finished.wait();
}

// ---- transports

std::string Simulator::AddPty(unsigned com)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return {};
    char name[PATH_MAX];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return {};
    }
    // The slave end stays open in the link; otherwise the master would report a hang-up each time
    // the host closed its end.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        close(master);
        return {};
    }
    termios t{};
    tcgetattr(slave, &t);
    // Raw mode stops the terminal layer from echoing or translating bytes, which would corrupt
    // binary printer data and answers.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    SetNonBlocking(master);
    const std::string link = plat::DevicesFolder() + "/com" + std::to_string(com);
    if (plat::DevicesFolder().empty()) {
        errno = ENOENT;
    } else {
        // symlink fails when the name exists, so one left from before is removed first. If no link
        // can be made, the terminal still works under the returned name.
        unlink(link.c_str());
        if (symlink(name, link.c_str()) == 0)
            RunInLoop([this, link] { m_madeLinks.push_back(link); });
    }
    RunInLoop([this, master, slave] { AddLink(master, false, slave); });
    return name;
}

// Listens on the loopback address and returns the port that TcpListen reports as bound, or 0 on
// failure.
uint16_t Simulator::ListenTcp(uint16_t port)
{
    uint16_t bound = 0;
    const int fd = plat::TcpListen("127.0.0.1", port, 16, &bound);
    if (fd < 0)
        return 0;
    SetNonBlocking(fd);
    RunInLoop([this, fd] { m_listeners.push_back({fd, {}}); });
    return bound;
}

bool Simulator::ListenUnix(const std::string& path)
{
    // A socket file left by an earlier run would make the bind fail. The path is kept with the
    // listener so that CloseListeners can remove the file.
    unlink(path.c_str());
    const int fd = plat::UnixListen(path, 16);
    if (fd < 0)
        return false;
    SetNonBlocking(fd);
    RunInLoop([this, fd, path] { m_listeners.push_back({fd, path}); });
    return true;
}

// The returned end belongs to the caller, who has to close it; the other end is already a link of
// the loop when this returns.
int Simulator::AddSocketPair()
{
    int fds[2];
    if (!plat::SocketPair(fds))
        return -1;
    SetNonBlocking(fds[1]);
    RunInLoop([this, fd = fds[1]] { AddLink(fd, true, -1); });
    return fds[0];
}

// Builds the part of a sysfs tree that leads from a printer to its USB ids. For index 0 the
// interface is devices/usb1/1-1/1-1:1.0, the ids lie one folder above it, and
// class/usbmisc/lp0/device links to it by a relative path, so the tree does not depend on where
// root is.
bool WriteFakeSysfsPrinter(const std::string& root, unsigned index, const std::string& vendorText,
                           const std::string& productText)
{
    std::error_code ec;
    const std::string lp = "lp" + std::to_string(index);
    const fs::path usbDev = fs::path(root) / "devices" / "usb1" / ("1-" + std::to_string(index + 1));
    const fs::path iface = usbDev / (usbDev.filename().string() + ":1.0");
    const fs::path cls = fs::path(root) / "class" / "usbmisc" / lp;
    fs::create_directories(iface, ec);
    fs::create_directories(cls, ec);
    if (ec)
        return false;
    std::ofstream(usbDev / "idVendor") << vendorText << "\n";
    std::ofstream(usbDev / "idProduct") << productText << "\n";
    fs::remove(cls / "device", ec);
    fs::create_symlink(fs::relative(iface, cls), cls / "device", ec);
    return !ec;
}

std::string Simulator::AddUsbStandIn(const std::string& dir, uint16_t vendor, uint16_t product)
{
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", vendor);
    std::snprintf(pid, sizeof pid, "%04x", product);
    const std::string root = dir + "/sys";
    const std::string sock = dir + "/usb.sock";
    const std::string folder = plat::DevicesFolder();
    // The tests run in this order, so without a devices folder nothing is written and no socket is
    // opened.
    if (folder.empty() || !WriteFakeSysfsPrinter(root, 0, vid, pid) || !ListenUnix(sock))
        return {};
    const std::string link = folder + "/usb";
    unlink(link.c_str());
    if (symlink(sock.c_str(), link.c_str()) != 0)
        return {};
    RunInLoop([this, link] { m_madeLinks.push_back(link); });
    return root;
}

// ---- settings

void Simulator::SetPrinterType(int printerType)
{
    RunInLoop([this, printerType] {
        m_printerType = printerType;
        // A new decoder starts empty, so the bytes of a command received in part are forgotten.
        // This runs in the loop because Receive uses the same decoders there.
        for (auto& l : m_links)
            l->decoder = CommandDecoder(PrinterCommands(printerType));
    });
}

void Simulator::SetState(const PrinterState& s)
{
    Update([&](PrinterState& state) { state = s; });
}

// Goes to every link through Send, not through Answer, so it uses up no scripted fault.
void Simulator::SendStatusBlock()
{
    const auto block = StatusBlock(State());
    Send(std::vector<uint8_t>(block.begin(), block.end()));
}

PrinterState Simulator::State() const
{
    std::lock_guard g(m_lock);
    return m_state;
}

// The change runs under m_lock and must not call back into the simulator. The block is sent after
// the lock is released, because sending waits for the loop, which needs that lock. The
// automaticStatus that counts is the one after the change.
void Simulator::Update(const std::function<void(PrinterState&)>& change)
{
    bool send = false;
    {
        std::lock_guard g(m_lock);
        const auto before = StatusBlock(m_state);
        change(m_state);
        send = m_state.automaticStatus && StatusBlock(m_state) != before;
    }
    if (send)
        SendStatusBlock();
}

void Simulator::SetDrawerScript(const DrawerScript& script)
{
    std::lock_guard g(m_lock);
    m_drawerScript = script;
}

void Simulator::SetDrawerSensorAfter(bool sensor, std::chrono::milliseconds after)
{
    {
        std::lock_guard g(m_lock);
        m_timers.push_back({Clock::now() + after, [sensor](PrinterState& s) { s.drawerSensor = sensor; }});
    }
    // The loop may be asleep with a deadline worked out before this timer existed.
    Wake();
}

std::vector<DrawerPulse> Simulator::DrawerPulses() const
{
    std::lock_guard g(m_lock);
    return m_drawerPulses;
}

// Called with m_lock held, so it reports that a status block is due and leaves the sending to
// Receive. With openSensor true and closeAfterMs 500, the sensor turns true now and false 500 ms
// later; a negative closeAfterMs leaves the drawer open. The pulse is recorded even when the
// script does not open the drawer.
bool Simulator::DrawerPort(const DecodedItem& item, Clock::time_point now, uint64_t us)
{
    if (item.kind != DecodedItem::Kind::Command || item.spec->name != "drawer pulse")
        return false;
    m_drawerPulses.push_back({us, item.params.at(0), item.params.at(1), item.params.at(2)});
    if (!m_drawerScript.opensOnPulse)
        return false;
    const auto before = StatusBlock(m_state);
    m_state.drawerSensor = m_drawerScript.openSensor;
    if (m_drawerScript.closeAfterMs >= 0) {
        const bool closed = !m_drawerScript.openSensor;
        m_timers.push_back({now + std::chrono::milliseconds(m_drawerScript.closeAfterMs),
                            [closed](PrinterState& s) { s.drawerSensor = closed; }});
    }
    return m_state.automaticStatus && StatusBlock(m_state) != before;
}

void Simulator::SetLogoTable(std::vector<LogoRecord> logos, size_t keep)
{
    std::vector<uint8_t> reply = LogoTableReply(logos, keep);
    std::lock_guard g(m_lock);
    m_logoReply = std::move(reply);
}

// Replaces what is left of an earlier script. One fault is used for each answer that Answer
// handles.
void Simulator::ScriptFaults(std::vector<Fault> faults)
{
    std::lock_guard g(m_lock);
    m_faults.assign(faults.begin(), faults.end());
}

size_t Simulator::FaultsLeft() const
{
    std::lock_guard g(m_lock);
    return m_faults.size();
}

void Simulator::SetReading(bool reading)
{
    {
        std::lock_guard g(m_lock);
        m_reading = reading;
    }
    // Returns once the loop has begun a round with the new setting: a round that took the old one
    // before cannot read any more afterwards.
    RunInLoop([] {});
}

// Every link gets its own copy, queued behind what is already waiting there, delayed answers
// included.
void Simulator::Send(std::vector<uint8_t> bytes)
{
    RunInLoop([this, bytes = std::move(bytes)] {
        const auto now = Clock::now();
        for (auto& l : m_links)
            l->out.push_back({now, bytes});
    });
}

void Simulator::SetHonourFlowControl(bool honour)
{
    std::lock_guard g(m_lock);
    m_honourFlow = honour;
}

void Simulator::CloseConnections()
{
    RunInLoop([this] {
        for (auto& l : m_links)
            CloseLink(*l);
    });
}

void Simulator::Vanish()
{
    RunInLoop([this] {
        for (auto& l : m_links)
            CloseLink(*l);
        CloseListeners();
        // the COM links name nothing now: a pseudo-terminal's number is given to the next one
        // opened on the machine, which is not this device
        for (const auto& p : m_madeLinks)
            unlink(p.c_str());
    });
}

void Simulator::CloseListeners()
{
    for (auto& l : m_listeners) {
        plat::CloseSocket(l.fd);
        if (!l.unixPath.empty())
            unlink(l.unixPath.c_str());
    }
    m_listeners.clear();
}

// The connections stay open while the power is off: Receive still reads from them but drops the
// bytes before they reach the decoder or the log. The state is changed directly, not through
// Update, so no status block goes out.
void Simulator::SetPowered(bool powered)
{
    std::lock_guard g(m_lock);
    m_powered = powered;
    if (!powered) { // what it keeps only while it is on
        m_state.codeTable = 0;
        m_state.automaticStatus = false;
    }
}

void Simulator::SetCutShortAfter(std::chrono::milliseconds ms)
{
    std::lock_guard g(m_lock);
    m_cutShortAfter = ms;
}

std::vector<LogEntry> Simulator::Log() const
{
    std::lock_guard g(m_lock);
    return m_log;
}

std::vector<uint8_t> Simulator::Received() const
{
    std::lock_guard g(m_lock);
    std::vector<uint8_t> all;
    for (const auto& e : m_log)
        if (!e.sent)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

std::vector<CommandRecord> Simulator::Commands() const
{
    std::lock_guard g(m_lock);
    return m_commands;
}

std::vector<std::string> Simulator::Transcript() const
{
    std::vector<std::string> lines;
    // Commands returns a copy, so Describe works without holding m_lock.
    for (const CommandRecord& r : Commands())
        lines.push_back(Describe(r.item));
    return lines;
}

// Counts the commands since the last ClearLog and returns false on a timeout. It must not be
// called from a command callback, because that would stop the thread that has to bring in the
// commands.
bool Simulator::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_lock);
    return m_changed.wait_for(g, timeout, [&] { return m_commands.size() >= count; });
}

// Bytes received between two sendings form one group, over all links together. A and B received, X
// sent, C received gives two groups, AB and C. The flag starts true so that the first bytes open a
// group.
std::vector<std::vector<uint8_t>> Simulator::ReceivedPerExchange() const
{
    std::lock_guard g(m_lock);
    std::vector<std::vector<uint8_t>> exchanges;
    bool answered = true;
    for (const auto& e : m_log) {
        if (e.sent) {
            answered = true;
            continue;
        }
        if (answered)
            exchanges.emplace_back();
        answered = false;
        exchanges.back().insert(exchanges.back().end(), e.bytes.begin(), e.bytes.end());
    }
    return exchanges;
}

bool Simulator::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_lock);
    return m_changed.wait_for(g, timeout, [&] { return m_receivedBytes >= count; });
}

bool Simulator::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_lock);
    return m_changed.wait_for(g, timeout, [&] { return m_connections >= count; });
}

size_t Simulator::Connections() const
{
    std::lock_guard g(m_lock);
    return m_connections;
}

void Simulator::ClearLog()
{
    std::lock_guard g(m_lock);
    m_log.clear();
    m_commands.clear();
    m_receivedBytes = 0;
}

namespace {
thread_local bool t_inCommandCallback = false; // the simulator's thread, inside a command callback
} // namespace

void Simulator::OnCommand(std::function<void(const CommandRecord&)> callback)
{
    std::unique_lock g(m_lock);
    m_callback = std::move(callback);
    // A callback already taken may still run on the simulator's thread; once this returns the
    // caller may free what the old one captured. (A callback replacing itself cannot wait for itself.)
    if (!t_inCommandCallback)
        m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_callbacksRunning == 0; });
}

// ---- the MICR reader's cheque

void Simulator::MicrPath(const DecodedItem& item, Clock::time_point now)
{
    const std::string_view name = item.kind == DecodedItem::Kind::Command ? item.spec->name : std::string_view();
    // The release is three items in a row: select slip, eject slip, cancel.
    const bool release = name == "cancel" && m_lastCommands[0] == "select slip" && m_lastCommands[1] == "eject slip";
    const bool jaws = name == "open slip jaws" || (name == "cancel" && !release);
    m_lastCommands[0] = m_lastCommands[1];
    m_lastCommands[1] = std::string(name);
    MicrReader& m = m_state.micr;
    if (jaws && m.chequeWaiting) {
        // Cleared at once, so opening the jaws again before the timer fires does not insert the
        // cheque twice.
        m.chequeWaiting = false;
        m_timers.push_back({now + std::chrono::milliseconds(m.insertAfterMs), [](PrinterState& s) {
                                s.micr.chequeIn = true;
                                s.slipSensor1 = s.slipSensor2 = true;
                            }});
    }
    if (release && m.chequeIn) {
        m_timers.push_back({now + std::chrono::milliseconds(m.removeAfterMs), [](PrinterState& s) {
                                s.micr.chequeIn = false;
                                s.micr.awaitingResume = false;
                                s.slipSensor1 = s.slipSensor2 = false;
                            }});
    }
}

// Due changes are moved out of the list first and run without the lock, because Update takes it
// and may send a status block. Those due in the same round run in the order they were added.
void Simulator::RunTimers(Clock::time_point now)
{
    std::vector<std::function<void(PrinterState&)>> due;
    {
        std::lock_guard g(m_lock);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->due <= now) {
                due.push_back(std::move(it->change));
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& change : due)
        Update(change);
}

// ---- the loop

void Simulator::AddLink(int fd, bool isSocket, int keepOpen)
{
    auto l = std::make_unique<Link>();
    l->id = m_nextLink++;
    l->fd = fd;
    l->isSocket = isSocket;
    l->keepOpen = keepOpen;
    l->decoder = CommandDecoder(PrinterCommands(m_printerType));
    m_links.push_back(std::move(l));
    std::lock_guard g(m_lock);
    ++m_connections;
    m_changed.notify_all();
}

// Closing twice does nothing the second time. What the decoder still holds is delivered before the
// connection count drops, so whoever waits for the count finds those commands recorded.
void Simulator::CloseLink(Link& link)
{
    if (link.dead)
        return;
    std::vector<DecodedItem> items;
    link.decoder.Finish(items);
    std::vector<CommandRecord> records;
    for (auto& it : items)
        records.push_back({NowUs(), link.id, std::move(it)});
    if (!records.empty())
        Deliver(records);
    {
        std::lock_guard g(m_lock); // counted before the peer can see the close
        --m_connections;
        m_changed.notify_all();
    }
    close(link.fd);
    if (link.keepOpen >= 0)
        close(link.keepOpen);
    link.dead = true;
    link.out.clear();
}

// The records are stored before the callback runs, so Commands called inside it shows the whole
// batch. The callback runs without m_lock and may therefore use the simulator. The running count
// lets OnCommand wait until a callback taken here has ended.
void Simulator::Deliver(std::vector<CommandRecord>& records)
{
    std::function<void(const CommandRecord&)> cb;
    {
        std::lock_guard g(m_lock);
        m_commands.insert(m_commands.end(), records.begin(), records.end());
        cb = m_callback;
        if (cb)
            ++m_callbacksRunning;
        m_changed.notify_all();
    }
    if (!cb)
        return;
    t_inCommandCallback = true;
    for (const auto& r : records)
        cb(r);
    t_inCommandCallback = false;
    cb = nullptr; // what it captured goes before the callback counts as ended
    std::lock_guard g(m_lock);
    --m_callbacksRunning;
    m_changed.notify_all();
}

// Reads one chunk per round, so a busy link cannot keep the others waiting; poll reports the rest
// next time.
void Simulator::Receive(Link& link)
{
    uint8_t buf[kReadChunk];
    const ssize_t n = read(link.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        CloseLink(link); // the peer closed, or the line is gone
        return;
    }
    {
        std::lock_guard g(m_lock);
        if (!m_powered)
            return; // switched off: the bytes are lost
    }
    const auto now = Clock::now();
    link.lastReceived = now;
    const uint64_t us = NowUs();
    std::vector<DecodedItem> items;
    link.decoder.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), items);
    bool honour = false;
    bool blockChanged = false;
    std::vector<std::vector<uint8_t>> replies;
    std::vector<bool> held;
    {
        std::lock_guard g(m_lock);
        m_log.push_back({us, link.id, false, std::vector<uint8_t>(buf, buf + n)});
        m_receivedBytes += static_cast<size_t>(n);
        // Items are taken in order because one can change the state that the next is judged by, as
        // a drawer pulse does.
        for (const auto& it : items) {
            held.push_back(HeldBack(m_state) && PrintsOnPaper(it));
            link.lostSinceRequest = link.lostSinceRequest || held.back();
            const bool logoTable = it.kind == DecodedItem::Kind::Command && it.spec->name == "logo table";
            replies.push_back(logoTable ? m_logoReply : Respond(m_state, it));
            // The flag is cleared by the request that goes unanswered. If text is lost and two
            // requests follow, the first gets nothing and the second keeps the reply Respond gave.
            if (IsCompletionRequest(it) && std::exchange(link.lostSinceRequest, false))
                replies.back().clear(); // what came before it never printed: no answer
            MicrPath(it, now);
            blockChanged |= DrawerPort(it, now, us);
        }
        honour = m_honourFlow;
    }
    std::vector<CommandRecord> records;
    std::vector<uint8_t> answer;
    for (size_t k = 0; k < items.size(); ++k) {
        auto& it = items[k];
        // Only bytes the decoder could not place are searched for flow control, so the same values
        // inside image data do not stop the output.
        if (honour && it.kind == DecodedItem::Kind::Unknown) {
            for (uint8_t b : it.bytes) {
                if (b == kXoff)
                    link.heldByHost = true;
                else if (b == kXon)
                    link.heldByHost = false;
            }
        }
        answer.insert(answer.end(), replies[k].begin(), replies[k].end());
        records.push_back({us, link.id, std::move(it), !held[k]});
    }
    // All replies to one read go out as one answer and use up one fault. An empty answer is
    // skipped so that it does not consume a fault.
    if (!answer.empty())
        Answer(link, std::move(answer), now);
    if (blockChanged)
        SendStatusBlock(); // the drawer opened by the pulse (we are on the loop's thread)
    // Called even without records, because its notification is what wakes WaitForReceived for the
    // bytes counted above.
    Deliver(records);
}

// Takes the next scripted fault, if there is one, and applies it to the whole answer. Partial with
// keep 2 sends the first 2 bytes of a 4-byte reply; Stray puts its bytes in front of the reply;
// Close also throws away what was still queued.
void Simulator::Answer(Link& link, std::vector<uint8_t> reply, Clock::time_point now)
{
    Fault f;
    bool faulty = false;
    {
        std::lock_guard g(m_lock);
        if (!m_faults.empty()) {
            f = std::move(m_faults.front());
            m_faults.pop_front();
            faulty = true;
        }
    }
    if (!faulty) {
        link.out.push_back({now, std::move(reply)});
        return;
    }
    switch (f.kind) {
    case Fault::Kind::Silence: return;
    case Fault::Kind::Delay: link.out.push_back({now + std::chrono::milliseconds(f.ms), std::move(reply)}); return;
    case Fault::Kind::Garbage: link.out.push_back({now, std::move(f.bytes)}); return;
    case Fault::Kind::Stray:
        f.bytes.insert(f.bytes.end(), reply.begin(), reply.end());
        link.out.push_back({now, std::move(f.bytes)});
        return;
    case Fault::Kind::Partial:
        reply.resize(std::min(reply.size(), f.keep));
        if (!reply.empty())
            link.out.push_back({now, std::move(reply)});
        return;
    case Fault::Kind::Close: CloseLink(link); return;
    }
}

void Simulator::Flush(Link& link, Clock::time_point now)
{
    while (!link.dead && !link.heldByHost && !link.out.empty() && link.out.front().due <= now) {
        Chunk& c = link.out.front();
        const uint8_t* p = c.bytes.data() + c.done;
        const size_t left = c.bytes.size() - c.done;
        // MSG_NOSIGNAL makes a vanished peer an error code; without it the signal could end the
        // process.
        const ssize_t n = link.isSocket ? send(link.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT) : write(link.fd, p, left);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                CloseLink(link);
            return;
        }
        {
            std::lock_guard g(m_lock);
            m_log.push_back({NowUs(), link.id, true, std::vector<uint8_t>(p, p + n)});
        }
        // If 6 of 10 bytes were taken, done becomes 6 and the last 4 go in a later round, once
        // poll says there is room. The log holds what was really sent, so such a chunk makes two
        // entries.
        c.done += static_cast<size_t>(n);
        if (c.done < c.bytes.size())
            return;
        link.out.pop_front();
    }
}

// Each round runs the waiting tasks, timers and due output, then sleeps in poll and handles what
// arrived. Tasks and settings are copied out under the lock so that the tasks can take it
// themselves.
void Simulator::Run()
{
    for (;;) {
        std::deque<std::function<void()>> tasks;
        bool reading = true;
        std::chrono::milliseconds cutShortAfter{};
        {
            std::lock_guard g(m_lock);
            if (m_stop)
                return;
            tasks.swap(m_tasks);
            reading = m_reading;
            cutShortAfter = m_cutShortAfter;
        }
        for (auto& t : tasks)
            t();
        std::erase_if(m_links, [](const auto& l) { return l->dead; });

        auto now = Clock::now();
        RunTimers(now);
        for (auto& l : m_links)
            Flush(*l, now);
        std::erase_if(m_links, [](const auto& l) { return l->dead; });

        // how long to sleep: until the next delayed answer or the next cut-short deadline
        auto wakeAt = now + std::chrono::seconds(1);
        {
            std::lock_guard g(m_lock);
            for (const auto& t : m_timers)
                wakeAt = std::min(wakeAt, t.due);
        }
        std::vector<pollfd> fds;
        fds.push_back({m_wake, POLLIN, 0});
        for (const auto& l : m_listeners)
            fds.push_back({l.fd, POLLIN, 0});
        for (const auto& l : m_links) {
            short ev = reading ? POLLIN : 0;
            // Writability is asked for only when output is due, since poll would otherwise return
            // at once on an idle link and the loop would spin.
            if (!l->out.empty() && !l->heldByHost) {
                if (l->out.front().due <= now)
                    ev |= POLLOUT;
                else
                    wakeAt = std::min(wakeAt, l->out.front().due);
            }
            if (l->decoder.Pending() > 0)
                wakeAt = std::min(wakeAt, l->lastReceived + cutShortAfter);
            fds.push_back({l->fd, ev, 0});
        }
        // The cast cuts fractions off, so 1 is added: 2.7 ms becomes 3 instead of waking early and
        // spinning. A deadline already past can still be negative, and poll would take that as no
        // time limit, hence the floor of 0.
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(waitMs, 0)));

        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Reading resets the counter; left set, it would make each later poll return
            // immediately.
            [[maybe_unused]] const ssize_t n = read(m_wake, &v, sizeof v);
        }
        size_t i = 1;
        for (const auto& l : m_listeners) {
            if (fds[i++].revents & POLLIN) {
                const int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                    AddLink(fd, true, -1);
            }
        }
        now = Clock::now();
        // Links accepted just now stand at the end of m_links and have no poll result, so the
        // count comes from fds. The older links still match their entries by position because none
        // is removed between building fds and here.
        const size_t linkCount = fds.size() - i;
        for (size_t k = 0; k < linkCount; ++k) {
            Link& l = *m_links[k];
            const short rev = fds[i + k].revents;
            if (!l.dead && reading && (rev & (POLLIN | POLLHUP | POLLERR)))
                Receive(l);
            // A command left unfinished is closed off after this much silence, while the link
            // itself stays open. If Receive just got bytes, lastReceived is later than now and the
            // difference is negative, so the wait starts afresh.
            if (!l.dead && l.decoder.Pending() > 0 && now - l.lastReceived >= cutShortAfter) {
                std::vector<DecodedItem> items;
                l.decoder.Finish(items);
                std::vector<CommandRecord> records;
                for (auto& it : items)
                    records.push_back({NowUs(), l.id, std::move(it)});
                Deliver(records);
            }
        }
    }
}

} // namespace sim
