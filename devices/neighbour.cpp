#include "devices/neighbour.h"

#include "core/opos.h"
#include "core/trace.h"

#include <algorithm>
#include <cstring>

const std::string* CommonPropertyText(const SO_DeviceCommon& service, int32_t index)
{
    switch (index) {
    case 1000001: return &service.CheckHealthText;
    case 1000002: return &service.DeviceDescription;
    case 1000003: return &service.m_DeviceName;
    case 1000004: return &service.ServiceObjectDescription;
    default: return nullptr;
    }
}

int32_t HandChannelToPrinter(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                             std::atomic<int32_t>& comOpened)
{
    int32_t rc = 0;
    try {
        rc = service.CloseCom(service.CommChannel);
    } catch (...) {
        rc = 0;
    }
    if (rc == 0)
        return OPOS_E_FAILURE;
    closedByPrinter = 1;
    comOpened = 0;
    return rc;
}

int32_t TakeChannelBack(SO_DeviceCommon& service, std::atomic<int32_t>& closedByPrinter,
                        std::atomic<int32_t>& comOpened)
{
    if (!closedByPrinter.exchange(0))
        return 0;
    if (const int32_t open = comOpened.load())
        return open;
    int32_t rc = 0;
    try {
        rc = service.OpenCom(service.CommChannel);
    } catch (...) {
        rc = 0;
    }
    if (rc != 0)
        comOpened = 1;
    return rc;
}

void CopyPropertyText(std::string_view text, char* buffer, int32_t* pLength)
{
    if (!buffer || !pLength || *pLength < 1)
        return;
    const size_t n = std::min(text.size() + 1, static_cast<size_t>(*pLength));
    std::memcpy(buffer, text.data(), n - 1);
    buffer[n - 1] = 0;
    *pLength = static_cast<int32_t>(n);
}

int32_t Answer(SO_DeviceCommon& service, int32_t rc)
{
    service.ResultCode = rc;
    return rc;
}

int32_t ClosedAnswer(SO_DeviceCommon& service)
{
    return service.State.load() == OPOS_S_CLOSED ? Answer(service, OPOS_E_CLOSED) : OPOS_SUCCESS;
}

int32_t StatisticsResult(SO_DeviceCommon& service, bool retrieve, const char* caller)
{
    const bool capable = service.CapStatisticsReporting && (retrieve || service.CapUpdateStatistics);
    const int32_t rc = Answer(service, capable ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
    if (COposTrace* t = service.m_pTrace.get())
        t->TraceResult(rc, caller);
    return rc;
}

