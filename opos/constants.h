// The OPOS constants an application of the four device classes uses: the published OPOS 1.14
// (UnifiedPOS) values of the common constants (core/opos.h, included here: result codes, State,
// error locus and response, power, BinaryConversion, the common property index numbers and the
// printer's status updates) and, below, the other common values and those of the POS printer, cash
// drawer, MICR and check scanner: extended result codes, status updates and the values of their
// properties and method arguments.
//
//     #include "opos/devices.h"
//     #include "opos/constants.h"
//     printer.PrintNormal(PTR_S_RECEIPT, u"Hello\n");
//
// The open results OPOS_OR_* are declared with the control objects (opos/control.h).
#pragma once

#include "core/opos.h"

#include <cstdint>

// ---------------------------------------------------------------- common

constexpr int32_t OPOS_FOREVER = -1; // time-outs: wait without limit

// Result codes of a service's OpenService beyond the OPOS_E_ ones (ResultCodeExtended of Open)
constexpr int32_t OPOS_ORS_NOPORT = 401;
constexpr int32_t OPOS_ORS_NOTSUPPORTED = 402;
constexpr int32_t OPOS_ORS_CONFIG = 403;
constexpr int32_t OPOS_ORS_SPECIFIC = 450;

// Extended result codes of the statistics and firmware methods
constexpr int32_t OPOS_ESTATS_ERROR = 280;
constexpr int32_t OPOS_EFIRMWARE_BAD_FILE = 281;
constexpr int32_t OPOS_ESTATS_DEPENDENCY = 282;

// Power status updates (StatusUpdateEvent, every class)
constexpr int32_t OPOS_SUE_POWER_ONLINE = 2001;
constexpr int32_t OPOS_SUE_POWER_OFF = 2002;
constexpr int32_t OPOS_SUE_POWER_OFFLINE = 2003;
constexpr int32_t OPOS_SUE_POWER_OFF_OFFLINE = 2004;

// Firmware update status updates
constexpr int32_t OPOS_SUE_UF_PROGRESS = 2100; // 2100 + percent done (1 to 100)
constexpr int32_t OPOS_SUE_UF_COMPLETE = 2200;
constexpr int32_t OPOS_SUE_UF_FAILED_DEV_OK = 2201;
constexpr int32_t OPOS_SUE_UF_FAILED_DEV_UNRECOVERABLE = 2202;
constexpr int32_t OPOS_SUE_UF_FAILED_DEV_NEEDS_FIRMWARE = 2203;
constexpr int32_t OPOS_SUE_UF_FAILED_DEV_UNKNOWN = 2204;
constexpr int32_t OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED = 2205;

// CheckHealth level
constexpr int32_t OPOS_CH_INTERNAL = 1;
constexpr int32_t OPOS_CH_EXTERNAL = 2;
constexpr int32_t OPOS_CH_INTERACTIVE = 3;

// CompareFirmwareVersion result
constexpr int32_t OPOS_CFV_FIRMWARE_OLDER = 1;
constexpr int32_t OPOS_CFV_FIRMWARE_SAME = 2;
constexpr int32_t OPOS_CFV_FIRMWARE_NEWER = 3;
constexpr int32_t OPOS_CFV_FIRMWARE_DIFFERENT = 4;
constexpr int32_t OPOS_CFV_FIRMWARE_UNKNOWN = 5;

// ---------------------------------------------------------------- POS printer

// Stations (the station argument of the print methods, ErrorStation)
constexpr int32_t PTR_S_JOURNAL = 1;
constexpr int32_t PTR_S_RECEIPT = 2;
constexpr int32_t PTR_S_JOURNAL_RECEIPT = 3;
constexpr int32_t PTR_S_SLIP = 4;
constexpr int32_t PTR_S_JOURNAL_SLIP = 5;
constexpr int32_t PTR_S_RECEIPT_SLIP = 6;
// PrintTwoNormal: two stations printing different data
constexpr int32_t PTR_TWO_RECEIPT_JOURNAL = 0x8003;
constexpr int32_t PTR_TWO_SLIP_JOURNAL = 0x8005;
constexpr int32_t PTR_TWO_SLIP_RECEIPT = 0x8006;

