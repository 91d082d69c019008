// The five event operations of SO_DeviceCommon: they raise into the service's event queue
// (core/event_queue.h), which queues, waits, discards and delivers.
#include "comm/SO_DeviceCommon.h"

#include "core/trace.h"

void SO_DeviceCommon::Fire_DataEvent(int32_t status, int32_t useEvent, int32_t wait)
{
    m_Events.Raise(kEventData, status, useEvent, wait);
}

void SO_DeviceCommon::Fire_OutputComplete(int32_t outputId, int32_t useEvent, int32_t wait)
{
    Trace(Tr(), T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_OutputComplete ^%s\n", __LINE__,
          m_InstanceTag);
    m_Events.Raise(kEventOutputComplete, outputId, useEvent, wait);
    Trace(Tr(), T_Oledevco, 100, "-Oledevco       [%9ld] : Fire_OutputComplete\n", __LINE__);
}

void SO_DeviceCommon::Fire_StatusUpdateEvent(int32_t data, int32_t useEvent, int32_t wait)
{
    m_Events.Raise(kEventStatusUpdate, data, useEvent, wait);
}

void SO_DeviceCommon::Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                 int32_t* pErrorResponse, int32_t useEvent, int32_t wait)
{
    RaiseError(resultCode, resultCodeExtended, errorLocus, pErrorResponse, useEvent, wait);
}

RaiseOutcome SO_DeviceCommon::RaiseError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                         int32_t* pErrorResponse, int32_t useEvent, int32_t wait)
{
    Trace(Tr(), T_Oledevco, 100, "+OleDevco       [%9ld] : Fire_Error ^%s\n", __LINE__, m_InstanceTag);
    const RaiseOutcome outcome =
        m_Events.RaiseError(resultCode, resultCodeExtended, errorLocus, pErrorResponse, useEvent, wait);
    Trace(Tr(), T_Oledevco, 100, "-Oledevco       [%9ld] : Fire_Error\n", __LINE__);
    return outcome;
}

void SO_DeviceCommon::Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize,
                                         int32_t useEvent, int32_t wait)
{
    m_Events.RaiseDirectIO(eventNumber, pData, text, pSize, useEvent, wait);
}
