// The default tone sink: every tone recorded, and the speaker in use (the PC speaker's input
// device, the console's tone ioctl, or none) named once on the debugger output.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/tone.h"

TEST(ToneSink, RecordsEveryToneAndNamesTheSpeakerOnce)
{
    std::mutex mu;
    std::string debug;
    plat::SetDebugCapture([&](std::string_view text) {
        std::lock_guard g(mu);
        debug += text;
    });
    plat::ClearTones();
    plat::SoundTone(1000, 1);
    plat::SoundTone(1500, 1);
    plat::SetDebugCapture({});
    const auto tones = plat::RecordedTones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].frequency, 1000u);
    EXPECT_EQ(tones[1].frequency, 1500u);
    ASSERT_EQ(debug.find("krv tone sink: "), 0u) << debug;
    EXPECT_EQ(debug.find("krv tone sink: ", 1), std::string::npos) << debug;
    const bool known = debug.find("PC speaker input device /dev/input/event") != std::string::npos ||
                       debug.find("console tone ioctl on /dev/") != std::string::npos ||
                       debug.find("recorded only") != std::string::npos;
    EXPECT_TRUE(known) << debug;
}
