// The speaker tone of the library (the drawer's warning beeps). A tone goes to the tone sink. The
// default sink records the tone (start on the current clock, frequency, duration) in a small
// process-wide log that tests read, and sounds it on the machine's speaker: the PC speaker's input
// device (EV_SND / SND_TONE) where there is one this process may write, else the console's tone
// ioctl where permitted, else nowhere; the debugger output names the one in use, once. A test may
// install a sink of its own. The caller
// waits the tone's duration itself (in a sleep that its stop request can end), so that the timeline
// is that of a synchronous tone call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

struct Tone {
    uint64_t startMs = 0; // on the current clock (platform/clock.h)
    uint32_t frequency = 0;
    uint32_t durationMs = 0;
    bool operator==(const Tone&) const = default;
};

// The default sink keeps at most this many tones (the oldest go first).
constexpr size_t kToneLogMax = 1024;

// Hands a tone to the sink; returns at once.
void SoundTone(uint32_t frequency, uint32_t durationMs);

// Routes every later tone to `sink`; an empty function restores the recording sink.
using ToneSink = std::function<void(const Tone&)>;
void SetToneSink(ToneSink sink);

// The tones the recording sink holds, oldest first; ClearTones empties it.
std::vector<Tone> RecordedTones();
void ClearTones();

} // namespace plat
