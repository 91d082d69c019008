#include "platform/tone.h"

#include "platform/clock.h"

#include <deque>
#include <mutex>

namespace plat {

namespace {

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

} // namespace

void SoundTone(uint32_t frequency, uint32_t durationMs)
{
    const Tone tone{GetClock().NowMs(), frequency, durationMs};
    ToneState& s = State();
    ToneSink sink;
    {
        std::lock_guard g(s.lock);
        if (!s.sink) {
            if (s.log.size() >= kToneLogMax)
                s.log.pop_front();
            s.log.push_back(tone);
            return;
        }
        sink = s.sink;
    }
    sink(tone);
}

void SetToneSink(ToneSink sink)
{
    ToneState& s = State();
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
