// What the cash drawer, MICR and check scanner services share: the channel hand-over, the copy rule
// of their text properties, and their state and statistics answers. Their membership of the peer
// registry, the tests of their link callbacks and the peers they remember are comm/peers.h's.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "comm/peers.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The common text properties: CheckHealthText (1000001), DeviceDescription, DeviceName and
// ServiceObjectDescription (1000004); null for any other index.
const std::string* CommonPropertyText(const SO_DeviceCommon& service, int32_t index);

// The channel hand-over of the printer's single-device option. HandChannelToPrinter closes the
// service's channel: CloseCom's result, or OPOS_E_FAILURE when that failed; on success the service
// is marked closed by the printer. TakeChannelBack, after such a hand-over only: 1 when the channel
// is still open, else OpenCom's result (0 when it failed); 0 without a hand-over.
int32_t HandChannelToPrinter(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                             std::atomic<int32_t>& comOpened);
int32_t TakeChannelBack(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                        std::atomic<int32_t>& comOpened);

// Copies a text property: at most *pLength bytes, the terminator in the last place copied; *pLength
// becomes the number of bytes copied, the terminator included. Nothing happens for a length below 1.
void CopyPropertyText(std::string_view text, char* buffer, int32_t* pLength);

// Leaves `rc` in ResultCode and answers it.
int32_t Answer(SO_DeviceCommon& service, int32_t rc);
// OPOS_E_CLOSED (left in ResultCode) while the service is closed, else 0.
int32_t ClosedAnswer(SO_DeviceCommon& service);
// A statistics method past its state checks: 0 when the service can (RetrieveStatistics:
// CapStatisticsReporting; the others: both statistics capabilities), else OPOS_E_ILLEGAL; left in
// ResultCode and written with TraceResult.
int32_t StatisticsResult(SO_DeviceCommon& service, bool retrieve, const char* caller);

