// The receive thread of a USB printing-class channel (g_UsbType 1). It reads the printer's input
// pipe in passes of up to 64 bytes, splits the automatic status blocks from the answers to the
// library's requests (comm/usb_status.h), puts the answers into the port's receive ring (where
// GetPCLSData takes them), signals the port's unsolicited-status events for the blocks, and notices
// a printer that went away: PCLSPowerStatus drops and the channel is reopened until it is back.
//
// Trace unit tags "PtrCR_Rec_Data" and "PTRCLSRead", topic 38.
#pragma once

#include "comm/shared_port.h"

// The thread procedure, as the shared port runs it (see ReceiveProcedure).
void ReceiveData(OPOS_SharedComPort& port, const ReceiveContext& context, plat::ThreadControl& control);

// Makes ReceiveData the receive procedure of printing-class channels unless another one is
// installed already.
void InstallUsbReceiver();
