// The five event operations of SO_DeviceCommon: they raise into the service's event queue
// (core/event_queue.h), which queues, waits, discards and delivers; and the result codes an
// ErrorEvent's delivery shows the application's handler.
#include "comm/SO_DeviceCommon.h"

#include "core/opos.h"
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

void SO_DeviceCommon::ErrorHandlerEntered(int32_t resultCode, int32_t resultCodeExtended)
{
    // the extended code first: a reader on another thread that sees the event's ResultCode sees
    // its extended code too
    ResultCodeExtended = resultCodeExtended;
    ResultCode = resultCode;
}

void SO_DeviceCommon::ErrorHandlerAnswered(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                                           int32_t response)
{
    if (errorLocus != OPOS_EL_OUTPUT && response != OPOS_ER_CLEAR)
        return; // the input error stays: continue input (or no answer)
    // Each exchange succeeds only while the value is still the event's: a result stored by a call
    // meanwhile stays, and a call after the first exchange leaves the extended code to itself.
    int32_t code = resultCode;
    if (ResultCodeExtended.load() != resultCodeExtended || !ResultCode.compare_exchange_strong(code, OPOS_SUCCESS))
        return;
    int32_t extended = resultCodeExtended;
    ResultCodeExtended.compare_exchange_strong(extended, 0);
}
