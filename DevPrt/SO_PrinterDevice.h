// SO_PrinterDevice: the device object of the POS printer service. One instance per printer service
// object; it fills the virtual operations of SO_DeviceCommon for the POSPrinter class and holds
// everything the printer service knows: the configuration read at open with the three station models,
// the value of every POSPrinter property and capability, the status and event state, the output path
// and its threads, the slip and document state, the rendering state and plain pointers to the sibling
// services of the same device.
//
// Threads: the object is entered by the application's thread, by the printer's asynchronous send,
// status timer and watchdog threads, by the base's unsolicited-status and power-watch threads and,
// through the process-wide printer pointer, by the MICR and check scanner services. Property numbers,
// status values and flags that those threads read are atomics. Configuration values, station models
// and texts are written by the open (before any of those threads runs) and only read afterwards, or
// used on the application's thread alone.
#pragma once

#include "DevPrt/Barcode.h"
#include "DevPrt/DeferredEvents.h"
#include "DevPrt/ImmediateSlot.h"
#include "DevPrt/LineModel.h"
#include "DevPrt/PrintData.h"
#include "DevPrt/PrinterOutput.h"
#include "DevPrt/PrinterRenderer.h"
#include "DevPrt/PrinterProperties.h"
#include "DevPrt/PrinterStatus.h"
#include "DevPrt/StationModel.h"
#include "DevPrt/TransactionMgr.h"
#include "comm/SO_DeviceCommon.h"
#include "comm/peers.h"
#include "comm/printer_types.h"
#include "platform/bstr.h"
#include "platform/critsec.h"
#include "platform/event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The OPOS cartridge state "OK".
constexpr int32_t kCartridgeOK = 0x10000000;

namespace plat {
class ThreadControl;
}
class CBitmapPicture;

// The version the printer service reports (ServiceObjectVersion, 1.14.121).
constexpr int32_t kPrinterServiceVersion = 1014121;

// The size mode of the double-byte characters, set by the open of a printer that reads "tbLargeSize":
// 2 dynamic, 1 large, 0 small. One per process.
extern std::atomic<int32_t> g_tbLargeSizeMode;

