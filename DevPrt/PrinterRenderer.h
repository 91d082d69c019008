// CPrinterRenderer: the printer's rendering state and its lock. The state is what the translation of
// print data into printer commands leaves behind for the next line: the line buffer of rotated
// printing, the font, size and alignment bytes last sent, the character set last selected, the marks
// of what is due before a station's next text (character width, letter quality, line spacing), the
// user glyphs in the printer, the logos, the download images and RAM bitmaps with their marks, and
// the bar code group being built. m_RenderLock (below) covers all of it and comes last in every lock
// order. Values of the open are written before any other thread runs.
//
// What the renderer reads of the printer that holds it (its type, properties, stations and trace) it
// reads through PrinterRenderView, bound once to the printer's own values and never written through.
#pragma once

#include "DevPrt/Barcode.h"
#include "DevPrt/LineModel.h"
#include "DevPrt/PrinterProperties.h"
#include "platform/critsec.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class COposTrace;

// The printer's values the renderer reads; they live as long as the renderer.
struct PrinterRenderView {
    const PrinterProperties& props;               // capabilities, RecLineChars, sub- and superscript
    const int32_t& printerType;                   // m_myPrinter_type
    const std::atomic<int32_t>& torvanePlatform;  // m_bTorvanePlatform
    const int32_t& tbLargeSize;                   // m_tbLargeSize
    const std::atomic<int32_t>& station;          // m_myStation, selected on the printer
    const std::atomic<int32_t>& printStation;     // m_myPrintStation, of the print call being rendered
    const std::atomic<int32_t>& characterSet;     // CharacterSet
    const std::shared_ptr<COposTrace>& trace;
};

class CPrinterRenderer {
public:
    explicit CPrinterRenderer(const PrinterRenderView& view) : m_view(view) {}
    CPrinterRenderer(const CPrinterRenderer&) = delete;
    CPrinterRenderer& operator=(const CPrinterRenderer&) = delete;

    // The rendering lock: covers the rendering state, that is the line buffer, the glyph flags, the
    // last RAM bitmap, the changed marks of the stations, the logos, the character set last selected
    // (m_myRegCharSet), the font, size and alignment bytes. Error recovery (on the printer's threads)
    // takes it to clear the lines and to reset the state; the translation holds it while it renders.
    // It is never held across a port exchange, a sleep or an event, and no other lock is taken under
    // it (it comes last in every lock order).
    mutable plat::CriticalSection m_RenderLock;
    CLineBuffer m_myRotatePrintStore; // the line buffer, under m_RenderLock
    // Empties the line buffer (ClearOutput, error recovery, rotated printing). Takes the lock.
    void ClearLines();
    // The printer's rendering state as its reset leaves it: the character set to be selected again,
    // the receipt and slip marks set, the glyphs gone, no RAM bitmap sent. Takes the lock.
    void ResetRenderState();

    // The rest of the rendering state, under m_RenderLock. The atomics are also read without it.
    std::atomic<int32_t> m_myRegCharSet{999}; // the character set last selected on the printer
    std::atomic<int32_t> m_EscPrintMode{0};   // the font byte, the last parameter of 1B 21
    std::atomic<int32_t> m_EscAlignment{0};   // the alignment 1B 61 set in the line
    int32_t m_EscCharSize = 0;      // the size byte, the last parameter of 1D 21
    bool m_bGlyphs999Loaded = false; // the user glyphs of code page 999 are in the printer
    bool m_bGlyphs858Loaded = false; // ... of code page 858
    int32_t RecLCharsChanged = 0; // the station's character width must be sent again
    int32_t m_mySlpLCharsChanged = 0;
    int32_t m_myJrnLCharsChanged = 0;
    int32_t m_AppliedRecLineChars = 0; // line widths as the escape-sequence translation last applied them
    int32_t m_AppliedSlpLineChars = 0;
    int32_t m_AppliedJrnLineChars = 0;
    int32_t m_RecLQChanged = 0;      // letter-quality marks: 1B 55 is due before the station's next text
    int32_t m_SlpLQChanged = 0;
    int32_t m_JrnLQChanged = 0;
    int32_t m_RecLineSpacingChanged = 0; // line-spacing marks: 1B 33 (slip: 16) is due
    int32_t mySlpLineSpacing = 0;
    int32_t m_JrnLineSpacingChanged = 0;
    std::vector<uint8_t> m_TopLogo;    // print data of the logos, translated where they are printed
    std::vector<uint8_t> m_BottomLogo;
    // The values above from m_myRegCharSet to m_JrnLineSpacingChanged, with m_LastRamBitmap: what a
    // translation leaves behind besides the line buffer. SetLogo translates a logo to check it and
    // puts them back. Under the lock held by the caller.
    struct Marks {
        int32_t regCharSet, printMode, alignment, charSize;
        bool glyphs999, glyphs858;
        int32_t recLChars, slpLChars, jrnLChars, appliedRec, appliedSlp, appliedJrn;
        int32_t recLQ, slpLQ, jrnLQ, recSpacing, slpSpacing, jrnSpacing, lastRamBitmap;
    };
    Marks SaveMarks() const;
    void RestoreMarks(const Marks& marks);

    // Stored bitmaps (DevPrt/BitmapStore.cpp; the download images are prepared by
    // DevPrt/BitmapDownload.h), under m_RenderLock (the RAM download runs on AsyncSend too).
    std::array<std::vector<uint8_t>, 256> m_DownloadImage; // download images by bitmap number
    std::vector<uint8_t> m_RamBitmap[2];
    int32_t m_RamBitmapAlignment[2] = {-1, -1};
    int32_t m_LastRamBitmap = 0;
    std::array<uint8_t, 256> m_BitmapLoaded{};  // '1' once the printer holds the image
    std::array<uint8_t, 256> m_BitmapStorage{}; // 'F' flash, 'R' RAM, 0 none
    int32_t m_myKRVColorTest = 0; // encoding of the last download image
    // Forgets the prepared RAM download image (number 0), so that the next RAM print sends it again.
    void ForgetRamDownloadImage();
    // Snapshot of a download image (empty for a number outside 0-255). Takes the lock.
    std::vector<uint8_t> DownloadImage(int32_t number) const;
    // The images stored in flash are gone from the printer (its flash was erased). Takes the lock.
    void ForgetFlashImages();

    CBarCodeInfo m_BarCodeGroup; // the bar code group being built (DevPrt/Barcode.cpp)

    // ---- the translation's steps that read only the view (the printer's functions of the same
    // names delegate here)
    // The commands that take the printer from the attribute word `previous` to `current`.
    void Attribute2EscapeSeq(uint32_t current, uint32_t previous, std::vector<uint8_t>& out) const;
    // Every byte of the line with the attribute commands before it, and the closing ones at the end.
    void EmitAttributedLine(const CAttributeText& line, std::vector<uint8_t>& out) const;
    // The selection commands of a character set (ChangeCharacterSet), into a line or a byte string.
    void ChangeCharacterSet(int32_t characterSet, int32_t printerType, CAttributeText& out, bool iszq7x) const;
    void ChangeCharacterSet(int32_t characterSet, int32_t printerType, std::vector<uint8_t>& out, bool iszq7x) const;
    // Turns centre and right alignment commands after text into space padding.
    void PostProcessParse(CAttributeText& line) const;
    // 1B 21 01 for a 56-column receipt, else 1B 21 00.
    std::vector<uint8_t> handleRecLineChars(int32_t recLineChars) const;

private:
    COposTrace* Tr() const { return m_view.trace.get(); }

    const PrinterRenderView m_view;
};
