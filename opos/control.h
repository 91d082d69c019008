// OPOS control objects: what an application holds to use one device of a device class.
//
// A control object finds the device name under HKEY_LOCAL_MACHINE
// "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>", creates the service object by the ProgID in
// that entry's default value, and from then on calls it only through IDispatch, by member name: the
// common service methods (OpenService, Close, Claim, Release, CheckHealth, ClearInput, ClearOutput,
// DirectIO, the statistics and firmware methods), the four property accessors with the OPOS
// property index numbers, and the device's own methods. It hands the service its own dispatch with
// the callbacks "SOData", "SOOutputComplete", "SOStatusUpdate", "SOError" and "SODirectIO" and
// raises them to the application as DataEvent, OutputCompleteEvent, StatusUpdateEvent, ErrorEvent
// and DirectIOEvent.
//
// Threads. A control object belongs to the thread that creates it, the application's thread: every
// call is made there, and every event handler runs there, one at a time (a handler never runs
// inside another handler of the same control). A callback that a service makes on that thread is
// raised at once; one made on another thread is queued, the application's thread is woken through
// its message queue (plat::QueueFd, platform/msgqueue.h; the host loop pumps it) and the service's
// thread waits, at most kEventWaitMs, for the handler to have run, so that the answers the handler
// writes (ErrorResponse, DirectIO data and text) reach the service. A callback that arrives while a
// handler of the same control runs is raised after it, and its answers no longer reach the service.
// Callbacks after Close are ignored.
//
// Results. Every method answers the OPOS result code. A control that is closed answers 101 without
// calling the service; State reads 1 while closed. Open answers 109 for a device name that is not
// configured, 104 when the service object cannot be created or lacks the service interface, and
// otherwise what OpenService answered; OpenResult tells which step failed. ResultCode reads the
// service's while open, except after a call the control answered itself (then, and while closed,
// that result); a property set on a closed control leaves ResultCode 101.
//
// Strings are UTF-16, as they cross the interface.
#pragma once

#include "core/opos.h"
#include "platform/com.h"
#include "platform/dispatch.h"
#include "platform/msgqueue.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace opos {

// OpenResult: the step of Open that failed (published OPOS values).
constexpr int32_t OPOS_OR_ALREADYOPEN = 301;
constexpr int32_t OPOS_OR_REGBADNAME = 302;
constexpr int32_t OPOS_OR_REGPROGID = 303;
constexpr int32_t OPOS_OR_CREATE = 304;
constexpr int32_t OPOS_OR_BADIF = 305;
constexpr int32_t OPOS_OR_FAILEDOPEN = 306;

// The OPOS names of a result code ("OPOS_E_NOEXIST" for 109) and of an OpenResult
// ("OPOS_OR_REGBADNAME" for 302); "" for a number that has none.
const char* ResultCodeName(int32_t result);
const char* OpenResultName(int32_t openResult);

// The registry store in which Open looks for device entries ($KRV_REGISTRY, else
// /var/lib/krv/registry.reg).
std::string RegistryStorePath();

// The version every control object reports (major x 1000000 + minor x 1000 + build).
constexpr int32_t kControlObjectVersion = 1014001;

// How long a service's thread waits for its event to be handled on the application's thread.
constexpr int32_t kEventWaitMs = 10000;

// The registry key under HKEY_LOCAL_MACHINE that holds one subkey per device class.
constexpr char kServiceOposKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

// The application's event handlers; an empty one ignores its event.
struct EventHandlers
{
    std::function<void(int32_t status)> dataEvent;
    std::function<void(int32_t eventNumber, int32_t& data, std::u16string& text)> directIOEvent;
    std::function<void(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                       int32_t& errorResponse)>
        errorEvent;
    std::function<void(int32_t outputID)> outputCompleteEvent;
    std::function<void(int32_t data)> statusUpdateEvent;
};

// OPOS properties by name: a run of properties with consecutive index numbers, the first at
// `first`. Indexes of 1000000 and above are text properties, the others numbers.
struct PropertyBlock
{
    int32_t first;
    std::span<const char* const> names;
};
constexpr int32_t kFirstStringIndex = 1000000;

class EventChannel; // control.cpp

class ControlObject
{
  public:
    ControlObject(const ControlObject&) = delete;
    ControlObject& operator=(const ControlObject&) = delete;
    // Closes the device when it is open and gives up the service object.
    virtual ~ControlObject();

    const std::string& DeviceClass() const { return m_deviceClass; }
    // The key under HKEY_LOCAL_MACHINE in which Open looks for `deviceName`.
    std::string EntryKey(std::string_view deviceName) const;

    void SetEventHandlers(EventHandlers handlers);

    // Common methods.
    int32_t Open(std::string_view deviceName);
    int32_t Close();
    int32_t ClaimDevice(int32_t timeoutMs);
    int32_t Claim(int32_t timeoutMs) { return ClaimDevice(timeoutMs); }
    int32_t ReleaseDevice();
    int32_t CheckHealth(int32_t level);
    int32_t ClearInput();
    int32_t ClearOutput();
    int32_t DirectIO(int32_t command, int32_t& data, std::u16string& text);
    int32_t ResetStatistics(std::u16string_view statisticsBuffer);
    int32_t RetrieveStatistics(std::u16string& statisticsBuffer);
    int32_t UpdateStatistics(std::u16string_view statisticsBuffer);
    int32_t CompareFirmwareVersion(std::u16string_view firmwareFileName, int32_t& result);
    int32_t UpdateFirmware(std::u16string_view firmwareFileName);
    int32_t ClearInputProperties();

