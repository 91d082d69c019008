// A printer service on a fake serial port whose answers come from the fuzz input, under a clock whose
// waits pass at once (a read that gets too few bytes returns at its time-out without waiting). The
// service is set up as an open and claim leave it, with its channel opened; kernel objects and the
// registry live in the run's own folder (fuzz/own_store.h).
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "fuzz/check.h"
#include "fuzz/own_store.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "tests/support/jump_clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace fuzzprinter {

using fuzzcheck::Check;

// Answers: a stream of records [length][bytes], one record for each write the service makes; an
// exhausted stream answers nothing.
class Answers {
public:
    void Reset(std::span<const uint8_t> stream)
    {
        m_stream = stream;
        m_at = 0;
    }
    std::vector<uint8_t> Next()
    {
        if (m_at >= m_stream.size())
            return {};
        const size_t n = std::min<size_t>(m_stream[m_at], m_stream.size() - m_at - 1);
        std::vector<uint8_t> out(m_stream.begin() + static_cast<std::ptrdiff_t>(m_at + 1),
                                 m_stream.begin() + static_cast<std::ptrdiff_t>(m_at + 1 + n));
        m_at += 1 + n;
        return out;
    }

private:
    std::span<const uint8_t> m_stream;
    size_t m_at = 0;
};

constexpr int32_t kChannel = 7;
constexpr unsigned kCom = 6;

struct World {
    krvtest::JumpClock clock; // sleeps and read waits take no time
    plat::ScopedClock scoped{clock};
    std::shared_ptr<plat::FakeSerialPort> port;
    Answers answers;

    explicit World(const char* tag)
    {
        UseOwnStore(tag);
        plat::SetSerialOpenHook([this](const std::string&) -> std::shared_ptr<plat::SerialPort> { return port; });
    }
    // A fresh port: the printer is there and ready, and answers each write from `stream`.
    void FreshPort(std::span<const uint8_t> stream)
    {
        answers.Reset(stream);
        port = std::make_shared<plat::FakeSerialPort>();
        port->SetModemStatus(plat::MS_CTS_ON | plat::MS_DSR_ON);
        port->SetResponder([this](std::span<const uint8_t>) { return answers.Next(); });
    }
};

inline World& TheWorld(const char* tag)
{
    static World world(tag);
    return world;
}

// The settings and state an open and claim leave, for printer type `type`; opens the channel.
inline void Configure(SO_PrinterDevice& p, int32_t type)
{
    p.m_PortNumber = kCom;
    p.m_flowProtocol = kProtocolDTR;
    p.m_flowOffTimeout = 100;
    p.m_flowBlocksize = 64;
    p.m_Dcb.BaudRate = 115200;
    p.m_Dcb.Flags = plat::kDcbBinary;
    p.m_Dcb.SetDtrControl(plat::DTR_CONTROL_ENABLE);
    p.m_Dcb.SetRtsControl(plat::RTS_CONTROL_ENABLE);
    p.m_CommTimeouts = plat::COMMTIMEOUTS{0, 10, 200, 1, 1000};
    p.CommChannel = kChannel;
    p.State = OPOS_S_IDLE;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.m_myPrinter_type = type;
    p.m_bTorvanePlatform = 1;
    p.m_myStation = kStationReceipt;
    p.CapRecPresent = p.CapSlpPresent = 1;
    p.CapJrnPresent = type == 7 ? 1 : 0;
    p.CapRecNearEndSensor = 1;
    p.m_SlipPaperStatusBits = 0x60;
    p.PowerDetected = true;
    for (StationModel* m : {&p.ReceiptModel(), &p.SlipModel(), &p.JournalModel()}) {
        m->DotsHoriz = 576;
        m->DotWidth_Mm = m->DotHeight_Mm = 0.125;
        m->DotWidth1000th_inch = m->DotHeight1000th_inch = 4.9;
    }
    Check(p.OpenCom(kChannel) == 1, "the channel does not open");
}

// A claimed printer on a fresh port for one input; closes its channel at the end.
class Printer {
public:
    Printer(World& w, int32_t type, std::span<const uint8_t> answers)
    {
        w.FreshPort(answers);
        Configure(p, type);
    }
    ~Printer() { p.CloseCom(kChannel); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    SO_PrinterDevice p{nullptr};
};

// The printer types, the extended ones first (most of the replies are theirs).
constexpr int32_t kTypes[] = {12, 11, 4, 43, 44, 1, 0, 2, 3, 5, 6, 7, 8, 9, 10};

// The results a method may answer.
inline bool Documented(int32_t rc)
{
    return rc == OPOS_SUCCESS || (rc >= OPOS_E_CLOSED && rc <= OPOS_E_EXTENDED);
}

} // namespace fuzzprinter
