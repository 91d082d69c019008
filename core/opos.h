// OPOS values shared by the whole library (published OPOS 1.14 values).
#pragma once

#include <cstdint>

// Result codes
constexpr int32_t OPOS_SUCCESS = 0;
// ResultCodeName in core/opos_names.cpp knows these codes through a table of its own, so a code
// added here is printed as an empty string until it gets a row there.
constexpr int32_t OPOS_E_CLOSED = 101;
constexpr int32_t OPOS_E_CLAIMED = 102;
constexpr int32_t OPOS_E_NOTCLAIMED = 103;
constexpr int32_t OPOS_E_NOSERVICE = 104;
constexpr int32_t OPOS_E_DISABLED = 105;
constexpr int32_t OPOS_E_ILLEGAL = 106;
constexpr int32_t OPOS_E_NOHARDWARE = 107;
constexpr int32_t OPOS_E_OFFLINE = 108;
constexpr int32_t OPOS_E_NOEXIST = 109;
constexpr int32_t OPOS_E_EXISTS = 110;
constexpr int32_t OPOS_E_FAILURE = 111;
constexpr int32_t OPOS_E_TIMEOUT = 112;
constexpr int32_t OPOS_E_BUSY = 113;
// Says that the real cause is in ResultCodeExtended, where the device class's own codes, such as
// the printer's 201 to 207 below, are reported.
constexpr int32_t OPOS_E_EXTENDED = 114;

// POS printer extended result codes
constexpr int32_t OPOS_EPTR_COVER_OPEN = 201;
// These numbers have a meaning only together with OPOS_E_EXTENDED: 202 is an empty journal here,
// but PTR_BCS_MAXICODE as a barcode symbology.
constexpr int32_t OPOS_EPTR_JRN_EMPTY = 202;
constexpr int32_t OPOS_EPTR_REC_EMPTY = 203;
constexpr int32_t OPOS_EPTR_SLP_EMPTY = 204;
constexpr int32_t OPOS_EPTR_SLP_FORM = 205;
constexpr int32_t OPOS_EPTR_TOOBIG = 206;
constexpr int32_t OPOS_EPTR_BADFORMAT = 207;

// State
constexpr int32_t OPOS_S_CLOSED = 1;
constexpr int32_t OPOS_S_IDLE = 2;
constexpr int32_t OPOS_S_BUSY = 3;
constexpr int32_t OPOS_S_ERROR = 4;

// Error locus and response
constexpr int32_t OPOS_EL_OUTPUT = 1;
constexpr int32_t OPOS_EL_INPUT = 2;
constexpr int32_t OPOS_EL_INPUT_DATA = 3;
constexpr int32_t OPOS_ER_RETRY = 11;
constexpr int32_t OPOS_ER_CLEAR = 12;
constexpr int32_t OPOS_ER_CONTINUEINPUT = 13;

// BinaryConversion
constexpr int32_t OPOS_BC_NONE = 0;
// Each byte becomes two characters, 0x30 plus the high and then the low four bits: 0x1B travels as
// 0x31 0x3B.
constexpr int32_t OPOS_BC_NIBBLE = 1;
// Each byte becomes three decimal digits, so 0x1B travels as "027".
constexpr int32_t OPOS_BC_DECIMAL = 2;

// PowerNotify, PowerState, CapPowerReporting
constexpr int32_t OPOS_PN_DISABLED = 0;
constexpr int32_t OPOS_PN_ENABLED = 1;
// Power states are also sent as status updates. They lie at 2000 and above, clear of the printer's
// codes, which end at 1001, so StatusUpdateName can find both in one table.
constexpr int32_t OPOS_PS_UNKNOWN = 2000;
constexpr int32_t OPOS_PS_ONLINE = 2001;
constexpr int32_t OPOS_PS_OFF = 2002;
constexpr int32_t OPOS_PS_OFFLINE = 2003;
constexpr int32_t OPOS_PS_OFF_OFFLINE = 2004;
constexpr int32_t OPOS_PR_NONE = 0;
constexpr int32_t OPOS_PR_STANDARD = 1;
constexpr int32_t OPOS_PR_ADVANCED = 2;

