// A printer service on channel 0 talking to the simulator over TCP loopback, as the benchmarks of
// the printer's exchanges use it.
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/own_store.h"
#include "sim/simulator.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// Gives the process a registry store and kernel-object namespace of its own (`name` and the
// process id), sets the printer's Ethernet port settings and opens channel 0; false when there is
// no connection.
inline bool OpenOnSimulator(SO_PrinterDevice& p, sim::Simulator& simulator, const std::string& name)
{
    UseOwnStore(name.c_str());
    p.m_PortNumber = simulator.ListenTcp();
    p.m_flowProtocol = kProtocolETHERNET;
    p.m_PrinterAddress = "127.0.0.1";
    p.m_flowOffTimeout = 4000;
    p.m_flowBlocksize = 64;
    p.m_Dcb.BaudRate = 115200;
    p.m_CommTimeouts = {0, 1, 250, 1, 1000};
    p.CommChannel = 0;
    p.PowerDetected = true;
    return p.m_PortNumber != 0 && p.OpenCom(0) == 1;
}
