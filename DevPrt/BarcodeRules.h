// The sizing and data rules of the linear barcodes and PDF417: how many modules a symbol has, which
// module width (1D 77) makes it fill the width asked for, how long its data may be on a printer, which
// characters each symbology takes and in which form the data is sent. Pure computation on the request
// and the printer's configuration; a refusal is the result 106 with the trace text that names it.
#pragma once

#include "comm/printer_types.h"
#include "core/opos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace barcode {

// The printer-type groups of the tables (comm/printer_types.h, the column barcodeGroup).
using Group = BarcodeGroup;
Group GroupOf(int32_t printerType);

// The m of 1D 6B m for a symbology (after Code 128 preparation), -1 for one without a command.
// `defaultStart106`: Code 128 goes to the printer's own encoding (m 4A).
int32_t CommandByte(int32_t symbology, bool defaultStart106);
// m 48, 49, 4A and 4B carry a length byte before the data.
bool HasLengthByte(int32_t m);

// A refusal: 106 and the trace text; result 0 and no text when the rule holds.
struct Verdict {
    int32_t result = 0;
    const char* trace = nullptr;
    bool ok() const { return result == 0; }
};

// Module count M of the symbol; -1 with the verdict for data the symbology cannot have (Codabar
// characters, an unknown symbology, empty data). `ratio` is the wide-to-narrow ratio R.
int32_t ModuleCount(int32_t symbology, const std::vector<uint8_t>& data, double ratio, Verdict& verdict);

struct Sizing {
    int32_t modules = 0;     // M
    int32_t pixels = 0;      // P, the dots one module may take, after the caps
    int32_t moduleWidth = 0; // mw, sent with 1D 77
    int64_t symbolWidth = 0; // S, for Codabar, Code 128 and EAN-128 (else 0)
};

// P, mw and S from M, the width in dots W and the width argument w (w >= 1). `oldReceipt`: a printer
// of type 1 or 5, or 0 or 4 without its emulation value.
Sizing SizeSymbol(int32_t symbology, int32_t modules, size_t dataLength, int32_t widthDots, int32_t widthArg,
                  int32_t printerType, bool oldReceipt);

// The limit of a symbology without one on the printer (no practical limit).
constexpr int32_t kNoLengthLimit = 100;
// The data-length limit L (100: none). `ratioCode` is BarCodeRatio (0, 1, 2), `receiptSelected` that
// the printer has the receipt selected.
struct LimitInput {
    int32_t symbology = 0;
    int32_t printerType = 0;
    int32_t moduleWidth = 0;
    int32_t ratioCode = 0;
    int32_t textPosition = PTR_BC_TEXT_NONE;
    bool receiptSelected = true;
    bool code128CheckIncl = false;
};
int32_t LengthLimit(const LimitInput& in);

// The data rules of a symbology. On success `send` is the data as it goes to the printer and
// `checkDigitOn` asks for 1D 63 01 before the barcode (type 3 EAN).
struct DataInput {
    int32_t symbology = 0;
    int32_t printerType = 0;
    int32_t limit = 100;         // L
    int64_t symbolWidth = 0;     // S
    int32_t lineWidthDots = 0;   // DotsHoriz of the station of the call
    bool code128CheckIncl = false;
    bool defaultStart106 = false; // Code128DefaultStart 106
};
struct DataOutput {
    std::vector<uint8_t> send;
    bool checkDigitOn = false;
};
Verdict CheckData(const DataInput& in, const std::vector<uint8_t>& data, DataOutput& out);

// UPC-E: the 11- or 12-digit UPC-A form must be zero-suppressible.
bool IsZeroSuppressible(const std::vector<uint8_t>& upcA);
// The UPC-A form of 6, 7 or 8 UPC-E digits; false when X6 is 3 and X3 below 3.
bool ExpandUpcE(const std::vector<uint8_t>& upcE, std::vector<uint8_t>& upcA);

// Code 128 and EAN-128 values as printer type 3 takes them: the start 67-69 becomes 87-89, and after
// a code set C start every value is written as two decimal digits. Data without such a start byte
// comes back unchanged.
std::vector<uint8_t> ConvertCode128ForType3(const std::vector<uint8_t>& values);

} // namespace barcode
