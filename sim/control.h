// The simulator driven while it runs: one command a line (from krvsim's standard input or its
// control socket), one answer line each. A person inserts a cheque, sends a scanned image, opens the
// cover, runs out of paper, switches the printer off, ...
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

class Simulator;
class ImagePeer;

// Where a scanned image goes: in server role the service listens (on 9000) and the scanner
// connects and pushes the 14-byte header and the image; in client role the service connects to the
// scanner, which listens on `port` and sends the image alone.
struct ScannerLink {
    bool serviceIsServer = true;
    uint16_t port = 9000;
};

class Control {
public:
    // Writes the paper printed so far to a file (an empty name: the usual one); the answer line.
    using ReceiptWriter = std::function<std::string(const std::string& file)>;

    // `peer`: the listening scanner of client role (nullptr in server role); `receipt` may be empty.
    Control(Simulator& simulator, ScannerLink link, ImagePeer* peer, ReceiptWriter receipt);

    // Carries out one command line; the answer starts with "ok: " or "error: " and has no newline.
    std::string Execute(std::string_view line);

    // The commands, one a line (krvsim --help and the "help" command).
    static const char* Help();

private:
    std::string Scan(const std::string& file);

    Simulator& m_sim;
    ScannerLink m_link;
    ImagePeer* m_peer;
    ReceiptWriter m_receipt;
    std::mutex m_lock; // one command at a time, whichever input it came from
};

// Serves a control on a unix socket: every connection sends lines and reads one answer line per
// command; `onCommand` sees each command and its answer (for the log).
class ControlSocket {
public:
    ~ControlSocket();
    bool Listen(const std::string& path, Control& control,
                std::function<void(const std::string&, const std::string&)> onCommand);

private:
    void Serve();
    void Talk(int fd);

    int m_listen = -1;
    std::string m_path;
    Control* m_control = nullptr;
    std::function<void(const std::string&, const std::string&)> m_onCommand;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace sim
