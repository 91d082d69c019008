/*
 * Keeps a process-wide log of tones and sounds them on a device chosen at the first tone that
 * needs it. SoundTone stamps the tone and, under the state's lock, either copies the installed
 * sink or logs the tone; the sink or the speaker is called after the lock is released. On an input
 * device, Play starts the tone and sets a deadline, and a second thread silences it when that
 * passes. On a console the kernel ends the tone, so no such thread is started.
 */
#include "platform/tone.h"

#include "platform/clock.h"
#include "platform/debug_output.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

// The machine's speaker: the PC speaker's input device (EV_SND / SND_TONE), else the console's
// tone ioctl (KDMKTONE) where this process may use it, else nothing (the tone is only recorded).
class Speaker {
public:
    Speaker()
    {
        std::string how = "recorded only (no speaker device that this process may use)";
        // The thread starts only once m_fd and m_isInput are set, and they do not change while it
        // runs.
        if (OpenInputDevice(how))
            m_stopper = std::thread([this] { StopTones(); });
        else
            OpenConsole(how);
        OutputDebugText("krv tone sink: " + how + "\n");
    }
    ~Speaker()
    {
        {
            std::lock_guard g(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        // Joined before the close, because StopTones may still have to silence a tone through m_fd
        // on its way out.
        if (m_stopper.joinable())
            m_stopper.join();
        if (m_fd >= 0)
            close(m_fd);
    }

    void Play(uint32_t frequency, uint32_t durationMs)
    {
        if (m_fd < 0 || frequency == 0 || durationMs == 0)
            return;
        if (!m_isInput) {
            // the kernel ends the tone itself: the duration in ms above, the timer's count below
            const unsigned long count = 1193180ul / frequency;
            // The duration is held to 15 bits, at most 32767 ms.
            const unsigned long ms = durationMs > 0x7FFF ? 0x7FFF : durationMs;
            // For 1000 Hz and 200 ms the count is 1193 and the argument (200 << 16) | 1193 =
            // 13108393.
            ioctl(m_fd, KDMKTONE, (ms << 16) | (count & 0xFFFF));
            return;
        }
        Write(static_cast<int>(frequency));
        std::lock_guard g(m_lock);
        // A later tone replaces the deadline of one still sounding: 200 ms begun at 0 and 100 ms
        // begun at 150 end together at 250. This is real time, whatever clock stamps the log.
        m_stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
        m_pending = true;
        m_changed.notify_all();
    }

private:
    bool OpenInputDevice(std::string& how)
    {
        DIR* dir = opendir("/dev/input");
        if (dir == nullptr)
            return false;
        while (dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "event", 5) != 0)
                continue;
            const std::string path = std::string("/dev/input/") + e->d_name;
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            // One word each is enough: the bits tested, EV_SND (18) and SND_TONE (2), lie in the
            // first, and the size passed keeps the kernel from writing more.
            unsigned long evbits = 0, sndbits = 0;
            if (ioctl(fd, EVIOCGBIT(0, sizeof evbits), &evbits) >= 0 && (evbits & (1ul << EV_SND)) &&
                ioctl(fd, EVIOCGBIT(EV_SND, sizeof sndbits), &sndbits) >= 0 && (sndbits & (1ul << SND_TONE))) {
                m_fd = fd;
                m_isInput = true;
                how = "PC speaker input device " + path;
                // Leaves past the close below, so the chosen descriptor stays open for the life of
                // the Speaker.
                break;
            }
            close(fd);
        }
        closedir(dir);
        return m_fd >= 0;
    }

    bool OpenConsole(std::string& how)
    {
        for (const char* path : {"/dev/console", "/dev/tty0"}) {
            const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            if (ioctl(fd, KDMKTONE, 0) == 0) { // a tone of no length: allowed or not
                m_fd = fd;
                how = std::string("console tone ioctl on ") + path;
                return true;
            }
            close(fd);
        }
        return false;
    }

    // A frequency starts the tone or changes its pitch, and 0 silences it. A failed write is
    // ignored.
    void Write(int value)
    {
        input_event ev{};
        ev.type = EV_SND;
        ev.code = SND_TONE;
        ev.value = value;
        [[maybe_unused]] const ssize_t n = write(m_fd, &ev, sizeof ev);
    }

    // The input device sounds until told otherwise: each tone is ended when its time is up.
    void StopTones()
    {
        std::unique_lock g(m_lock);
        while (!m_quit) {
            if (!m_pending) {
                m_changed.wait(g);
                continue;
            }
            // The wait lets go of the lock, so Play may move m_stopAt while this thread is waking
            // for the old time. The clock is therefore compared with the present deadline, and a
            // tone just begun is not cut short.
            if (m_changed.wait_until(g, m_stopAt) == std::cv_status::timeout && m_pending &&
                std::chrono::steady_clock::now() >= m_stopAt) {
                m_pending = false;
                if (m_isInput)
                    Write(0);
            }
        }
        // On quitting, a tone still sounding is cut off here, since the device would not end it by
        // itself.
        if (m_pending && m_isInput)
            Write(0);
    }

    int m_fd = -1;
    bool m_isInput = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_pending = false;
    std::chrono::steady_clock::time_point m_stopAt;
    std::thread m_stopper;
};

struct ToneState {
    std::mutex lock;
    ToneSink sink;
    std::deque<Tone> log;
};

ToneState& State()
{
    static ToneState s;
    return s;
}

Speaker& TheSpeaker()
{
    static Speaker speaker; // probed on the first tone, and traced once
    return speaker;
}

} // namespace

void SoundTone(uint32_t frequency, uint32_t durationMs)
{
    const Tone tone{GetClock().NowMs(), frequency, durationMs};
    ToneState& s = State();
    // Called through a copy outside the lock: a sink may then call SoundTone or SetToneSink itself
    // without a deadlock, and it outlives being replaced during the call.
    ToneSink sink;
    {
        std::lock_guard g(s.lock);
        if (s.sink) {
            sink = s.sink;
        } else {
            if (s.log.size() >= kToneLogMax)
                s.log.pop_front();
            s.log.push_back(tone);
        }
    }
    if (sink)
        sink(tone);
    else
        TheSpeaker().Play(frequency, durationMs);
}

void SetToneSink(ToneSink sink)
{
    ToneState& s = State();
    // A SoundTone that has already copied the old sink may still call it after this returns.
    std::lock_guard g(s.lock);
    s.sink = std::move(sink);
}

std::vector<Tone> RecordedTones()
{
    ToneState& s = State();
    std::lock_guard g(s.lock);
    return {s.log.begin(), s.log.end()};
}

void ClearTones()
{
    ToneState& s = State();
    std::lock_guard g(s.lock);
    s.log.clear();
}

} // namespace plat