class SO_PrinterDevice final : public SO_DeviceCommon,
                               public PrinterProperties,
                               public IPrinterPeer,
                               private IPrinterStatusHost {
public:
    explicit SO_PrinterDevice(std::shared_ptr<COposTrace> trace);
    ~SO_PrinterDevice();

    // ---- virtual operations 0-12 (the base's slot order)
    int32_t OpenService(const char* deviceClass, const char* deviceName) override
    {
        return xOpenService(deviceClass, deviceName);
    }
    int32_t Close() override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t Release() override { return xRelease(); }
    int32_t CheckHealth(int32_t level) override;
    int32_t COFreezeEvents(int32_t freeze) override;
    int32_t ClearInput() override;
    int32_t ClearOutput() override;
    int32_t DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength) override;
    void SetPropertyNumber(int32_t index, int32_t value) override;
    void SetPropertyString(int32_t index, const char* text, int32_t length) override;
    void GetPropertyNumber(int32_t index, int32_t* value) override;
    void GetPropertyString(int32_t index, char* buffer, int32_t* pLength) override;

    // ---- 18-19, 23-25: the printer's own answers
    void OnCashDrawerOpen() override {}
    void OnCashDrawerClose() override {}
    int32_t GetPropertyDataLength(int32_t /*index*/, int32_t defaultLength) override { return defaultLength; }
    bool IsBinaryProperty(int32_t /*index*/) override { return false; }
    void PropertyFormatHook(int32_t /*value*/) override {}

    // Opens the printer from its device entry "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>": the
    // whole configuration by printer type (defaults written back where the entry lacks them), the
    // open-state properties, the station models and the claim semaphore; the first printer open in
    // the process joins the peer registry, and the printer becomes pPrtSO. 0; 106 already open (or
    // the type 7 character counts); 109 no device entry; 104 a printer type or a line-character
    // count not accepted; ConfigCom's result. An open that fails leaves the object closed.
    int32_t xOpenService(const char* deviceClass, const char* deviceName);
    int32_t xRelease();

    // True when a check scanner is fitted: the answer cached in the device entry ("CheckedForScanner",
    // "HasScanner"), else the printer's model reply (17 bytes, 'I' at index 12) to 1D 49 40 27, asked
    // up to four times under the port's named mutex (200 ms, skipped when not had). A definite reply
    // is cached in the entry when it held no answer yet.
    bool CheckForScanner();

    // Peer-registry callbacks (peer, printer): a cash drawer, MICR or check scanner service of the same
    // printer entry ("Uses", any letter case) is linked as CashDrawerObject1/2 (by its position),
    // MICRObject or CheckScannerObject, and unlinked when it leaves.
    static void LinkSiblingDevice(SO_DeviceCommon* peer, SO_DeviceCommon* printer);
    static void UnlinkSiblingDevice(SO_DeviceCommon* peer, SO_DeviceCommon* printer);

    // ---- property values by state
    // Closed-state values; leaves State 1 and ResultCode 101.
    void InitProperty();
    // Open-state values by printer type (m_myPrinter_type and the Torvane flags are set); State 2.
    void SetOpenProperty();
    // Station values that hold from DeviceEnabled on.
    void SetEnableProperty();

    // A value in the current MapMode to printer dots of the station in m_myStation (receipt 2, slip
    // 4, any other value the journal), using the model's dot width (horizontal) or height. 0 for an
    // unknown MapMode, a dot size that is not above 0 or a result that is not a finite number.
    int32_t MapModeToDots(int32_t value, bool horizontal) const;

    // True while events must wait: COFreezeEvents, the FreezeEvents property, or an event of any kind
    // being queued for this device. Read without a lock; a stale answer only moves one event.
    bool IsEventDeliveryBlocked() const;

    // Reads the three station models of the open device key `deviceKey` (from "GenericStation" when
    // the key has one, else each present station from its own subkey, created when missing); every
    // record starts from its reset state. Keeps the stations' line spacing in dots; for printer type 7
    // checks the three character counts and sets the dot widths from them. 0, or 106 (traced) when
    // the type 7 counts are not accepted.
    int32_t ReadStationModels(plat::reg::HKey deviceKey);

    StationModel& JournalModel() { return m_StationModel[kModelJournal]; }
    StationModel& ReceiptModel() { return m_StationModel[kModelReceipt]; }
    StationModel& SlipModel() { return m_StationModel[kModelSlip]; }

    // ==== 1. Identity and platform (set at open)
    int32_t m_myPrinter_type = 0; // 0-12, 43 or 44
    std::string m_Emulation;
    std::atomic<int32_t> m_bTorvanePlatform{0}; // Emulation "2.0", "2.1" or "2.2" (also decided at claim)
    int32_t m_bISZQ7X = 0;
    int32_t m_ZQ71EmulatingZQ72 = 0;
    int32_t m_ZQ68EmulatingZQ62 = 0;
    std::atomic<int32_t> m_HasScanner{0};
    int32_t m_DefaultCodePage = 999;
    std::string m_CountryText; // "Country"
    int32_t m_bFirstClaim = 0;  // cleared by the open; only traced

    // ==== 2. Configuration read at open
    int32_t m_MinClaimTimeoutValue = -5;
    uint8_t m_bUseMinClaimTimeout = 0;
    std::atomic<int32_t> m_CommTimeout{0}; // the status timer lends it out while it polls
    int32_t m_RetryTimeout = 0;
    int32_t m_WatchTicks = 0; // status-timer period in ticks of 250 ms; 0 no timer
    int32_t m_FeedBeforeCut = 0;
    int32_t m_SlipEmptyDelay = 0;
    int32_t m_tbLargeSize = 0;
    int32_t m_tbLargeSizeDB = 0; // the copy the double-byte code reads
    int32_t SingleDeviceOption = 0;
    std::atomic<int32_t> m_improvedPrintBitmap{0}; // cleared by the claim off the Torvane platform
    int32_t m_USBAccept = 0;
    int32_t m_QRBarcodeErrorCorrectionLevel = 0;
    int32_t m_Code93ssSuppress = 0;
    int32_t m_OptionCancelCutOnZero = 0;
    int32_t m_Code128CheckIncl = 0;
    int32_t m_Code128Parse = 0; // bits
    int32_t m_Code128DefaultStart = 0;
    int32_t m_bCode128 = 0;
    int32_t m_bCode93 = 0;
    int32_t m_bPDF417 = 0;
    int32_t m_bEAN128 = 0;
    int32_t m_BestFitCP1252 = 0;
    int32_t m_CCFlag = 0;
    int32_t m_BarCodeRatio = 0; // 0 "2:1", 1 "3:1", 2 any other ratio
    std::string m_BarCodeRatioText;
    int32_t m_RealTimeCommands = 0;
    int32_t m_NCRCompatible = 0;
    int32_t m_SlipPaperStatusBits = 0;
    int32_t m_WaitDoc = 0;
    int32_t m_WaitDocStart = 0;
    int32_t m_SlipAutoPosition = 0;
    int32_t m_SlipJrnConcurrent = 0;
    int32_t m_PrintZone = 0; // "KRVPrintZone"
    int32_t m_StopPrintOnPaperLow = 0;
    int32_t m_LoadBitmapsToFlash = 0;
    int32_t m_DownloadedBitImageDensity = 0;
    int32_t m_CountryIndex = 0;
    int32_t m_PaperCategory = 0;
    int32_t m_PaperFormVersion = 0;
    int32_t m_TopOfSlipPosition = 0;
    int32_t m_BeginInsertionTimeout = 0;
    int32_t m_BeginRemovalTimeout = 0;
    uint8_t m_bAutoLF = 0;
    uint8_t m_bUseUSM = 0;
    uint8_t m_bBatchWaitOption = 0;
    uint8_t m_bBatchStatusHeartbeat = 0;
    uint8_t m_bCapMapCharacterSet = 0;
    std::string m_tbCodePages;
    std::vector<uint8_t> m_CmdOpenSlipJaws;
    std::vector<uint8_t> m_CmdSelectReceiptPaper;
    std::vector<uint8_t> m_CmdSelectSlipPaper;
    std::vector<uint8_t> m_CmdSelectJrnSlipPaper;
    std::array<char, 256> m_BitmapAlignment{}; // alignment letter by bitmap number
    bool m_bWriteBackDefaults = false;         // write-back of the per-type values; false once open started

    // ==== 3. Station geometry
    int32_t m_ReceiptLineChars = 0;
    int32_t m_SlipLineChars = 0;
    int32_t m_JournalLineChars = 0;
    int32_t m_RecLineDots = 0;
    int32_t m_SlpLineDots = 0;
    int32_t m_JrnLineDots = 0;
    int32_t m_RecLineSpacingDots = 0;
    int32_t m_SlpLineSpacingDots = 0;
    int32_t m_JrnLineSpacingDots = 0;
    int32_t m_RecLineHeightDots = 0;
    int32_t m_SlpLineHeightDots = 0;
    int32_t m_JrnLineHeightDots = 0;
    StationModel m_StationModel[3]; // kModelJournal, kModelReceipt, kModelSlip
    std::atomic<int32_t> m_myStation{0};      // selected on the printer: 1 journal, 2 receipt, 4 slip
    std::atomic<int32_t> m_myPrintStation{0}; // of the print call being rendered

    // ==== 4. OPOS property values: the PrinterProperties base (DevPrt/PrinterProperties.h)

    // ==== 5. Status and events: the CPrinterStatus component (DevPrt/PrinterStatus.h) owns the status
    // byte, the status properties and marks, the deferred events, ErrorString and their locks. The
    // names the rest of the printer reads stay here as references into it.
    CPrinterStatus m_status{*this, *this};
    std::atomic<uint8_t>& m_myPrtStatus = m_status.m_myPrtStatus;
    std::atomic<uint8_t>& m_myPrevPrtStatus = m_status.m_myPrevPrtStatus;
    std::atomic<int32_t>& m_CoverOpen = m_status.m_CoverOpen;   // CoverOpen
    std::atomic<int32_t>& m_RecEmpty = m_status.m_RecEmpty;     // RecEmpty
    std::atomic<int32_t>& m_RecNearEnd = m_status.m_RecNearEnd; // RecNearEnd
    std::atomic<int32_t>& m_SlpEmpty = m_status.m_SlpEmpty;     // SlpEmpty
    std::atomic<int32_t>& m_SlpNearEnd = m_status.m_SlpNearEnd; // SlpNearEnd
    std::atomic<int32_t>& m_myOfflineFlag = m_status.m_myOfflineFlag;
    std::atomic<int32_t>& m_jobInHand = m_status.m_jobInHand;
    int32_t m_OptionCearWithAckNak = 0; // set nowhere
    using DeferredEvent = CDeferredEvents::Event;
    plat::CriticalSection& ClearPrinterErrorLock = m_status.ClearPrinterErrorLock; // error recovery

    // ==== 6. Output path (the send lists and the transaction and bitmap job managers join here with
    // their own units)
    std::atomic<int32_t> m_AsyncMode{0}; // AsyncMode
    std::atomic<int32_t> m_myTransControl{0};
    std::atomic<int32_t> m_myPageModeControl{0}; // 1 while page mode is on
    std::atomic<int32_t> m_myClearFlag{0};
    std::atomic<int32_t> m_myStatusPolling{1}; // the status timer may poll
    std::atomic<int32_t> m_bDataWritten{0}; // output flags cleared with the closed-state values
    std::atomic<int32_t> m_bPrintNormal{0};
    // Routing (DevPrt/SendRouter.cpp). The page-mode buffer (group 7), the transaction buffer and
    // the transaction manager change only under ClearPrinterErrorLock.
    // The send lists, the wake event, the clear generation and the printer's threads
    // (DevPrt/PrinterOutput.h).
    CPrinterOutput m_output;
    CTransactionMgr m_TransactionMgr{ClearPrinterErrorLock};
    CPrintBitmapMgr m_PrintBitmapMgr;
    CBitmapDebugLog m_BitmapDebugLog;
    std::mutex m_bitmapWorkLock;                  // one PrintBitmap at a time in the buffers below
    std::shared_ptr<struct BitmapWork> m_bitmapWork; // PrintBitmap's pictures (BitmapPrint.cpp)
    std::vector<uint8_t> m_TransactionBuffer;
    int32_t m_TransactionTimeout = 0; // summed extra time-out of the transaction buffer, ms
    std::atomic<int32_t> m_TransactionStation{0};
    std::atomic<int32_t> GoFromPrintNormal{0}; // the next synchronous send follows a PrintNormal
    // Sends command bytes by mode: page-mode buffer, transaction, asynchronous send list or at once
    // through SendSynchron. The OPOS result, also left in ResultCode.
    int32_t SendRouter(int32_t station, int32_t extraTimeout, bool fireOutputComplete, std::vector<uint8_t> data);
    // 0 when the station can print now (`transaction`: it must be the transaction station while a
    // transaction is open), else 106; left in ResultCode.
    int32_t CheckStation(int32_t station, bool transaction = false);
    // OutputID advanced by one: the id of the next job that reports its completion.
    int32_t NextOutputID() { return ++OutputID; }
    using SO_DeviceCommon::Tr; // the managers and jobs trace with the printer's trace
    // Wakes the asynchronous send; a missing event is only traced.
    void WakeAsyncSend();
    // Empties the page-mode buffer and leaves page mode; empties the transaction buffer and, with
    // `dropTransaction`, leaves transaction mode and drops the collected jobs. Under ClearPrinterErrorLock.
    void ClearOutputBuffers(bool dropTransaction);
    // Downloads a BMP file into the printer's image memory and prints it.
    int32_t PrintBitmapDownloadRAM(int32_t station, const std::string& file, int32_t width, int32_t alignment);
    using OutputProbe = TestHooks::OutputProbe; // seen by Hooks().output

    // ==== 7. Rendering state
    std::vector<uint8_t> m_PageModeBuffer;
    int32_t m_PageModeTimeout = 0; // summed extra time-out of the page-mode buffer, ms
    struct PrintArea {
        int32_t x = 0, y = 0, dx = 0, dy = 0;
    };
    PrintArea m_PageModePrintRect; // in dots; changed under ClearPrinterErrorLock
    int32_t m_PageModeDotsPerInch = -1;
    int32_t m_MaxStationPageWidth = 0;
    int32_t m_MaxStationPageHeight = 0;
    std::atomic<int32_t> m_merkRotate{0};

    // The rendering state and its lock m_RenderLock (DevPrt/PrinterRenderer.h): the line buffer, the
    // font, size and alignment bytes, the character set last selected, the stations' marks, the
    // glyphs, the logos, the download images and RAM bitmaps, the bar code group.
    CPrinterRenderer m_Renderer{{*this, m_myPrinter_type, m_bTorvanePlatform, m_tbLargeSize, m_myStation,
                                 m_myPrintStation, CharacterSet, m_pTrace}};
    // Empties the line buffer (ClearOutput, error recovery, rotated printing). Takes the lock.
    void ClearLines() { m_Renderer.ClearLines(); }
    // The printer's rendering state as its reset leaves it: the character set to be selected again,
    // the receipt and slip marks set, the glyphs gone, no RAM bitmap sent. Takes the lock.
    void ResetRenderState() { m_Renderer.ResetRenderState(); }

    // ---- page mode and rotated printing: units, type tests and the rotation state
    // (DevPrt/PageMode.cpp, DevPrt/Rotate.cpp)
    // RotatePrint's rotations and flag, PageModePrint's controls.
    static constexpr int32_t kRotateNormal = 1;    // PTR_RP_NORMAL
    static constexpr int32_t kRotateRight90 = 257; // PTR_RP_RIGHT90
    static constexpr int32_t kRotateLeft90 = 258;  // PTR_RP_LEFT90
    static constexpr int32_t kRotate180 = 259;     // PTR_RP_ROTATE180
    static constexpr int32_t kRotateBarcode = 0x1000; // PTR_RP_BARCODE
    static constexpr int32_t kRotateBitmap = 0x2000;  // PTR_RP_BITMAP (refused)
    static constexpr int32_t kPageModeEnter = 1;      // PTR_PM_PAGE_MODE
    static constexpr int32_t kPageModePrintSave = 2;  // PTR_PM_PRINT_SAVE
    static constexpr int32_t kPageModeNormal = 3;     // PTR_PM_NORMAL
    static constexpr int32_t kPageModeCancel = 4;     // PTR_PM_CANCEL
    // Page mode is possible on `station` for this printer: the receipt of type 11 and of type 6 with
    // its page-mode option; the receipt and the slip of types 12 and 43.
    bool IsPageModeStation(int32_t station) const;
    // True for the printer types that keep RecLinesToPaperCut (6, 11, 12, 43, 44).
    static bool SupportsLinesToPaperCut(int32_t type);
    // The printable width of a receipt line in dots: 576 for types 6, 11, 43, 44, else -1.
    static int32_t PrintableWidthInDots(int32_t type);
    // A value in the current MapMode to dots at the page's dots per inch (m_PageModeDotsPerInch), in
    // integer arithmetic: twips x D / 1440, thousandths of an inch x D / 1000, hundredths of a mm x D /
    // 2540, dots as they are (also for an unknown MapMode). 64 bits, so that no product wraps: the
    // caller checks the range.
    int64_t MapModeToDotsByDpi(int64_t value) const;
    // Dots back to the current MapMode at the page's dots per inch, computed unsigned (0 while the
    // page has no resolution).
    int32_t DotsToMapMode(int32_t dots) const;
    // The page's dots per inch and limits for a station, as bitmap printing needs them: receipt 203
    // dpi and 576 x 576 (types 6, 12, 43) or 576 x 1800 (type 11); slip 140 dpi and 484 x 484 (type
    // 43) or 968 x 484 (type 12). Other types keep their limits, other stations change nothing.
    void SetMaxStationQualityAndWidthInDots(int32_t station);
    // The page-mode properties (the property accessors call them for an open service, without the
    // claim test). Each answers a result code and leaves it in ResultCode.
    int32_t SetPageModeStation(int32_t station);
    int32_t SetPageModeHorizontalPosition(int32_t value);
    int32_t SetPageModeVerticalPosition(int32_t value);
    int32_t SetPagePosition(int32_t value, bool vertical);
    int32_t SetPageModePrintDirection(int32_t direction);
    // "x,y,dx,dy" in MapMode units (runs of commas count as one, at most 99 characters are read).
    int32_t SetPageModePrintArea(const char* text);
    // Recompute PageModePrintArea ("%ld,%ld,%ld,%ld" in MapMode units) and PageModeArea ("%d,%d").
    int32_t GetPageModePrintArea();
    int32_t GetPageModeArea();
    // The accessors' page-mode number rows (8046-8050): the value, ResultCode 0.
    int32_t GetPageModeNumber(int32_t index);
    // Rotation state beside m_merkRotate: barcodes may be printed rotated, and barcodes are stored as
    // lines of the line buffer instead of being sent. Both are set and cleared together by RotatePrint.
    std::atomic<int32_t> m_bBarcodeRotation{0};
    std::atomic<int32_t> m_bRotationStore{0};
    // The commands that start a 90-degree rotation on a printer without page mode; they wait here
    // until the block is printed. Application's thread only.
    std::vector<uint8_t> m_RotateStartCommands;
    // RotatePrint's parts (DevPrt/Rotate.cpp): the glyph re-selection of a 90-degree rotation on the
    // slip (its start, or its end 1B 25 03); the call back to normal; the collected block as a turned
    // page; the block transposed into bands of the station's SidewaysMaxLines (extra time-out summed
    // into `extra`). The blocks are built under the rendering lock.
    std::vector<uint8_t> GlyphReselection(int32_t station, bool end) const;
    // Leaves the rotation (state 0, the barcode flags cleared): the bytes that reset the printer
    // from the state it was in. RotatePrint's normal call, ClearOutput and error recovery.
    std::vector<uint8_t> EndRotation();
    int32_t RotateToNormal(int32_t station);
    std::vector<uint8_t> RotatedPage();
    std::vector<uint8_t> TransposedBlock(const StationModel& model, int32_t& extra);

    // ---- text rendering (DevPrt/PrtEsc.cpp; the steps that read only the printer's view are the
    // renderer's, DevPrt/PrinterRenderer.cpp)
    // True when the printer has a page mode rotated printing can use (type 11; 6 and 43 with their
    // page-mode option). DevPrt/PageMode.cpp.
    bool HasPageMode() const;
    // The commands that take the printer from the attribute word `previous` to `current`.
    void Attribute2EscapeSeq(uint32_t current, uint32_t previous, std::vector<uint8_t>& out) const
    {
        m_Renderer.Attribute2EscapeSeq(current, previous, out);
    }
    // Every byte of the line with the attribute commands before it, and the closing ones at the end.
    void EmitAttributedLine(const CAttributeText& line, std::vector<uint8_t>& out) const
    {
        m_Renderer.EmitAttributedLine(line, out);
    }
    // The selection commands of a character set (ChangeCharacterSet), into a line or a byte string.
    void ChangeCharacterSet(int32_t characterSet, int32_t printerType, CAttributeText& out, bool iszq7x) const
    {
        m_Renderer.ChangeCharacterSet(characterSet, printerType, out, iszq7x);
    }
    void ChangeCharacterSet(int32_t characterSet, int32_t printerType, std::vector<uint8_t>& out, bool iszq7x) const
    {
        m_Renderer.ChangeCharacterSet(characterSet, printerType, out, iszq7x);
    }
    // One line of print data for `station` into command bytes appended to `out`; `extraTimeout` grows
    // by what the data's bitmaps need. 0, or 106 for a station the printer lacks (the bytes rendered
    // so far are still appended). Takes the lock.
    int32_t ChangeESC(int32_t station, const uint8_t* data, size_t length, std::vector<uint8_t>& out,
                      int32_t& extraTimeout);
    // The translation into a line, under the lock held by the caller. `data` is filtered in place.
    // `logoDepth` counts the logos being expanded (a logo inside a logo appends nothing).
    int32_t BasicChangeESC(int32_t station, std::vector<uint8_t>& data, CAttributeText& line, int32_t& extraTimeout,
                           bool& centreFound, bool& rightFound, int logoDepth = 0);
    // Turns centre and right alignment commands after text into space padding.
    void PostProcessParse(CAttributeText& line) const { m_Renderer.PostProcessParse(line); }
    // Whether print data can be printed on `station` as asked: 0, 106 or 111, left in ResultCode.
    int32_t Validate(const uint8_t* data, size_t length, int32_t station);
    // 1B 21 01 for a 56-column receipt, else 1B 21 00.
    std::vector<uint8_t> handleRecLineChars(int32_t recLineChars) const
    {
        return m_Renderer.handleRecLineChars(recLineChars);
    }

    // ---- text print methods (DevPrt/PrtText.cpp); data in device bytes
    int32_t PrintNormal(int32_t station, const char* data, int32_t length, bool twoStations = false);
    int32_t PrintTwoNormal(int32_t stations, const char* data1, int32_t length1, const char* data2, int32_t length2);
    int32_t PrintImmediate(int32_t station, const char* data, int32_t length);
    int32_t CutPaper(int32_t percentage);
    int32_t TransactionPrint(int32_t station, int32_t control);
    int32_t ValidateData(int32_t station, const char* data, int32_t length);
    int32_t ChangePrintSide(int32_t side);
    int32_t MarkFeed(int32_t type);

    // ---- bar codes, bitmaps and logos, rotation, page mode, statistics. Each answers 101 while
    // closed and 111 while open until its unit is in the library (DevPrt/PrtPending.cpp).
    // Data in device bytes; heights, widths and positions in MapMode units unless said otherwise.
    int32_t PrintBarCode(int32_t station, const char* data, int32_t length, int32_t symbology, int32_t height,
                         int32_t width, int32_t alignment, int32_t textPosition);
    int32_t PrintBitmap(int32_t station, const char* fileName, int32_t width, int32_t alignment);
    // `data` is the application's string itself: a BMP image, one byte per character.
    int32_t PrintMemoryBitmap(int32_t station, plat::BSTR data, int32_t type, int32_t width, int32_t alignment);
    int32_t SetBitmap(int32_t bitmapNumber, int32_t station, const char* fileName, int32_t width, int32_t alignment);
    int32_t SetLogo(int32_t location, const char* data, int32_t length);
    int32_t RotatePrint(int32_t station, int32_t rotation);
    int32_t ClearPrintArea();
    int32_t PageModePrint(int32_t control);
    int32_t ResetStatistics(const char* names);
    // `*pText` (one malloc'd block) holds the names asked for; the document replaces it as another
    // malloc'd block, which the caller frees.
    int32_t RetrieveStatistics(char** pText);
    int32_t UpdateStatistics(const char* settings);

    // ---- bar codes (DevPrt/Barcode.cpp; the rules DevPrt/BarcodeRules.h, QR codes DevPrt/QrCode.h)
    // The command of a barcode of print data ("ESC|#R") for `station` into `out` (empty for a group
    // member that does not end its group). Leaves only the data conversion's result in ResultCode.
    // Under the rendering lock (taken; the translation already holds it).
    int32_t MakeBCcmd(int32_t station, const BarCodeRecord& record, std::vector<uint8_t>& out);
    // A QR code: sized from the data and the error correction level, sent (extra time-out 250 ms),
    // stored for rotated printing, or with `makeOnly` put into *out. Does not touch ResultCode.
    int32_t printQRbarcode(int32_t station, const uint8_t* data, int32_t length, int32_t height, int32_t width,
                           int32_t alignment, int32_t textPosition, bool makeOnly, std::vector<uint8_t>* out);
    // Height and width in MapMode units to dots as barcodes convert them (by printer type); 106 for an
    // unknown MapMode.
    int32_t BarCodeDots(int32_t height, int32_t width, int32_t& heightDots, int32_t& widthDots) const;
    // Print data cut after every LF (kept in its line); a rest without LF is a last line, with an LF
    // appended when `autoLF`.
    static std::vector<std::vector<uint8_t>> SplitPrintLines(const uint8_t* data, size_t length, bool autoLF);
    // The slip's lines of PrintNormal and PrintImmediate: counted, translated and handed to `send`
    // (bytes, extra time-out, last) at the last line, once more than 26 lines are pending, or line by
    // line near the slip's end. Stops at the first failed send (its result); `ended` when the call
    // must end at once (a line that does not translate, or the slip ran out: 114/204).
    int32_t PrintSlipLines(const std::vector<std::vector<uint8_t>>& lines, bool fromPrintNormal, bool& ended,
                           const std::function<int32_t(std::vector<uint8_t>, int32_t, bool)>& send);
    // Selects the slip on this printer (1C); the send's result is only traced. The MICR and check
    // scanner services reach it through the free SetMyPrtStation (comm/peers.h): on their behalf the
    // send leaves the printer's ResultCode alone. PrintNormal switches with `forCaller`.
    void SetMyPrtStation() override { SelectSlip(false); }
    void SelectSlip(bool forCaller);

    // The immediate-data slot (m_myImmediateString): bytes of PrintImmediate waiting to be written at
    // once, by the asynchronous send between its jobs or by PrintImmediate itself. Whoever writes
    // takes the bytes out (TakeImmediate: false when the slot is empty) and reports the write's result
    // (ImmediateWritten), which PrintImmediate waits for.
    bool TakeImmediate(std::vector<uint8_t>& bytes, int32_t& station, uint32_t& timeout);
    void ImmediateWritten(int32_t result);
    CImmediateSlot m_myImmediateString; // its own lock (DevPrt/ImmediateSlot.h)
    // 101 closed, 103 not claimed, 105 not enabled (traced with the method's name), else 0.
    int32_t RefuseUnusable(const char* method);

    // ==== 8. Slip, document and stored-logo state
    std::atomic<int32_t> m_myBegInsertion{0};
    std::atomic<int32_t> m_myBegRemoval{0};
    int32_t m_bLogoInfoRead = 0;
    struct LogoSize {
        uint32_t width = 0, height = 0; // dots
    };
    std::array<LogoSize, 256> m_LogoInfo{};
    // Claim, release and the slip station (DevPrt/PrtClaim.cpp).
    // The completion status under the port's mutex, which is waited for at most `timeout` ms (and
    // never past the caller's deadline): nonzero when the printer answered without error;
    // `notLocked` tells whether the mutex could not be had.
    int32_t GetInitialStatus(int32_t channel, int32_t timeout, bool* notLocked = nullptr);
    // What one status exchange (request out, one byte back) may take by the device's comm time-outs.
    int32_t StatusExchangeMs() const;
    // Reads the printer's table of stored logos into m_LogoInfo: 1, or -1 (no port lock, no count,
    // a short record, or type 6 off the Torvane platform); entries read before a failure stay.
    int32_t GetLogoInfo();
    // Polls the status until the slip is present (or absent): 0, or 112 after `timeout` ms (-1: no
    // limit, 0: one look).
    int32_t VerifySlipPaper(bool present, int32_t timeout);
    int32_t BeginInsertion(int32_t timeout);
    int32_t EndInsertion();
    int32_t BeginRemoval(int32_t timeout);
    int32_t EndRemoval();
    // The station switches of the MICR and check scanner services: slip (1C) and receipt (1E). They
    // leave the printer's ResultCode alone; PrintNormal's own switch to the receipt stores it.
    void SetPOSPrinterValidation() override;
    void SetPOSPrinterSetReceipt() override { SelectReceipt(false); }
    void SelectReceipt(bool forCaller);
    // The slip test on a status byte: true when the slip is in the wanted state. `trace` gets the
    // line of a present test whose first rule does not hold (may be null).
    static bool IsSlipInWantedState(int32_t type, uint8_t status, int32_t slipBits, int32_t merkRotate,
                                    bool wantPresent, COposTrace* trace);
    // The slip is selected on the printer: station and print station 4, the insertion over.
    void SlipSelected();

    // ==== 9. Linked services of the same printer entry (not owned; set by the peer-registry callbacks)
    std::atomic<SO_DeviceCommon*> CashDrawerObject1{nullptr};
    std::atomic<SO_DeviceCommon*> CashDrawerObject2{nullptr};
    std::atomic<SO_DeviceCommon*> MICRObject{nullptr};
    std::atomic<SO_DeviceCommon*> CheckScannerObject{nullptr};
    CPeerMembership m_Peers; // the first printer open in the process is registered
    // What the MICR and check scanner services ask of the printer besides the station switches
    // (IPrinterPeer): receipt marked without a send, and the MICR tallies of the statistics.
    void SelectReceiptStation() override;
    int32_t ResetMICRStatistics(const char* names) override;
    int32_t RetrieveMICRStatistics(char** pText) override;
    int32_t UpdateMICRStatistics(const char* settings) override;

    // ==== 10. Status requests and decoding (PrtStatus.cpp; the decoders are DevPrt/PrtStatusDecode.h)
    // Writes the bytes now and, without automatic status, waits for the completion status. The
    // port's named mutex is let go before any error recovery runs. Returns the result; stores it in
    // ResultCode (and ResultCodeExtended where it sets one) only `forCaller`, the application's own
    // call: a send on behalf of a peer (its station switch) leaves them alone.
    int32_t SendSynchron(int32_t station, uint32_t timeout, std::vector<uint8_t> data, bool forCaller = true);
    // What a reset or a recovery leaves as the result of the call that ran it. Workers store nothing
    // of it (ResultCode and ResultCodeExtended are the application's); a call of the application
    // that runs it stores it (StoreResult).
    struct ResultCodes {
        int32_t result = 0;
        int32_t extended = 0;
    };
    void StoreResult(const ResultCodes& codes);
    // Initialises the printer (1B 40 and the set-up string) when `send`; 0 or 111. `codes` gets the
    // result and extended code the reset leaves (changed only where it sends).
    int32_t PrtResetInit(bool send, ResultCodes& codes);
    // True when the printer cannot print on the station.
    bool IsPrtError(int32_t station);
    // Status request and reply under the port's mutex; true when a reply arrived.
    bool GetPrtStatus(int32_t timeout) { return GetPrtStatus(timeout, timeout); }
    // The same with its own bound for the port's mutex.
    bool GetPrtStatus(int32_t timeout, int32_t lockTimeout);
    bool RequestPrtStatus();
    bool ReceivePrtStatus(int32_t timeout);
    // Completion status (`lock`: take the port's mutex around it; `from`: for the trace). What the
    // real-time looks find goes to ResultCodeExtended only `forCaller` and off a worker.
    bool GetCompletionStatus(int32_t timeout, bool lock, const char* from, bool forCaller = true);
    bool RequestCompletionStatus();
    bool RequestCompletionStatusWaitOption();
    // The completion request of an asynchronous job: asked on every channel, automatic status or
    // not (that status tells of changes, never that a job printed), and written past the automatic
    // status' error (the question is whether what came before it printed).
    bool RequestJobCompletion();
    bool ReceiveCompletionStatus(int32_t timeout, bool forCaller = true);
    // Real-time requests 2-5; a result code (0, 111 or 114), the extended one in *extended.
    int32_t GetRTStatusOmitDTR(int32_t* extended, bool* isRealTime, uint8_t* byteNotRT, bool doPurge);
    static bool IsRealTimeStatusByte(uint8_t b);
    // Slots 15-17 and 20-22 of the base.
    void OnPowerStateChanged() override;
    void OnPrinterRecCoverOpened() override;
    void OnPrinterRecPaperEmpty() override;
    void OnPrinterSlipPaperEmpty() override;
    void OnPrinterSlipPaperLow() override;
    void PowerOnComplete() override;

    // ==== 11. Status events and error recovery (DevPrt/PrtEvents.cpp; the step and the deferred events are
    // the status component's, DevPrt/PrinterStatus.h, the rules DevPrt/StatusEvents.h)
    // Brings the status properties and marks in step with m_myPrtStatus and raises a StatusUpdateEvent
    // for each change (wait 0; `useEvent` passed on). One step under m_statusLock, so that the threads
    // that call it never raise one change twice or lose one.
    void SetFireEvent(int32_t useEvent) { m_status.SetFireEvent(useEvent); }
    // Appends a deferred event (kind 0 status update, 1 output complete): 0, or 1 when it was lost.
    int32_t PushDeferredEvent(int32_t kind, int32_t value) { return m_status.PushDeferredEvent(kind, value); }
    // Raises the deferred events in their order unless delivery is blocked.
    void FireDeferredEvents() { m_status.FireDeferredEvents(); }
    // Raises an event of the deferred kinds in order: deferred while delivery is blocked, and behind
    // every event deferred before it.
    void RaiseInOrder(int32_t kind, int32_t value, int32_t useEvent) { m_status.RaiseInOrder(kind, value, useEvent); }
    // Classifies the printer's error, raises ErrorEvent and waits for the application's answer: 11
    // retry, 12 clear. The port's named mutex is never held while it waits; `stop` (the calling
    // thread's stop event, or null) ends every wait, answered as clear.
    int32_t GetErrorResponse(int32_t useEvent, int32_t resultCode, int32_t resultCodeExtended, bool useCallerCodes,
                             plat::Event* stop = nullptr);
    // Clears the printer's error state and initialises it again; a second thread meanwhile waits
    // (bounded) for the first and answers 0 without sending anything. The application's open
    // transaction and page-mode buffer stay: the recovery is the printer's, not the application's.
    // Stores nothing: answers the result and puts the extended code in `*extended` (when given,
    // changed only where the printer was reset); workers run it too. While it clears, State is 3
    // (busy): a synchronous output call answers 113, and none sends between the clear command and
    // the reset.
    int32_t ClearPrinterError(int32_t* extended = nullptr);
    // Lets only one thread of the process at a time clear a printer's error (never destroyed).
    static plat::CriticalSection& ClearingGuard() { return CPrinterStatus::ClearingGuard(); }
    // Sets State from what is true while the service is open: ERROR while an ErrorEvent awaits the
    // application's answer, BUSY while the send thread holds a job or a printer error is being
    // cleared, else IDLE. A closed service stays closed.
    void UpdateState() { m_status.UpdateState(State); }
    // An ErrorEvent of the send thread or the watchdog begins or ends awaiting the application's
    // answer: State is 4 (error) while one does.
    void ErrorAwaitsAnswer(bool awaits) { CountForState(m_status.m_errorAwaitingAnswer, awaits); }
    // A clearing of a printer error (any thread's) begins or ends: State is 3 (busy) while one runs.
    void ClearingUnderWay(bool begins) { CountForState(m_status.m_clearingsUnderWay, begins); }
    // One more (or one fewer) of what State follows from, and State from it.
    void CountForState(std::atomic<int32_t>& count, bool more)
    {
        if (more)
            ++count;
        else
            --count;
        UpdateState();
    }
    bool ClearingUnderWay() const { return m_status.m_clearingsUnderWay.load() != 0; }
    // Drops the deferred output-complete events (an output clear); status updates stay, in order.
    void DropDeferredOutputComplete() { m_status.DropDeferredOutputComplete(); }
    // ErrorString, read and written by several threads.
    std::string ErrorText() const { return m_status.ErrorText(); }
    void SetErrorText(const std::string& text) { m_status.SetErrorText(text); }
    // One slip line printed after near end (the status rules read the count).
    void CountSlipLine() { m_status.CountSlipLine(); }

    // ==== 12. AsyncSend, DeviceTimer and watchdog threads (DevPrt/PrtThreads.cpp; the threads, their
    // events and counters and the send lists they work are m_output's, DevPrt/PrinterOutput.h)
    // Starts the three threads as enabling needs them: 0, or 111 (ResultCode) when enabling must stop.
    // A DeviceTimer that cannot start leaves 111 in ResultCode and answers 0.
    int32_t StartPrinterThreads();
    // Stops them and waits until they have ended (StopWorker; each of their waits ends on the stop
    // or by a bound): 0.
    int32_t StopPrinterThreads();
    using ThreadsAlive = CPrinterOutput::ThreadsAlive;
    ThreadsAlive PrinterThreadsAlive() const;

    std::atomic<int32_t> m_mySendFailed{0};
    std::atomic<int32_t> m_mySyncBusy{0};
    std::atomic<uint32_t> m_BytesWritten{0};
    std::atomic<int32_t> InitialStatus{0};
    std::atomic<int32_t> m_bUSMError{0}; // an automatic status reported an error to this service

    // ==== 13. Stored bitmaps, logos and bitmap printing (DevPrt/BitmapStore.cpp, DevPrt/BitmapPrint.cpp;
    // the download images are prepared by DevPrt/BitmapDownload.h). The download images, the RAM
    // bitmaps, the marks and m_myKRVColorTest change under m_RenderLock (the RAM download runs on
    // AsyncSend too).
    // 0 with *extended 0, unless automatic status is on and reported an error: then 114 with 203
    // (receipt empty), else 201 (cover open), else 0.
    int32_t GetUSMErrorResult(int32_t* extended) const;
    // Waits while the port reports a recoverable error (an overheated head): 1 s steps, at most
    // 120 s, then 2 s to settle, on the platform clock. `download` names the RAM download's variant,
    // which clears the extended result also after a time-out. True when the error cleared in time.
    bool OverheatWait(bool download);
    // The station model of a station (2 receipt, 4 slip, any other the journal).
    const StationModel& ModelOf(int32_t station) const;
    // Prints a 1-, 4- or 8-bit picture through the bitmap manager: bit-image bands, or colour raster
    // rows for black-and-white 4/8-bit pictures on types 11, 12, 43 and 44. `alignment` -1, -2, -3 or
    // a position in MapMode units. The manager's result (also ResultCode), or 106, 114/206.
    int32_t PrintBitmapBMP(int32_t station, const CBitmapPicture& picture, int32_t alignment);
    // The same for a BMP file; a file that cannot be read answers the picture's result (109 missing).
    int32_t PrintBitmapBMP(int32_t station, const char* path, int32_t alignment);
    // True when no character of the string has a high byte between 01 and 7F.
    static bool IsNarrowData(plat::BSTR text);
    // Forgets the prepared RAM download image (number 0), so that the next RAM print sends it again.
    void ForgetRamDownloadImage() { m_Renderer.ForgetRamDownloadImage(); }
    // Snapshot of a download image, under the lock (tests, the stored-image DirectIO commands).
    std::vector<uint8_t> DownloadImage(int32_t number) const { return m_Renderer.DownloadImage(number); }

    // ==== 14. DeviceEnabled (DevPrt/PrtEnable.cpp) and the property setters (DevPrt/PrtSetters.cpp)
    // DeviceEnabled set to `value` (any non-zero value is on): 0 when it already is; 103 not claimed.
    void SetDeviceEnabled(int32_t value);
    // The enable: 0 (or what the character-set selection left), 107 no answer, 111 a failed step;
    // a failure undoes every step before it and leaves DeviceEnabled 0.
    int32_t EnablePrinter();
    // The disable, each wait bounded: 0, or 111 when a thread did not end in time.
    int32_t DisablePrinter();
    // The service's bit on the shared port: 2 on types 12, 43 and 44, else 1.
    uint32_t ServiceBit() const;
    // Writes `bytes` under the port's named mutex (bounded): true when all went out.
    bool WriteLocked(const std::vector<uint8_t>& bytes);
    using EnableStep = TestHooks::EnableStep; // a failure injected by Hooks().enableFault
    bool EnableFault(EnableStep step) const;
    std::atomic<bool> m_powerLost{false}; // the power watch saw the printer offline since the last selection
    // Selects `characterSet` on the printer (1B 74 08 1B 25 00 and the set's commands) through
    // SendRouter for the current station: its result, also left in ResultCode.
    int32_t SetCharacterSet(int32_t characterSet);
    // The same selection written straight to the port, for a worker (the power watch): no AsyncMode,
    // no transaction or page mode, no ResultCode. True when written.
    bool WriteCharacterSet(int32_t characterSet);
    // The number of a comma-separated list nearest to `value` (the first of equally near ones);
    // none when the list holds no number.
    static std::optional<int32_t> NearestListValue(std::string_view list, int32_t value);
    // The enable's last resort when neither the default character set nor the type's fallback is
    // in CharacterSetList: the list's first character set, selected and traced; its result.
    int32_t SelectFirstListedCharacterSet();
    // The station line metrics in MapMode units from their dots, for the receipt and the present
    // slip and journal.
    void RecomputeMapModeMetrics();

