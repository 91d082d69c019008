// The control objects of the four device classes: their own methods and properties over the
// common control object (opos/control.h).
#pragma once

#include "opos/control.h"

namespace opos {

// Classes whose devices take documents in and out (the printer's slip, MICR, check scanner).
class DocumentControl : public ControlObject
{
  public:
    // The four calls work for each derived class because its method list keeps these names at
    // indices 0 to 3. The timeout goes on unchecked, and the answer is whatever CallDevice
    // returns.
    int32_t BeginInsertion(int32_t timeoutMs) { return CallDevice(kBeginInsertion, {timeoutMs}); }
    int32_t BeginRemoval(int32_t timeoutMs) { return CallDevice(kBeginRemoval, {timeoutMs}); }
    int32_t EndInsertion() { return CallDevice(kEndInsertion, {}); }
    int32_t EndRemoval() { return CallDevice(kEndRemoval, {}); }

  protected:
    // The device's method list begins with these four.
    enum : size_t {
        // These values are positions in the derived class's method list, so their order must match
        // the first four names there.
        kBeginInsertion,
        kBeginRemoval,
        kEndInsertion,
        kEndRemoval,
        // Equals 4, the index at which a derived class starts its own enum. A fifth shared method
        // added before it would move all those enums along, and each derived method list would
        // need the new name in the same place.
        kFirstDeviceMethod,
    };
    using ControlObject::ControlObject;
};

// Each method packs its arguments, in declared order, into one list and passes it on with the
// method's index. Nothing is checked or stored here; a station or width out of range goes on as
// given.
class PosPrinter final : public DocumentControl
{
  public:
    PosPrinter();

    int32_t CutPaper(int32_t percentage) { return CallDevice(kCutPaper, {percentage}); }
    // Five of the seven arguments after the station and data are plain integers of one type, so
    // the compiler cannot notice two of them swapped in the list below.
    int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                         int32_t width, int32_t alignment, int32_t textPosition)
    {
        return CallDevice(kPrintBarCode, {station, data, symbology, height, width, alignment, textPosition});
    }
    int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment)
    {
        return CallDevice(kPrintBitmap, {station, fileName, width, alignment});
    }
    // The image travels as a view with its own length, so a NUL character inside it does not end
    // it at this point.
    int32_t PrintMemoryBitmap(int32_t station, std::u16string_view data, int32_t type, int32_t width,
                              int32_t alignment)
    {
        return CallDevice(kPrintMemoryBitmap, {station, data, type, width, alignment});
    }
    int32_t PrintImmediate(int32_t station, std::u16string_view data)
    {
        return CallDevice(kPrintImmediate, {station, data});
    }
    int32_t PrintNormal(int32_t station, std::u16string_view data)
    {
        return CallDevice(kPrintNormal, {station, data});
    }
    // One station value covers both texts, which stay separate arguments.
    int32_t PrintTwoNormal(int32_t stations, std::u16string_view data1, std::u16string_view data2)
    {
        return CallDevice(kPrintTwoNormal, {stations, data1, data2});
    }
    int32_t RotatePrint(int32_t station, int32_t rotation)
    {
        return CallDevice(kRotatePrint, {station, rotation});
    }
    // The bitmap number comes before the station here, while PrintBitmap starts with the station.
    int32_t SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                      int32_t alignment)
    {
        return CallDevice(kSetBitmap, {bitmapNumber, station, fileName, width, alignment});
    }
    int32_t SetLogo(int32_t location, std::u16string_view data)
    {
        return CallDevice(kSetLogo, {location, data});
    }
    int32_t TransactionPrint(int32_t station, int32_t control)
    {
        return CallDevice(kTransactionPrint, {station, control});
    }
    int32_t ValidateData(int32_t station, std::u16string_view data)
    {
        return CallDevice(kValidateData, {station, data});
    }
    int32_t ChangePrintSide(int32_t side) { return CallDevice(kChangePrintSide, {side}); }
    int32_t MarkFeed(int32_t type) { return CallDevice(kMarkFeed, {type}); }
    int32_t ClearPrintArea() { return CallDevice(kClearPrintArea, {}); }
    int32_t PageModePrint(int32_t control) { return CallDevice(kPageModePrint, {control}); }
    int32_t DrawRuledLine(int32_t station, std::u16string_view positionList, int32_t lineDirection,
                          int32_t lineWidth, int32_t lineStyle, int32_t lineColor)
    {
        return CallDevice(kDrawRuledLine,
                          {station, positionList, lineDirection, lineWidth, lineStyle, lineColor});
    }

    // Public, unlike the shared enum, because the length check beside the method list reads
    // kMethodCount from outside the class.
    enum : size_t {
        // Starts at 4, right after the shared methods, matching CutPaper as the fifth name in the
        // list.
        kCutPaper = kFirstDeviceMethod,
        kPrintBarCode,
        kPrintBitmap,
        kPrintMemoryBitmap,
        kPrintImmediate,
        kPrintNormal,
        kPrintTwoNormal,
        kRotatePrint,
        kSetBitmap,
        kSetLogo,
        kTransactionPrint,
        kValidateData,
        kChangePrintSide,
        kMarkFeed,
        kClearPrintArea,
        kPageModePrint,
        kDrawRuledLine,
        // Not a method: one past the last index, here 21. New methods go before it, with their
        // names at the same place in the list.
        kMethodCount,
    };
};

class CashDrawer final : public ControlObject
{
  public:
    CashDrawer();

    int32_t OpenDrawer() { return CallDevice(kOpenDrawer, {}); }
    // All four values are passed on in this order with no conversion or limit.
    int32_t WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration,
                               int32_t beepDelay)
    {
        return CallDevice(kWaitForDrawerClose, {beepTimeout, beepFrequency, beepDuration, beepDelay});
    }

    // Counts from 0, since this class does not derive from DocumentControl: index 0 is OpenDrawer
    // here but BeginInsertion for the document classes.
    enum : size_t {
        kOpenDrawer,
        kWaitForDrawerClose,
        kMethodCount,
    };
};

// Has only the inherited insertion and removal calls; what sets it apart is its name and its
// property tables.
class Micr final : public DocumentControl
{
  public:
    Micr();

    enum : size_t {
        // Set to 4 outright, as there are no indices of its own to count up from.
        kMethodCount = kFirstDeviceMethod,
    };
};

class CheckScanner final : public DocumentControl
{
  public:
    CheckScanner();

    int32_t ClearImage(int32_t by) { return CallDevice(kClearImage, {by}); }
    // The area's id comes first, then position and size, five integers whose order is the only
    // thing telling them apart.
    int32_t DefineCropArea(int32_t cropAreaID, int32_t x, int32_t y, int32_t cx, int32_t cy)
    {
        return CallDevice(kDefineCropArea, {cropAreaID, x, y, cx, cy});
    }
    int32_t RetrieveImage(int32_t cropAreaID) { return CallDevice(kRetrieveImage, {cropAreaID}); }
    int32_t RetrieveMemory(int32_t by) { return CallDevice(kRetrieveMemory, {by}); }
    int32_t StoreImage(int32_t cropAreaID) { return CallDevice(kStoreImage, {cropAreaID}); }

    enum : size_t {
        // Index 4, as for the printer's CutPaper; an index has meaning only together with the list
        // of its own class.
        kClearImage = kFirstDeviceMethod,
        kDefineCropArea,
        kRetrieveImage,
        kRetrieveMemory,
        kStoreImage,
        // Comes to 9 and must equal the length of the scanner's method list, or the build stops.
        kMethodCount,
    };
};

} // namespace opos
