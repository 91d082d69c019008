// IEventSink: what the event queue asks of the one it delivers to (the device's interface object,
// which calls the control object back). The queue knows nothing else of it: it calls one callback per
// queued entry, and it keeps the service object alive while a delivery from the hidden window runs.
//
// Threads: every call comes from the thread that delivers (the hidden window's), never under the
// event lock.
#pragma once

#include <cstdint>

// The control object's callbacks, in their order.
enum CallbackIndex : int {
    kCallbackData = 0,
    kCallbackOutputComplete = 1,
    kCallbackStatusUpdate = 2,
    kCallbackError = 3,
    kCallbackDirectIO = 4,
    kCallbackCount = 5,
};

class IEventSink
{
  public:
    // ---- delivery

    // One of the one-argument callbacks (kCallbackData, kCallbackOutputComplete, kCallbackStatusUpdate).
    virtual void FireCallback(int index, int32_t value) = 0;
    // The error callback; the control object's answer lands in *pErrorResponse.
    virtual void Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                            int32_t* pErrorResponse) = 0;
    // The DirectIO callback; *pData, the text and *pSize come back (the text cut to *pSize bytes).
    virtual void Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize) = 0;

    // ---- keeping alive

    // Holds the service object for one delivery, since a callback may release its last reference.
    // False when the service object is already being taken apart (nothing is delivered then); every
    // true is matched by one LetGo once the delivery is over.
    virtual bool KeepAlive() = 0;
    virtual void LetGo() = 0;

  protected:
    ~IEventSink() = default;
};
