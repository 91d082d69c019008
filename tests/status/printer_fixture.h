// A printer service talking to the device simulator: over a pseudo-terminal ("DTR", COM6) or over
// TCP on loopback ("ETHERNET"). The open is not part of these tests: the fixture sets the port
// settings and the state an open and claim would leave, and opens the channel itself.
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

namespace statustest {

constexpr int32_t kChannel = 7;

// `link`: give the simulator the transport (a second service of the channel shares the first's).
inline void Configure(SO_PrinterDevice& p, sim::Simulator& sim, bool tcp, bool link = true)
{
    if (!link) {
        p.m_PortNumber = 6;
        p.m_flowProtocol = kProtocolDTR;
    } else if (tcp) {
        const uint16_t port = sim.ListenTcp();
        ASSERT_NE(port, 0);
        p.m_PortNumber = port;
        p.m_flowProtocol = kProtocolETHERNET;
        p.m_PrinterAddress = "127.0.0.1";
    } else {
        ASSERT_FALSE(sim.AddPty(6).empty());
        p.m_PortNumber = 6;
        p.m_flowProtocol = kProtocolDTR;
    }
    p.m_flowOffTimeout = 1000;
    p.m_flowBlocksize = 64;
    p.m_Dcb.BaudRate = 115200;
    p.m_Dcb.Flags = plat::kDcbBinary;
    p.m_Dcb.SetDtrControl(plat::DTR_CONTROL_ENABLE);
    p.m_Dcb.SetRtsControl(plat::RTS_CONTROL_ENABLE);
    // a socket read waits ten times the total
    p.m_CommTimeouts = tcp ? plat::COMMTIMEOUTS{0, 1, 20, 1, 1000} : plat::COMMTIMEOUTS{0, 10, 200, 1, 1000};
    p.CommChannel = kChannel;
    p.State = OPOS_S_IDLE;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.m_myPrinter_type = 1;
    p.m_myStation = kStationReceipt;
    p.CapRecNearEndSensor = 1; // as the open of most printer types leaves it
    p.m_SlipPaperStatusBits = 0x60; // the configuration's default
    p.PowerDetected = true;
}

class PrinterSim : public ::testing::Test {
protected:
    void Open(bool tcp)
    {
        Configure(printer, sim, tcp);
        ASSERT_EQ(printer.OpenCom(kChannel), 1);
        opened = true;
        if (tcp) {
            ASSERT_TRUE(sim.WaitForConnections(1, std::chrono::seconds(2)));
        }
    }
    void TearDown() override
    {
        if (opened)
            printer.CloseCom(kChannel);
    }
    // The status from the printer, and the properties from it (as the open and the timer do).
    void ReadStatus()
    {
        ASSERT_TRUE(printer.GetPrtStatus(500));
        printer.SetFireEvent(0);
    }
    // Every byte the simulator received since the log was cleared.
    std::vector<uint8_t> Received() { return sim.Received(); }

    sim::Simulator sim;
    SO_PrinterDevice printer{nullptr};
    bool opened = false;
};

} // namespace statustest