// CapCharacterSet
constexpr int32_t PTR_CCS_ALPHA = 1;
constexpr int32_t PTR_CCS_ASCII = 998;
constexpr int32_t PTR_CCS_KANA = 10;
constexpr int32_t PTR_CCS_KANJI = 11;
constexpr int32_t PTR_CCS_UNICODE = 997;
// CharacterSet (besides code page numbers such as 437 or 1252)
constexpr int32_t PTR_CS_UNICODE = 997;
constexpr int32_t PTR_CS_ASCII = 998;
constexpr int32_t PTR_CS_WINDOWS = 999;
constexpr int32_t PTR_CS_ANSI = 999;

// ErrorLevel
constexpr int32_t PTR_EL_NONE = 1;
constexpr int32_t PTR_EL_RECOVERABLE = 2;
constexpr int32_t PTR_EL_FATAL = 3;

// MapMode
constexpr int32_t PTR_MM_DOTS = 1;
constexpr int32_t PTR_MM_TWIPS = 2;
constexpr int32_t PTR_MM_ENGLISH = 3; // 1/1000 inch
constexpr int32_t PTR_MM_METRIC = 4;  // 1/100 mm

// Cap*Color, *CurrentCartridge
constexpr int32_t PTR_COLOR_PRIMARY = 0x00000001;
constexpr int32_t PTR_COLOR_CUSTOM1 = 0x00000002;
constexpr int32_t PTR_COLOR_CUSTOM2 = 0x00000004;
constexpr int32_t PTR_COLOR_CUSTOM3 = 0x00000008;
constexpr int32_t PTR_COLOR_CUSTOM4 = 0x00000010;
constexpr int32_t PTR_COLOR_CUSTOM5 = 0x00000020;
constexpr int32_t PTR_COLOR_CUSTOM6 = 0x00000040;
constexpr int32_t PTR_COLOR_CYAN = 0x00000100;
constexpr int32_t PTR_COLOR_MAGENTA = 0x00000200;
constexpr int32_t PTR_COLOR_YELLOW = 0x00000400;
constexpr int32_t PTR_COLOR_FULL = static_cast<int32_t>(0x80000000u);

// Cap*CartridgeSensor, *CartridgeState
constexpr int32_t PTR_CART_UNKNOWN = 0x10000000;
constexpr int32_t PTR_CART_OK = 0x00000000;
constexpr int32_t PTR_CART_REMOVED = 0x20000000;
constexpr int32_t PTR_CART_EMPTY = 0x40000000;
constexpr int32_t PTR_CART_NEAREND = static_cast<int32_t>(0x80000000u);
constexpr int32_t PTR_CART_CLEANING = 0x01000000;

// CartridgeNotify
constexpr int32_t PTR_CN_DISABLED = 0;
constexpr int32_t PTR_CN_ENABLED = 1;

// PageModeDescriptor
constexpr int32_t PTR_PM_BITMAP = 0x00000001;
constexpr int32_t PTR_PM_BARCODE = 0x00000002;
constexpr int32_t PTR_PM_BM_ROTATE = 0x00000004;
constexpr int32_t PTR_PM_BC_ROTATE = 0x00000008;
constexpr int32_t PTR_PM_OPAQUE = 0x00000010;
// PageModePrintDirection
constexpr int32_t PTR_PD_LEFT_TO_RIGHT = 1;
constexpr int32_t PTR_PD_BOTTOM_TO_TOP = 2;
constexpr int32_t PTR_PD_RIGHT_TO_LEFT = 3;
constexpr int32_t PTR_PD_TOP_TO_BOTTOM = 4;
// PageModePrint control
constexpr int32_t PTR_PM_PAGE_MODE = 1;
constexpr int32_t PTR_PM_PRINT_SAVE = 2;
constexpr int32_t PTR_PM_NORMAL = 3;
constexpr int32_t PTR_PM_CANCEL = 4;

// CutPaper percentage
constexpr int32_t PTR_CP_FULLCUT = 100;

// PrintBarCode symbology, alignment and text position: core/opos.h