private:
    void SetPropertyNumberBody(int32_t index, int32_t value);
    int32_t SetCharacterSetProperty(int32_t value);
    int32_t SetRecLineChars(int32_t value);
    int32_t SetStationLineChars(int32_t station, int32_t value); // slip or journal
    int32_t SetLineHeight(int32_t station, int32_t value);
    int32_t SetRecLineSpacing(int32_t value);
    int32_t SetStationLineSpacing(int32_t station, int32_t value); // slip or journal
    int32_t SetLetterQuality(int32_t station, int32_t value);
    int32_t SetRotateSpecial(int32_t value);
    int32_t SetCartridgeNotify(int32_t value);
    // MapMode units per thousandth of an inch (0 for dots).
    double MapModeFactor() const;
    // A line spacing in MapMode units to dots at `dpi` (MapMode 4: value x num / den) and back.
    bool SpacingToDots(int32_t value, double dpi, double num, double den, int32_t& dots) const;
    int32_t DotsToSpacing(int32_t dots, double dpi, double num, double den) const;

public:

    // ==== 15. DirectIO and statistics (DevPrt/PrtDirectIO.cpp, DevPrt/PrtStatistics.cpp)
    // The barcode length option of DirectIO 20643: when set, bar code data may be longer than the
    // station's limit.
    std::atomic<int32_t> m_BarcodeLengthOption{0};
    // One statistics request at a time (the printer's own and the MICR service's through it).
    std::mutex m_statisticsLock;
    // The three statistics methods on the MICR tallies (`micr`) or on the printer's own.
    int32_t ResetTallies(const char* names, bool micr);
    int32_t RetrieveTallies(char** pText, bool micr);
    int32_t UpdateTallies(const char* settings, bool micr);

