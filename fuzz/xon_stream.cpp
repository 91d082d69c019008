// XON/XOFF handling of an "XON" channel on arbitrary device bytes and arbitrary interleavings of
// feeding, polling, reading and writing. Whatever the order:
// - the bytes the reads return are the fed bytes without XON and XOFF, in order, none lost;
// - the XOFF state is that of the last flow byte taken from the device;
// - a write (flow-off time-out 0) succeeds exactly when no XOFF is in force after its look.
//
// Input: a list of operations. Byte op: op & 3 = 0 feed the next (op >> 2) + 1 bytes, 1 read
// (op >> 2) % 8 + 1 bytes, 2 poll once, 3 write three bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/shared_port.h"
#include "fuzz/run_folder.h"
#include "platform/serial.h"

namespace {

const plat::COMMTIMEOUTS kAtOnce = {plat::MAXDWORD, 0, 0, 0, 0};

struct Setup
{
    std::shared_ptr<plat::FakeSerialPort> fake;
    Setup()
    {
        (void)fuzzrun::Folder("xon"); // the port's kernel objects in a namespace of the run's
        plat::SetSerialOpenHook(
            [this](const std::string&) -> std::shared_ptr<plat::SerialPort> { return fake; });
    }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& setup = TheSetup();
    setup.fake = std::make_shared<plat::FakeSerialPort>();
    OPOS_SharedComPort port;
    Check(port.CriticalOpenCom(0, kProtocolXON, 0, 64, "") != plat::kInvalidHandle);

    std::vector<uint8_t> fed, expected, got;
    bool xoff = false; // the state of the last flow byte fed
    size_t taken = 0;  // fed bytes the port has read so far
    size_t written = 0;
    for (size_t i = 0; i < size;) {
        const uint8_t op = data[i++];
        switch (op & 3) {
        case 0: {
            const size_t n = std::min<size_t>((op >> 2) + 1, size - i);
            setup.fake->Feed(std::span<const uint8_t>(data + i, n));
            fed.insert(fed.end(), data + i, data + i + n);
            i += n;
            break;
        }
        case 1: {
            uint8_t buf[8];
            const uint32_t len = (op >> 2) % 8 + 1;
            uint32_t count = 0;
            const bool ok = port.CriticalReadCom(buf, len, count, kAtOnce, nullptr);
            Check(count <= len && ok == (count == len));
            got.insert(got.end(), buf, buf + count);
            break;
        }
        case 2:
            port.PollCom_XonXoff(nullptr, kAtOnce);
            break;
        default: {
            const uint8_t cmd[3] = {0x1B, 0x76, 0x00};
            uint32_t count = 0;
            const bool ok = port.CriticalWriteCom(cmd, 3, count, kAtOnce, nullptr);
            Check(ok == !port.XoffReceived());
            Check(count == (ok ? 3u : 0u));
            written += count;
            break;
        }
        }
        // the port's XOFF state follows the flow bytes it has taken
        taken = fed.size() - setup.fake->Unread();
        bool state = false;
        for (size_t k = 0; k < taken; ++k) {
            if (fed[k] == kXoffByte)
                state = true;
            else if (fed[k] == kXonByte)
                state = false;
        }
        Check(port.XoffReceived() == state);
    }
    // read out what is left: nothing lost, nothing invented, order kept
    for (;;) {
        uint8_t buf[8];
        uint32_t count = 0;
        port.CriticalReadCom(buf, sizeof buf, count, kAtOnce, nullptr);
        if (count == 0 && setup.fake->Unread() == 0) // a long run of flow bytes ends a read early
            break;
        got.insert(got.end(), buf, buf + count);
    }
    for (uint8_t b : fed) {
        if (b == kXoffByte)
            xoff = true;
        else if (b == kXonByte)
            xoff = false;
        else
            expected.push_back(b);
    }
    Check(got == expected);
    Check(port.XoffReceived() == xoff);
    Check(setup.fake->WrittenBytes().size() == written);
    Check(port.CriticalCloseCom() == 1);
    return 0;
}
