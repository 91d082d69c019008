// The control objects as the program's pages see them: one abstract interface per device class
// with the members the pages call, properties read and set by their OPOS names, OpenResult and the
// event handlers. `OposControls` makes adapters over the project's opos:: control objects; the
// tests give the pages recording fakes instead.
//
// A control object belongs to the GUI thread: it is made, called and destroyed there, and its
// handlers run there (pumped by OposPump).
#pragma once

#include "opos/control.h"

#include <QString>

#include <cstdint>
#include <memory>

class Control
{
  public:
    virtual ~Control() = default;

    virtual void SetEventHandlers(opos::EventHandlers handlers) = 0;

    virtual int32_t Open(const QString& deviceName) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t ClaimDevice(int32_t timeoutMs) = 0;
    int32_t Claim(int32_t timeoutMs) { return ClaimDevice(timeoutMs); }
    virtual int32_t ReleaseDevice() = 0;
    virtual int32_t CheckHealth(int32_t level) = 0;
    virtual int32_t DirectIO(int32_t command, int32_t& data, QString& text) = 0;

    virtual int32_t GetPropertyNumber(const char* name) = 0;
    virtual void SetPropertyNumber(const char* name, int32_t value) = 0;
    virtual QString GetPropertyString(const char* name) = 0;
    virtual void SetPropertyString(const char* name, const QString& value) = 0;
    virtual int32_t OpenResult() = 0;

    int32_t ResultCode() { return GetPropertyNumber("ResultCode"); }
    int32_t ResultCodeExtended() { return GetPropertyNumber("ResultCodeExtended"); }
    int32_t State() { return GetPropertyNumber("State"); }
    bool DeviceEnabled() { return GetPropertyNumber("DeviceEnabled") != 0; }
    void SetDeviceEnabled(bool on) { SetPropertyNumber("DeviceEnabled", on ? 1 : 0); }
};

// Printer, MICR and check scanner take documents in and out.
class DocumentControl : public Control
{
  public:
    virtual int32_t BeginInsertion(int32_t timeoutMs) = 0;
    virtual int32_t BeginRemoval(int32_t timeoutMs) = 0;
    virtual int32_t EndInsertion() = 0;
    virtual int32_t EndRemoval() = 0;
};

class StatisticsControl : public DocumentControl
{
  public:
    virtual int32_t ResetStatistics(const QString& statistics) = 0;
    virtual int32_t RetrieveStatistics(QString& statistics) = 0;
    virtual int32_t UpdateStatistics(const QString& statistics) = 0;
};

class PrinterControl : public StatisticsControl
{
  public:
    virtual int32_t PrintNormal(int32_t station, const QString& data) = 0;
    virtual int32_t PrintBarCode(int32_t station, const QString& data, int32_t symbology, int32_t height,
                                 int32_t width, int32_t alignment, int32_t textPosition) = 0;
    virtual int32_t PrintBitmap(int32_t station, const QString& fileName, int32_t width, int32_t alignment) = 0;
    virtual int32_t SetBitmap(int32_t bitmapNumber, int32_t station, const QString& fileName, int32_t width,
                              int32_t alignment) = 0;
    virtual int32_t RotatePrint(int32_t station, int32_t rotation) = 0;
    virtual int32_t CutPaper(int32_t percentage) = 0;
};

class DrawerControl : public Control
{
  public:
    virtual int32_t OpenDrawer() = 0;
};

class MicrControl : public StatisticsControl
{
};

class ScannerControl : public DocumentControl
{
  public:
    virtual int32_t RetrieveImage(int32_t cropAreaID) = 0;
};

class QCheckBox;

// Before a Close: an enabled device is disabled, its PowerNotify box disabled and cleared (a
// ticked box runs its Click, which sets PowerNotify and logs), and the device disabled once more.
void DisableForClose(Control& device, QCheckBox* powerNotify);

// Makes the control objects the pages hold.
class ControlFactory
{
  public:
    virtual ~ControlFactory() = default;
    virtual std::unique_ptr<PrinterControl> MakePrinter() = 0;
    virtual std::unique_ptr<DrawerControl> MakeDrawer() = 0;
    virtual std::unique_ptr<MicrControl> MakeMicr() = 0;
    virtual std::unique_ptr<ScannerControl> MakeScanner() = 0;
};

// The project's control objects (opos::PosPrinter and its siblings).
class OposControls final : public ControlFactory
{
  public:
    std::unique_ptr<PrinterControl> MakePrinter() override;
    std::unique_ptr<DrawerControl> MakeDrawer() override;
    std::unique_ptr<MicrControl> MakeMicr() override;
    std::unique_ptr<ScannerControl> MakeScanner() override;
};
