// The rendering state of the printer: its lock, the line buffer and the attribute commands between
// characters.
#include "DevPrt/SO_PrinterDevice.h"

#include "comm/buffers.h"

void SO_PrinterDevice::ClearLines()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_LineBuffer.ClearLines();
}
