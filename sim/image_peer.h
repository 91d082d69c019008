// The check scanner's image channel as the scanner plays it. Client role (the service connects): a
// loopback listener that sends the next scripted image on each connection and closes it (the
// service's half-close does not stop it). Server role (the service listens): a push of the 14-byte
// header and an image to a port. Faults: the stream cut short, reset mid-stream, a stall before
// the rest, an empty stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

struct ScriptedImage {
    enum class Fault { None, CutShort, Reset, Stall, Empty };
    std::vector<uint8_t> bytes; // what a connection carries (the header included in server role)
    Fault fault = Fault::None;
    size_t at = 0;                            // CutShort, Reset, Stall: after this many bytes
    std::chrono::milliseconds stall{0};       // Stall: the pause before the rest
};

// The server-role stream: a 14-byte header (8, 4, 2 bytes of `headerByte`), then the image.
std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& image, uint8_t headerByte = 0x48);

class ImagePeer {
public:
    ImagePeer() = default;
    ~ImagePeer();
    ImagePeer(const ImagePeer&) = delete;
    ImagePeer& operator=(const ImagePeer&) = delete;

    // Client role: listens on 127.0.0.1 (port 0: any); the port, or 0 on failure.
    uint16_t Listen(uint16_t port = 0);
    // The next connection's image (a connection with none queued gets an empty stream).
    void Queue(ScriptedImage image);
    size_t Connections() const { return m_connections.load(); }

    // Server role: connects to 127.0.0.1:port (retrying up to connectMs while nobody listens),
    // sends the stream as scripted and closes. False when no connection was made.
    static bool Push(uint16_t port, const ScriptedImage& image, uint32_t connectMs = 5000);

private:
    static void Play(int fd, const ScriptedImage& image);
    void Serve();

    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_connections{0};
    std::mutex m_lock;
    std::deque<ScriptedImage> m_queue;
};

} // namespace sim
