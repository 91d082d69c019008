// NAME_TLB, the type library of the service objects (version 1.14, locale 0x409): for each of the
// four device classes its class id, its custom interface (_I_SO_...Device, derived from IUnknown)
// with the member table the standard dispatch is built from, and its dispatch interface
// (_D_SO_...Device). The library travels inside libkrv.so itself and is never registered.
//
// The thirteen GUIDs are one family: they differ only in the last two digits of the first group,
// which count up in the order type library; printer interface, dispatch interface, class; drawer,
// MICR and check scanner the same.
#pragma once

#include "platform/com.h"
#include "platform/dispatch.h"

#include <cstdint>

// The device classes in the order of registration and of the class-id comparison.
enum SoClass : int {
    kSoPrinter = 0,
    kSoDrawer = 1,
    kSoMICR = 2,
    kSoScanner = 3,
    kSoClassCount = 4,
};

struct SoClassInfo
{
    const char* deviceClass;    // "POSPrinter": the class key under ServiceOPOS
    const char* className;      // "SO_PrinterDevice" (type library name)
    const char* progId;         // "KRV_OPOS.POSPrinter"
    const char* versionedProgId; // "KRV_OPOS.POSPrinter 1.8"
    const char* description;    // "KRV ServiceObject POSPrinter 1.8"
    plat::CLSID clsid;
    plat::IID customIid;   // _I_SO_PrinterDevice
    plat::IID dispatchIid; // _D_SO_PrinterDevice
    const char* interfaceHelp; // "SO Printer Interface"
    const char* dispatchHelp;  // "SO Printer DispInterface"
    const char* classHelp;     // "SO Printer Device"
};

constexpr plat::GUID MakeSoGuid(uint8_t n)
{
    return plat::GUID{0x7A3C5E00u + n, 0x4B1D, 0x4E62, {0x9C, 0x35, 0xC8, 0xA7, 0xF0, 0x1D, 0x94, 0x2B}};
}

constexpr plat::GUID LIBID_NAME_TLB = MakeSoGuid(0x00);
constexpr uint16_t kTypeLibMajor = 1;
constexpr uint16_t kTypeLibMinor = 14;
constexpr plat::LCID kTypeLibLocale = 0x409;

inline constexpr SoClassInfo kSoClasses[kSoClassCount] = {
    {"POSPrinter", "SO_PrinterDevice", "KRV_OPOS.POSPrinter", "KRV_OPOS.POSPrinter 1.8",
     "KRV ServiceObject POSPrinter 1.8", MakeSoGuid(0x03), MakeSoGuid(0x01), MakeSoGuid(0x02), "SO Printer Interface",
     "SO Printer DispInterface", "SO Printer Device"},
    {"CashDrawer", "SO_DrawerDevice", "KRV_OPOS.CashDrawer", "KRV_OPOS.CashDrawer 1.8",
     "KRV ServiceObject CashDrawer 1.8", MakeSoGuid(0x06), MakeSoGuid(0x04), MakeSoGuid(0x05), "SO Drawer Interface",
     "SO Drawer DispInterface", "SO Drawer Device"},
    {"MICR", "SO_MICRDevice", "KRV_OPOS.MICR", "KRV_OPOS.MICR 1.8", "KRV ServiceObject MICR ZQ62/ZQ63 1.8",
     MakeSoGuid(0x09), MakeSoGuid(0x07), MakeSoGuid(0x08), "SO MICR Interface", "SO MICR DispInterface",
     "SO MICR Device"},
    {"CheckScanner", "SO_ScannerDevice", "KRV_OPOS.CheckScanner", "KRV_OPOS.CheckScanner 1.8",
     "KRV ServiceObject CheckScanner ZQ61 1.8", MakeSoGuid(0x0C), MakeSoGuid(0x0A), MakeSoGuid(0x0B),
     "SO Scanner Interface", "SO Scanner DispInterface", "SO Scanner Device"},
};

// Published result of a type library that cannot be loaded or lacks the asked element.
constexpr plat::HRESULT TYPE_E_ELEMENTNOTFOUND = plat::MakeHresult(0x8002802Bu);
constexpr plat::HRESULT TYPE_E_CANTLOADLIBRARY = plat::MakeHresult(0x80029C4Au);

// The type library as loaded from the library's file.
class ITypeLib
{
public:
    // The member table of the custom interface `iid`; TYPE_E_ELEMENTNOTFOUND for another id.
    plat::HRESULT GetTypeInfoOfGuid(const plat::IID& iid, const plat::InterfaceInfo** info) const;
    // Nothing is held: the tables are constant.
    void Release() const {}
};

// Loads NAME_TLB from the library at `modulePath` (its own file). TYPE_E_CANTLOADLIBRARY without a
// path.
plat::HRESULT LoadTypeLib(const char* modulePath, const ITypeLib** lib);

// The class whose custom interface, dispatch interface or class id is `id`, or -1.
int FindSoClassByGuid(const plat::GUID& id);