private:
    void AsyncSendBody(plat::ThreadControl& control);
    void DeviceTimerBody(plat::ThreadControl& control);
    void WatchDogBody(plat::ThreadControl& control);
    // AsyncSend's steps (DevPrt/PrtThreads.cpp).
    struct AsyncPass;
    bool AsyncCheckBeforeSend(AsyncPass& pass);
    void AsyncRecoverBeforeSend(AsyncPass& pass);
    bool AsyncSendJob(AsyncPass& pass);
    void AsyncAfterHang(AsyncPass& pass);
    void AsyncComplete(AsyncPass& pass);
    // What the printer told of the oldest written job after its completion request.
    enum class JobSeen {
        kPrinted,   // the reply came: what came before it printed
        kReady,     // no reply within the bound, and the real-time status says the printer prints
        kStopped,   // no reply, and the printer stopped (cover, paper, an error)
        kNoAnswer,  // neither the reply nor the real-time status came (a lost link)
        kEnded,     // the thread's stop
    };
    // Waits for the reply to the completion request, at most `boundMs` ms; each silence of
    // kRealTimeLookMs asks the real-time status whether the printer still prints.
    JobSeen AwaitCompletionReply(AsyncPass& pass, int32_t boundMs);
    void AsyncSlipEmptyAfterJob(AsyncPass& pass);
    bool AsyncSlipCheck(AsyncPass& pass);
    void AsyncIdle(AsyncPass& pass);
    // The application's answer for the jobs of a pass: retry puts the written jobs whose completion
    // is open (type 8 without its oldest when `dropOldest`) and, `withJob`, the job in hand back in
    // front; any other answer drops every queued and pending job. ResultCode 0 afterwards.
    void AsyncAnswer(AsyncPass& pass, bool retry, bool withJob, bool dropOldest);
    // Waits out the port's recoverable error (1 s steps, at most 120 s); false when stopped.
    bool WaitRecoverable(plat::Event* stop);
    // Writes the station select 1B 63 30 n (+11 for the slip) without flow control.
    void WriteStationSelect();
    // Fire_Error once delivery is free, the answer in *answer; false when `stop` came first.
    bool AskApplication(int32_t result, int32_t extended, int32_t* answer, int32_t useEvent, plat::Event* stop);
    // Sleeps `ms` clock milliseconds on `stop` (or plainly without one); false when stopped.
    static bool Nap(plat::Event* stop, uint32_t ms);
    // The application answered retry to an error that still lasts: waits until the next look at the
    // printer is due (at once, unless a look after a retry was made less than kRetryLookMs ago) and
    // lets a lost channel be opened again at once for it. False when stopped; an output clear ends
    // the wait early.
    bool AwaitLookAfterRetry(plat::Event* stop);
    // The error the check before a job finds while automatic status reports one (cover open, the
    // receipt's paper out), after a real-time look at the printer; 0 when there is none (or when
    // `stop` came while it waited for the port).
    int32_t UsmErrorBeforeSend(plat::Event* stop, int32_t station);
    // Printer threads now waiting in Fire_Error for the application's answer.
    std::atomic<int32_t> m_askingApplication{0};
    // The send thread's: when the last look after a retry was made (clock ms), and whether one was.
    uint64_t m_retryLookMs = 0;
    bool m_retryLooked = false;

    bool HoldPort(plat::Event* stop);
    // Writes what PrintImmediate placed in the immediate slot, if anything.
    void WriteImmediate(plat::Event* stop);
    bool HasDeferredEvents() const { return m_status.HasDeferredEvents(); }
    // What the status component asks of the printer (IPrinterStatusHost, DevPrt/PrtEvents.cpp).
    prtevents::StatusRules CurrentStatusRules() const override;
    void StatusStepEnded() override;
    bool EventDeliveryBlocked() const override { return IsEventDeliveryBlocked(); }
    void RaiseDeferredKind(const CDeferredEvents::Event& event, int32_t useEvent) override;
    COposTrace* StatusTrace() const override { return Tr(); }
    const char* StatusTag() const override { return m_InstanceTag; }

    // One real-time request 1D 04 n: true with the reply when the write and the read succeeded.
    bool AskRealTime(uint8_t request, bool doPurge, uint8_t& reply);
    bool ReadOneByte(uint8_t& b, const plat::COMMTIMEOUTS& timeouts);
    bool RingHoldsByte(uint8_t& b);
    void PauseDrawers(bool pause);
    OPOS_SharedComPort* StatusPort() const;
    // An automatic status error of the cover or receipt hooks: the status bit, and recovery once.
    void OnUsmError(uint8_t statusBit, const std::atomic<int32_t>& shown);
    // Writes for PrtResetInit: without flow control on "DTR" channels and after an automatic status
    // error, else with it.
    bool WriteReset(const std::vector<uint8_t>& bytes);

    // Bar codes (DevPrt/Barcode.cpp): the builder both twins run, and what it reads of rotated
    // printing and page mode.
    struct BarCodeCall;
    int32_t BuildBarCode(BarCodeCall& call);
    bool BarCodeRotationOn() const;   // barcodes may print while rotated
    bool RotationStoreOn() const;     // barcodes become lines of the line buffer
    int32_t QrPageWidthDots() const;  // the widest QR code in dots
    int32_t BarCodeLineWidth(int32_t width) const; // a barcode line's width in dots
    // A barcode command as a line of the line buffer (under m_RenderLock).
    void StoreBarCodeLine(const std::vector<uint8_t>& command, int32_t width);

    // Leaves `result` in ResultCode and answers it.
    int32_t Answer(int32_t result);
    // Leaves the process-wide printer pointer and the peer registry when they still name this printer.
    void LeaveProcess();

    // Steps of the open between the state test and the peer registration; 0 or the open's result.
    int32_t ReadConfiguration(const char* deviceClass, const char* deviceName);
    // An open that failed: the claim semaphore closed, the closed-state values, the result kept.
    int32_t FailOpen(int32_t result);
};