// Common property index numbers
constexpr int32_t PIDX_Claimed = 1;
constexpr int32_t PIDX_DataEventEnabled = 2;
constexpr int32_t PIDX_DeviceEnabled = 3;
constexpr int32_t PIDX_FreezeEvents = 4;
constexpr int32_t PIDX_OutputID = 5;
constexpr int32_t PIDX_ResultCode = 6;
constexpr int32_t PIDX_ResultCodeExtended = 7;
constexpr int32_t PIDX_ServiceObjectVersion = 8;
constexpr int32_t PIDX_State = 9;
constexpr int32_t PIDX_AutoDisable = 10;
constexpr int32_t PIDX_BinaryConversion = 11;
constexpr int32_t PIDX_DataCount = 12;
constexpr int32_t PIDX_PowerNotify = 13;
constexpr int32_t PIDX_PowerState = 14;
constexpr int32_t PIDX_CapPowerReporting = 501;
constexpr int32_t PIDX_CapStatisticsReporting = 502;
constexpr int32_t PIDX_CapUpdateStatistics = 503;
constexpr int32_t PIDX_CapCompareFirmwareVersion = 504;
constexpr int32_t PIDX_CapUpdateFirmware = 505;
// Indexes above 1000000 belong to text properties, those below to numeric ones, so the index alone
// tells which kind of value is passed.
constexpr int32_t PIDX_CheckHealthText = 1000001;
constexpr int32_t PIDX_DeviceDescription = 1000002;
constexpr int32_t PIDX_DeviceName = 1000003;
constexpr int32_t PIDX_ServiceObjectDescription = 1000004;

// POS printer status updates (StatusUpdateEvent)
constexpr int32_t PTR_SUE_COVER_OPEN = 11;
constexpr int32_t PTR_SUE_COVER_OK = 12;
constexpr int32_t PTR_SUE_JRN_EMPTY = 21;
constexpr int32_t PTR_SUE_JRN_NEAREMPTY = 22;
constexpr int32_t PTR_SUE_JRN_PAPEROK = 23;
constexpr int32_t PTR_SUE_REC_EMPTY = 24;
constexpr int32_t PTR_SUE_REC_NEAREMPTY = 25;
constexpr int32_t PTR_SUE_REC_PAPEROK = 26;
constexpr int32_t PTR_SUE_SLP_EMPTY = 27;
constexpr int32_t PTR_SUE_SLP_NEAREMPTY = 28;
constexpr int32_t PTR_SUE_SLP_PAPEROK = 29;
constexpr int32_t PTR_SUE_JRN_CARTRIDGE_EMPTY = 41;
constexpr int32_t PTR_SUE_JRN_CARTRIDGE_NEAREMPTY = 42;
constexpr int32_t PTR_SUE_JRN_HEAD_CLEANING = 43;
constexpr int32_t PTR_SUE_JRN_CARTRIDGE_OK = 44;
constexpr int32_t PTR_SUE_REC_CARTRIDGE_EMPTY = 45;
constexpr int32_t PTR_SUE_REC_CARTRIDGE_NEAREMPTY = 46;
constexpr int32_t PTR_SUE_REC_HEAD_CLEANING = 47;
constexpr int32_t PTR_SUE_REC_CARTRIDGE_OK = 48;
constexpr int32_t PTR_SUE_SLP_CARTRIDGE_EMPTY = 49;
constexpr int32_t PTR_SUE_SLP_CARTRIDGE_NEAREMPTY = 50;
constexpr int32_t PTR_SUE_SLP_HEAD_CLEANING = 51;
constexpr int32_t PTR_SUE_SLP_CARTRIDGE_OK = 52;
constexpr int32_t PTR_SUE_IDLE = 1001;