// PrintBitmap, SetBitmap, PrintMemoryBitmap width (PTR_BM_ASIS: core/opos.h) and alignment
constexpr int32_t PTR_BM_LEFT = -1;
constexpr int32_t PTR_BM_CENTER = -2;
constexpr int32_t PTR_BM_RIGHT = -3;
// PrintMemoryBitmap type: PTR_BMT_BMP, PTR_BMT_JPEG, PTR_BMT_GIF (core/opos.h)

// RotatePrint rotation (PTR_RP_BARCODE and PTR_RP_BITMAP are added to one of the first four)
constexpr int32_t PTR_RP_NORMAL = 0x0001;
constexpr int32_t PTR_RP_RIGHT90 = 0x0101;
constexpr int32_t PTR_RP_LEFT90 = 0x0102;
constexpr int32_t PTR_RP_ROTATE180 = 0x0103;
constexpr int32_t PTR_RP_BARCODE = 0x1000;
constexpr int32_t PTR_RP_BITMAP = 0x2000;

// SetLogo location
constexpr int32_t PTR_L_TOP = 1;
constexpr int32_t PTR_L_BOTTOM = 2;

// TransactionPrint control
constexpr int32_t PTR_TP_TRANSACTION = 11;
constexpr int32_t PTR_TP_NORMAL = 12;

// MarkFeed type
constexpr int32_t PTR_MF_TO_TAKEUP = 1;
constexpr int32_t PTR_MF_TO_CUTTER = 2;
constexpr int32_t PTR_MF_TO_CURRENT_TOF = 4;
constexpr int32_t PTR_MF_TO_NEXT_TOF = 8;

// ChangePrintSide side, SlpPrintSide
constexpr int32_t PTR_PS_UNKNOWN = 0;
constexpr int32_t PTR_PS_SIDE1 = 1;
constexpr int32_t PTR_PS_SIDE2 = 2;
constexpr int32_t PTR_PS_OPPOSITE = 3;

// CapRecRuledLine, CapSlpRuledLine; DrawRuledLine line style
constexpr int32_t PTR_RL_HORIZONTAL = 1;
constexpr int32_t PTR_RL_VERTICAL = 2;
constexpr int32_t PTR_LS_SINGLE_SOLID_LINE = 1;
constexpr int32_t PTR_LS_DOUBLE_SOLID_LINE = 2;
constexpr int32_t PTR_LS_BROKEN_LINE = 3;
constexpr int32_t PTR_LS_CHAIN_LINE = 4;

// Status updates besides those of core/opos.h (PTR_SUE_COVER_OPEN ... PTR_SUE_IDLE)
constexpr int32_t PTR_SUE_JRN_COVER_OPEN = 60;
constexpr int32_t PTR_SUE_JRN_COVER_OK = 61;
constexpr int32_t PTR_SUE_REC_COVER_OPEN = 62;
constexpr int32_t PTR_SUE_REC_COVER_OK = 63;
constexpr int32_t PTR_SUE_SLP_COVER_OPEN = 64;
constexpr int32_t PTR_SUE_SLP_COVER_OK = 65;

// Extended result codes besides those of core/opos.h (OPOS_EPTR_COVER_OPEN ... OPOS_EPTR_BADFORMAT)
constexpr int32_t OPOS_EPTR_JRN_CARTRIDGE_REMOVED = 208;
constexpr int32_t OPOS_EPTR_JRN_CARTRIDGE_EMPTY = 209;
constexpr int32_t OPOS_EPTR_JRN_HEAD_CLEANING = 210;
constexpr int32_t OPOS_EPTR_REC_CARTRIDGE_REMOVED = 211;
constexpr int32_t OPOS_EPTR_REC_CARTRIDGE_EMPTY = 212;
constexpr int32_t OPOS_EPTR_REC_HEAD_CLEANING = 213;
constexpr int32_t OPOS_EPTR_SLP_CARTRIDGE_REMOVED = 214;
constexpr int32_t OPOS_EPTR_SLP_CARTRIDGE_EMPTY = 215;
constexpr int32_t OPOS_EPTR_SLP_HEAD_CLEANING = 216;

// ---------------------------------------------------------------- cash drawer

// Status updates: CASH_SUE_DRAWERCLOSED and CASH_SUE_DRAWEROPEN (core/opos.h)

