#include "DevPrt/PrinterOutput.h"

CPrinterOutput::CPrinterOutput()
{
    // The events of the printer's threads exist as long as the printer: any thread may signal them
    // at any time, and a thread that ends late never waits on a freed one.
    for (auto* e : {&m_myHAsyncEvent, &m_AsyncThreadExitedEvent, &m_WatchDogEnableEvent, &m_WatchDogDisableEvent,
                    &m_CommHangEvent, &m_WatchDogRetryEvent, &m_WatchDogClearEvent})
        *e = std::make_shared<plat::Event>(plat::Event::kAutoReset);
}