    // Properties by OPOS name (letter case ignored): the common ones, the device class's, and the
    // control's own ControlObjectDescription, ControlObjectVersion and OpenResult. A name the
    // class does not know reads 0 or "" and is set nowhere.
    int32_t GetPropertyNumber(std::string_view name);
    void SetPropertyNumber(std::string_view name, int32_t value);
    std::u16string GetPropertyString(std::string_view name);
    void SetPropertyString(std::string_view name, std::u16string_view value);
    bool GetPropertyBool(std::string_view name) { return GetPropertyNumber(name) != 0; }

    // The ones every page reads.
    int32_t State() { return GetPropertyNumber("State"); }
    int32_t ResultCode() { return GetPropertyNumber("ResultCode"); }
    int32_t ResultCodeExtended() { return GetPropertyNumber("ResultCodeExtended"); }
    int32_t OpenResult() const { return m_openResult; }
    // Why the last Open could not create the service object, when the platform knows (the service
    // library that was refused or could not be loaded, and why); "" otherwise. Open also reports it,
    // with the device's class and name, on the debugger output and in the system log
    // (plat::ReportToAdministrator).
    const std::string& OpenError() const { return m_openError; }
    bool IsOpen() const { return static_cast<bool>(m_service); }

    // The index of an OPOS property of this class, or -1.
    int32_t PropertyIndex(std::string_view name) const;

  protected:
    // `deviceClass`: the class key name ("POSPrinter", ...); `description`: ControlObjectDescription;
    // `methods`: the device's own member names in the service interface; `properties`: the device's
    // own properties. Both tables are static.
    ControlObject(std::string deviceClass, std::string description, std::span<const char16_t* const> methods,
                  std::span<const PropertyBlock> properties);

    // One argument of a call by name, in call order: a number or a text, by value or by reference
    // (what the service writes into a reference lands in the caller's variable).
    struct Arg
    {
        Arg(int32_t n) : kind(kNumber), number(n) {}
        Arg(std::u16string_view t) : kind(kText), text(t) {}
        Arg(const char16_t* t) : kind(kText), text(t) {}
        Arg(int32_t* ref) : kind(kNumberRef), numberRef(ref) {}
        Arg(std::u16string* ref) : kind(kTextRef), textRef(ref) {}

        enum Kind {
            kNumber,
            kText,
            kNumberRef,
            kTextRef,
        } kind;
        int32_t number = 0;
        std::u16string_view text;
        int32_t* numberRef = nullptr;
        std::u16string* textRef = nullptr;
    };
    // Calls the device method at `index` of the list given to the constructor.
    int32_t CallDevice(size_t index, std::initializer_list<Arg> args);

  private:
    friend class EventChannel;
    class CallArgs;

    // Members of the service interface, in this order; the device's own follow.
    enum Common : size_t {
        kOpenService,
        kClose,
        kClaim,
        kRelease,
        kCheckHealth,
        kClearInput,
        kClearOutput,
        kDirectIO,
        kGetPropertyNumber,
        kGetPropertyString,
        kSetPropertyNumber,
        kSetPropertyString,
        kRequiredCount,
        // optional: a service without them answers 104 for them alone
        kResetStatistics = kRequiredCount,
        kRetrieveStatistics,
        kUpdateStatistics,
        kCompareFirmwareVersion,
        kUpdateFirmware,
        kClearInputProperties,
        kCommonCount,
    };

    // Answers `result` without reaching the service; it becomes ResultCode.
    int32_t Own(int32_t result);
    // Calls member `member` with `args` (VARIANTs in call order, cleared here); the result is the
    // method's result code, or 104 when the call itself failed.
    int32_t Call(size_t member, plat::VARIANT* args, uint32_t count);
    int32_t CallSimple(size_t member, std::initializer_list<Arg> args);
    plat::HRESULT Invoke(size_t member, plat::VARIANT* args, uint32_t count, plat::VARIANT* result);
    // Gives up the service object after Close, or when Open fails.
    void DropService();
    // Raises the events waiting in the channel, on the application's thread.
    void DeliverEvents();

    const std::string m_deviceClass;
    const std::string m_description;
    std::vector<const char16_t*> m_memberNames;
    std::span<const PropertyBlock> m_properties;

    plat::ComPtr<plat::IDispatch> m_service;
    std::vector<plat::DISPID> m_ids; // per member of m_memberNames, DISPID_UNKNOWN when missing
    int32_t m_openResult = 0;
    std::string m_openError;
    int32_t m_ownResult = OPOS_SUCCESS;
    bool m_resultIsOwn = true;

    EventHandlers m_handlers;
    std::shared_ptr<EventChannel> m_channel;
    plat::ComPtr<plat::IDispatch> m_sink; // the callbacks the service calls
    plat::Hwnd m_window = 0;              // wakes the application's thread for queued events
    bool m_delivering = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace opos
