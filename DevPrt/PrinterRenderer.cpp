// The rendering state's own operations: each takes the rendering lock for its step.
#include "DevPrt/PrinterRenderer.h"

#include "comm/buffers.h"

void CPrinterRenderer::ClearLines()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_myRotatePrintStore.ClearLines();
}

void CPrinterRenderer::ResetRenderState()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_myRegCharSet = 0;
    m_EscPrintMode = 0;
    RecLCharsChanged = 1;
    m_mySlpLCharsChanged = 1;
    m_RecLineSpacingChanged = 1;
    mySlpLineSpacing = 1;
    m_SlpLQChanged = 1;
    m_bGlyphs999Loaded = false;
    m_bGlyphs858Loaded = false;
    m_LastRamBitmap = 0;
}

CPrinterRenderer::Marks CPrinterRenderer::SaveMarks() const
{
    return {m_myRegCharSet.load(), m_EscPrintMode.load(), m_EscAlignment.load(), m_EscCharSize,
            m_bGlyphs999Loaded, m_bGlyphs858Loaded, RecLCharsChanged, m_mySlpLCharsChanged,
            m_myJrnLCharsChanged, m_AppliedRecLineChars, m_AppliedSlpLineChars, m_AppliedJrnLineChars,
            m_RecLQChanged, m_SlpLQChanged, m_JrnLQChanged, m_RecLineSpacingChanged, mySlpLineSpacing,
            m_JrnLineSpacingChanged, m_LastRamBitmap};
}

void CPrinterRenderer::RestoreMarks(const Marks& m)
{
    m_myRegCharSet = m.regCharSet;
    m_EscPrintMode = m.printMode;
    m_EscAlignment = m.alignment;
    m_EscCharSize = m.charSize;
    m_bGlyphs999Loaded = m.glyphs999;
    m_bGlyphs858Loaded = m.glyphs858;
    RecLCharsChanged = m.recLChars;
    m_mySlpLCharsChanged = m.slpLChars;
    m_myJrnLCharsChanged = m.jrnLChars;
    m_AppliedRecLineChars = m.appliedRec;
    m_AppliedSlpLineChars = m.appliedSlp;
    m_AppliedJrnLineChars = m.appliedJrn;
    m_RecLQChanged = m.recLQ;
    m_SlpLQChanged = m.slpLQ;
    m_JrnLQChanged = m.jrnLQ;
    m_RecLineSpacingChanged = m.recSpacing;
    mySlpLineSpacing = m.slpSpacing;
    m_JrnLineSpacingChanged = m.jrnSpacing;
    m_LastRamBitmap = m.lastRamBitmap;
}

void CPrinterRenderer::ForgetRamDownloadImage()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_DownloadImage[0].clear();
}

std::vector<uint8_t> CPrinterRenderer::DownloadImage(int32_t number) const
{
    if (number < 0 || number > 255)
        return {};
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    return m_DownloadImage[static_cast<size_t>(number)];
}

void CPrinterRenderer::ForgetFlashImages()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    for (size_t n = 1; n < m_BitmapStorage.size(); ++n) {
        if (m_BitmapStorage[n] == 'F') {
            m_BitmapStorage[n] = 0;
            m_BitmapLoaded[n] = 0;
        }
    }
}