// ---------------------------------------------------------------- MICR

// CheckType
constexpr int32_t MICR_CT_PERSONAL = 1;
constexpr int32_t MICR_CT_BUSINESS = 2;
constexpr int32_t MICR_CT_UNKNOWN = 99;
// CountryCode
constexpr int32_t MICR_CC_USA = 1;
constexpr int32_t MICR_CC_CANADA = 2;
constexpr int32_t MICR_CC_MEXICO = 3;
constexpr int32_t MICR_CC_UNKNOWN = 99;
// Extended result codes (BeginInsertion, BeginRemoval, ErrorEvent)
constexpr int32_t OPOS_EMICR_NOCHECK = 201; // no cheque was inserted (or removed) in time
constexpr int32_t OPOS_EMICR_CHECK = 202;   // a cheque is still in the reader

// ---------------------------------------------------------------- check scanner

// Color; CapColor bits
constexpr int32_t CHK_CL_MONO = 1;
constexpr int32_t CHK_CL_GRAYSCALE = 2;
constexpr int32_t CHK_CL_16 = 3;
constexpr int32_t CHK_CL_256 = 4;
constexpr int32_t CHK_CL_FULL = 5;
constexpr int32_t CHK_CCL_MONO = 0x00000001;
constexpr int32_t CHK_CCL_GRAYSCALE = 0x00000002;
constexpr int32_t CHK_CCL_16 = 0x00000004;
constexpr int32_t CHK_CCL_256 = 0x00000008;
constexpr int32_t CHK_CCL_FULL = 0x00000010;

// ImageFormat; CapImageFormat bits
constexpr int32_t CHK_IF_NATIVE = 1;
constexpr int32_t CHK_IF_TIFF = 2;
constexpr int32_t CHK_IF_BMP = 3;
constexpr int32_t CHK_IF_JPEG = 4;
constexpr int32_t CHK_IF_GIF = 5;
constexpr int32_t CHK_CIF_NATIVE = 0x00000001;
constexpr int32_t CHK_CIF_TIFF = 0x00000002;
constexpr int32_t CHK_CIF_BMP = 0x00000004;
constexpr int32_t CHK_CIF_JPEG = 0x00000008;
constexpr int32_t CHK_CIF_GIF = 0x00000010;

// ImageMemoryStatus
constexpr int32_t CHK_IMS_EMPTY = 1;
constexpr int32_t CHK_IMS_OK = 2;
constexpr int32_t CHK_IMS_FULL = 3;

// MapMode
constexpr int32_t CHK_MM_DOTS = 1;
constexpr int32_t CHK_MM_TWIPS = 2;
constexpr int32_t CHK_MM_ENGLISH = 3; // 1/1000 inch
constexpr int32_t CHK_MM_METRIC = 4;  // 1/100 mm

// ClearImage "by"
constexpr int32_t CHK_CLR_ALL = 1;
constexpr int32_t CHK_CLR_BY_FILEID = 2;
constexpr int32_t CHK_CLR_BY_FILEINDEX = 3;
constexpr int32_t CHK_CLR_BY_IMAGETAGDATA = 4;
// RetrieveMemory "by"
constexpr int32_t CHK_LOCATE_FILEID = 1;
constexpr int32_t CHK_LOCATE_FILEINDEX = 2;
constexpr int32_t CHK_LOCATE_IMAGETAGDATA = 3;
// DefineCropArea crop area and extent
constexpr int32_t CHK_CROP_AREA_ENTIRE_IMAGE = -1;
constexpr int32_t CHK_CROP_AREA_RESET_ALL = -2;
constexpr int32_t CHK_CROP_AREA_RIGHT = -1;
constexpr int32_t CHK_CROP_AREA_BOTTOM = -1;

// Status updates: CHK_SUE_SCANCOMPLETE (core/opos.h)

// Extended result codes (BeginInsertion, BeginRemoval, ErrorEvent)
constexpr int32_t OPOS_ECHK_NOCHECK = 201; // no cheque was inserted (or removed) in time
constexpr int32_t OPOS_ECHK_CHECK = 202;   // a cheque is still in the scanner