// The other device classes' status updates the library raises (besides the power ones)
constexpr int32_t CASH_SUE_DRAWERCLOSED = 0;
// Zero is a real event in this class (drawer closed), so it cannot serve as a mark for no status.
// StatusUpdateName has no row for either drawer code and gives its unknown text.
constexpr int32_t CASH_SUE_DRAWEROPEN = 1;
// The number is shared with PTR_SUE_COVER_OPEN, so a status code can be read only with its device
// class in hand.
constexpr int32_t CHK_SUE_SCANCOMPLETE = 11;

// PrintBarCode symbology
constexpr int32_t PTR_BCS_UPCA = 101;
constexpr int32_t PTR_BCS_UPCE = 102;
constexpr int32_t PTR_BCS_JAN8 = 103;
// Same value as PTR_BCS_JAN8: a switch may have a case for one of the two names, not both, or it
// will not compile. The JAN13 and EAN13 pair below works alike.
constexpr int32_t PTR_BCS_EAN8 = 103;
constexpr int32_t PTR_BCS_JAN13 = 104;
constexpr int32_t PTR_BCS_EAN13 = 104;
constexpr int32_t PTR_BCS_TF = 105;
constexpr int32_t PTR_BCS_ITF = 106;
constexpr int32_t PTR_BCS_Codabar = 107;
constexpr int32_t PTR_BCS_Code39 = 108;
constexpr int32_t PTR_BCS_Code93 = 109;
constexpr int32_t PTR_BCS_Code128 = 110;
constexpr int32_t PTR_BCS_UPCA_S = 111;
constexpr int32_t PTR_BCS_UPCE_S = 112;
constexpr int32_t PTR_BCS_UPCD1 = 113;
constexpr int32_t PTR_BCS_UPCD2 = 114;
constexpr int32_t PTR_BCS_UPCD3 = 115;
constexpr int32_t PTR_BCS_UPCD4 = 116;
constexpr int32_t PTR_BCS_UPCD5 = 117;
constexpr int32_t PTR_BCS_EAN8_S = 118;
constexpr int32_t PTR_BCS_EAN13_S = 119;
constexpr int32_t PTR_BCS_EAN128 = 120;
constexpr int32_t PTR_BCS_OCRA = 121;
constexpr int32_t PTR_BCS_OCRB = 122;
constexpr int32_t PTR_BCS_Code128_Parsed = 123;
constexpr int32_t PTR_BCS_PDF417 = 201;
constexpr int32_t PTR_BCS_MAXICODE = 202;
constexpr int32_t PTR_BCS_DATAMATRIX = 203;
constexpr int32_t PTR_BCS_QRCODE = 204;
constexpr int32_t PTR_BCS_OTHER = 501;
// PrintBarCode alignment (besides a position in MapMode units) and text position
constexpr int32_t PTR_BC_LEFT = -1;
// Alignments are negative to stay apart from positions in the same argument: -2 centres the
// barcode, while 2 is a position of two units.
constexpr int32_t PTR_BC_CENTER = -2;
constexpr int32_t PTR_BC_RIGHT = -3;
// Text positions start at -11, so none of them equals an alignment, which runs from -1 to -3.
constexpr int32_t PTR_BC_TEXT_NONE = -11;
constexpr int32_t PTR_BC_TEXT_ABOVE = -12;
constexpr int32_t PTR_BC_TEXT_BELOW = -13;

// PrintBitmap, SetBitmap, PrintMemoryBitmap: the width that keeps the picture's own
constexpr int32_t PTR_BM_ASIS = -11;
// PrintMemoryBitmap type
constexpr int32_t PTR_BMT_BMP = 1;
constexpr int32_t PTR_BMT_JPEG = 2;
constexpr int32_t PTR_BMT_GIF = 3;
