/*
 * Answers from the device entry when it is already marked as checked; otherwise locks the channel,
 * exchanges request and reply with the device, and stores a definite result. One open key serves
 * the reads before the exchange and the writes after it. Whether the mark was absent is noted
 * before anything can create it, and that note decides at the end whether to write. The channel
 * stays locked over all rounds and is released by hand, so a new return path after the lock must
 * unlock it too.
 */
#include "comm/scanner_probe.h"

#include "comm/SO_DeviceCommon.h"
#include "comm/config_names_port.h"
#include "comm/shared_port.h"
#include "core/regvalue.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <algorithm>
#include <iterator>

namespace reg = plat::reg;

namespace {

constexpr uint8_t kModelRequest[] = {0x1D, 0x49, 0x40, 0x27};
constexpr uint32_t kReplyLength = 17;
constexpr size_t kScannerMark = 12;
constexpr int kRounds = 4;
constexpr int32_t kLockMs = 200;
constexpr uint32_t kRoundPauseMs = 100;

template <class... A>
void Say(const ScannerProbeTexts& t, COposTrace* trace, const ScannerProbeLine& l, int line, const A&... a)
{
    if (l.format)
        Trace(trace, t.topic, l.level, l.format, line, a...);
}

// Owns the key; 0 means none is open, after a failed open as after Close. Copying is barred
// because two holders would close one key twice.
class KeyHolder {
public:
    explicit KeyHolder(const std::string& path)
    {
        if (reg::OpenKey(reg::kLocalMachine, path, &m_key) != reg::kOk)
            m_key = 0;
    }
    ~KeyHolder() { Close(); }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    void Close()
    {
        if (m_key)
            reg::CloseKey(m_key);
        m_key = 0;
    }
    reg::HKey Get() const { return m_key; }

private:
    reg::HKey m_key = 0;
};

} // namespace

// False also covers a lock not obtained and rounds without a decision; the caller cannot tell
// these from a definite no.
bool CheckForScanner(SO_DeviceCommon& s, const std::string& entryPath, bool writeBackChecked,
                     const ScannerProbeTexts& t)
{
    COposTrace* const trace = s.m_pTrace.get();
    Say(t, trace, t.enter, __LINE__);
    KeyHolder device(entryPath);
    bool checkedMissing = false;
    if (device.Get()) {
        uint32_t type = 0;
        // Must come before the next read, which with writeBackChecked creates the missing value as
        // 0 and would make it look present.
        checkedMissing = reg::QueryValue(device.Get(), cfg::port::kCheckedForScanner.name, &type, nullptr, nullptr) != reg::kOk;
        if (CRegIntValue(0, device.Get(), cfg::port::kCheckedForScanner.name, writeBackChecked).Get() != 0) {
            const bool has = CRegIntValue(0, device.Get(), cfg::port::kHasScanner.name, false).Get() != 0;
            Say(t, trace, t.exit, __LINE__);
            return has;
        }
    } else {
        Say(t, trace, t.keyFailed, __LINE__, entryPath);
    }

    Say(t, trace, t.perform, __LINE__);
    const int32_t channel = s.CommChannel;
    if (s.LockCom(channel, kLockMs) != 1) {
        Say(t, trace, t.notLocked, __LINE__);
        Say(t, trace, t.exit, __LINE__);
        return false;
    }
    plat::COMMTIMEOUTS timeouts;
    // Totals grow with the length: 17 * 1 + 500 = 517 ms for a reply, 4 * 1 + 500 = 504 ms for the
    // request.
    timeouts.ReadIntervalTimeout = plat::MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 500;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 500;

    // Purges before each request, so that leftovers of an earlier round are not counted into the
    // next reply.
    auto ask = [&] {
        if (OPOS_SharedComPort* port = GetSharedComPort(channel))
            port->CriticalPurgeComm(trace);
        uint32_t written = 0;
        return s.WriteCom(channel, kModelRequest, sizeof kModelRequest, &written, timeouts) != 0;
    };

    bool answer = false;
    bool decided = false;
    uint32_t lastRead = 0;
    int32_t lastResult = 0;
    bool sent = ask();
    for (int round = 0; sent && !decided && round < kRounds; ++round) {
        // Round 0 uses the request sent above; later rounds send their own, so at most four go
        // out. A failed write ends the loop undecided.
        if (round > 0 && !(sent = ask()))
            break;
        plat::SleepMs(kRoundPauseMs);
        uint8_t reply[kReplyLength] = {};
        lastRead = 0;
        lastResult = s.ReadCom(channel, reply, kReplyLength, &lastRead, timeouts);
        // The byte count alone decides; the read result is just traced. A short reply uses up its
        // round.
        if (lastRead != kReplyLength) {
            Say(t, trace, t.shortReply, __LINE__, lastRead, lastResult);
            continue;
        }
        std::string shown(kReplyLength, '.');
        for (size_t i = 0; i < kReplyLength; ++i)
            if (reply[i] >= 0x20 && reply[i] < 0x7F)
                shown[i] = static_cast<char>(reply[i]);
        Say(t, trace, t.model, __LINE__, shown);
        if (reply[kScannerMark] == 'I') {
            Say(t, trace, t.installed, __LINE__);
            answer = decided = true;
        } else if (std::find(std::begin(reply), std::end(reply), 'I') == std::end(reply)) {
            Say(t, trace, t.notInstalled, __LINE__);
            decided = true;
        } else {
            Say(t, trace, t.maybe, __LINE__);
        }
    }
    if (!decided)
        Say(t, trace, t.gaveUp, __LINE__, lastRead, lastResult);

    // A mark that was present, even as 0, is left as it is.
    if (decided && device.Get() && checkedMissing) {
        CRegIntValue(0, device.Get(), cfg::port::kCheckedForScanner.name, false).Set(1);
        CRegIntValue(0, device.Get(), cfg::port::kHasScanner.name, false).Set(answer ? 1 : 0);
    }
    device.Close();
    s.UnLockCom(channel);
    Say(t, trace, t.exit, __LINE__);
    return answer;
}
