#include "com/type_library.h"

#include "com/OleSO_DrawerDevice.h"
#include "com/OleSO_MICRDevice.h"
#include "com/OleSO_PrinterDevice.h"
#include "com/OleSO_ScannerDevice.h"

namespace {

const plat::InterfaceInfo& InfoOf(int soClass)
{
    switch (soClass) {
    case kSoPrinter:
        return OleSO_PrinterDevice::TypeInfo();
    case kSoDrawer:
        return OleSO_DrawerDevice::TypeInfo();
    case kSoMICR:
        return OleSO_MICRDevice::TypeInfo();
    default:
        return OleSO_ScannerDevice::TypeInfo();
    }
}

const ITypeLib g_typeLib;

} // namespace

plat::HRESULT ITypeLib::GetTypeInfoOfGuid(const plat::IID& iid, const plat::InterfaceInfo** info) const
{
    if (!info)
        return plat::E_POINTER;
    *info = nullptr;
    for (int i = 0; i < kSoClassCount; ++i) {
        if (kSoClasses[i].customIid == iid) {
            *info = &InfoOf(i);
            return plat::S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

plat::HRESULT LoadTypeLib(const char* modulePath, const ITypeLib** lib)
{
    if (!lib)
        return plat::E_POINTER;
    *lib = nullptr;
    if (!modulePath || !*modulePath)
        return TYPE_E_CANTLOADLIBRARY;
    *lib = &g_typeLib;
    return plat::S_OK;
}

int FindSoClassByGuid(const plat::GUID& id)
{
    for (int i = 0; i < kSoClassCount; ++i) {
        const SoClassInfo& c = kSoClasses[i];
        if (c.clsid == id || c.customIid == id || c.dispatchIid == id)
            return i;
    }
    return -1;
}
