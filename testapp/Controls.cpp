/*
 * Implements the abstract control interfaces by forwarding each call to an opos:: object held
 * inside the adapter, turning QString into the string type that object takes and back again. Three
 * class templates stacked on one another follow the chain of interfaces: common members, then
 * documents, then statistics; the final classes add what a single device has. Result codes pass
 * through unchanged, so the caller judges success. The factory functions hand out each adapter
 * behind its interface, and DisableForClose works on any Control, real or fake.
 */
#include "testapp/Controls.h"

#include "opos/devices.h"
#include "testapp/Conversions.h"
#include "testapp/Forms.h"

#include <QCheckBox>

#include <utility>

namespace {

using Conversions::FromU16;
using Conversions::ToU16;

// The common members over one opos:: control object.
template <class Interface, class Opos> class Adapter : public Interface
{
  public:
    void SetEventHandlers(opos::EventHandlers handlers) override { m_c.SetEventHandlers(std::move(handlers)); }
    // The device name goes down as UTF-8 bytes, unlike the other texts here, which go as UTF-16.
    int32_t Open(const QString& deviceName) override { return m_c.Open(deviceName.toStdString()); }
    int32_t Close() override { return m_c.Close(); }
    int32_t ClaimDevice(int32_t timeoutMs) override { return m_c.ClaimDevice(timeoutMs); }
    int32_t ReleaseDevice() override { return m_c.ReleaseDevice(); }
    int32_t CheckHealth(int32_t level) override { return m_c.CheckHealth(level); }
    int32_t DirectIO(int32_t command, int32_t& data, QString& text) override
    {
        // `text` is both input and output: the call works on a UTF-16 copy, which is written back
        // whatever `rc` says. `data` needs no copy and is passed on by reference.
        std::u16string t = ToU16(text);
        const int32_t rc = m_c.DirectIO(command, data, t);
        text = FromU16(t);
        return rc;
    }
    int32_t GetPropertyNumber(const char* name) override { return m_c.GetPropertyNumber(name); }
    void SetPropertyNumber(const char* name, int32_t value) override { m_c.SetPropertyNumber(name, value); }
    QString GetPropertyString(const char* name) override { return FromU16(m_c.GetPropertyString(name)); }
    void SetPropertyString(const char* name, const QString& value) override
    {
        m_c.SetPropertyString(name, ToU16(value));
    }
    int32_t OpenResult() override { return m_c.OpenResult(); }

  protected:
    // Held by value, so the control object lives exactly as long as its adapter.
    Opos m_c;
};

template <class Interface, class Opos> class DocumentAdapter : public Adapter<Interface, Opos>
{
  public:
    // `this->` is required: the base class depends on the template parameters, so a bare `m_c`
    // would not be looked up there.
    int32_t BeginInsertion(int32_t timeoutMs) override { return this->m_c.BeginInsertion(timeoutMs); }
    int32_t BeginRemoval(int32_t timeoutMs) override { return this->m_c.BeginRemoval(timeoutMs); }
    int32_t EndInsertion() override { return this->m_c.EndInsertion(); }
    int32_t EndRemoval() override { return this->m_c.EndRemoval(); }
};

template <class Interface, class Opos> class StatisticsAdapter : public DocumentAdapter<Interface, Opos>
{
  public:
    int32_t ResetStatistics(const QString& statistics) override
    {
        return this->m_c.ResetStatistics(ToU16(statistics));
    }
    int32_t RetrieveStatistics(QString& statistics) override
    {
        // In and out as in DirectIO: the caller's text is replaced even when `rc` reports a
        // failure.
        std::u16string s = ToU16(statistics);
        const int32_t rc = this->m_c.RetrieveStatistics(s);
        statistics = FromU16(s);
        return rc;
    }
    int32_t UpdateStatistics(const QString& statistics) override
    {
        return this->m_c.UpdateStatistics(ToU16(statistics));
    }
};

// The base is a concrete class from here on, so `m_c` is found without `this->`.
class Printer final : public StatisticsAdapter<PrinterControl, opos::PosPrinter>
{
  public:
    int32_t PrintNormal(int32_t station, const QString& data) override
    {
        return m_c.PrintNormal(station, ToU16(data));
    }
    int32_t PrintBarCode(int32_t station, const QString& data, int32_t symbology, int32_t height, int32_t width,
                         int32_t alignment, int32_t textPosition) override
    {
        return m_c.PrintBarCode(station, ToU16(data), symbology, height, width, alignment, textPosition);
    }
    int32_t PrintBitmap(int32_t station, const QString& fileName, int32_t width, int32_t alignment) override
    {
        return m_c.PrintBitmap(station, ToU16(fileName), width, alignment);
    }
    int32_t SetBitmap(int32_t bitmapNumber, int32_t station, const QString& fileName, int32_t width,
                      int32_t alignment) override
    {
        return m_c.SetBitmap(bitmapNumber, station, ToU16(fileName), width, alignment);
    }
    int32_t RotatePrint(int32_t station, int32_t rotation) override { return m_c.RotatePrint(station, rotation); }
    int32_t CutPaper(int32_t percentage) override { return m_c.CutPaper(percentage); }
};

class Drawer final : public Adapter<DrawerControl, opos::CashDrawer>
{
  public:
    int32_t OpenDrawer() override { return m_c.OpenDrawer(); }
};

class Micr final : public StatisticsAdapter<MicrControl, opos::Micr>
{
};

// Built on DocumentAdapter because ScannerControl declares no statistics members; the overrides in
// StatisticsAdapter would not compile over it.
class Scanner final : public DocumentAdapter<ScannerControl, opos::CheckScanner>
{
  public:
    int32_t RetrieveImage(int32_t cropAreaID) override { return m_c.RetrieveImage(cropAreaID); }
};

} // namespace

void DisableForClose(Control& device, QCheckBox* powerNotify)
{
    // A device that is not enabled leaves the box as it is, tick included.
    if (!device.DeviceEnabled())
        return;
    device.SetDeviceEnabled(false);
    powerNotify->setEnabled(false);
    // A disabled box still emits its change signal when code clears it, so the Click runs here; a
    // box already clear emits nothing.
    Forms::SetValue(powerNotify, 0);
    // Comes after the box's Click, so the last thing written here is the disabled state, whatever
    // that handler did.
    device.SetDeviceEnabled(false);
}

std::unique_ptr<PrinterControl> OposControls::MakePrinter()
{
    return std::make_unique<Printer>();
}

std::unique_ptr<DrawerControl> OposControls::MakeDrawer()
{
    return std::make_unique<Drawer>();
}

std::unique_ptr<MicrControl> OposControls::MakeMicr()
{
    return std::make_unique<Micr>();
}

std::unique_ptr<ScannerControl> OposControls::MakeScanner()
{
    return std::make_unique<Scanner>();
}
