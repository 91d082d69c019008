// Stand-in until the registry store is linked in: weak definitions that find nothing and store
// nothing. The store's own (strong) definitions replace them; delete this file when it lands.
#include "platform/registry.h"

#define KRV_WEAK __attribute__((weak))

namespace plat::reg {

KRV_WEAK int32_t OpenKey(HKey, std::string_view, HKey* out)
{
    *out = 0;
    return kNotFound;
}
KRV_WEAK int32_t CreateKey(HKey, std::string_view, HKey* out, bool*)
{
    *out = 0;
    return kAccessDenied;
}
KRV_WEAK int32_t CloseKey(HKey)
{
    return kInvalidHandle;
}
KRV_WEAK int32_t QueryValue(HKey, std::string_view, uint32_t*, void*, uint32_t*)
{
    return kInvalidHandle;
}
KRV_WEAK int32_t SetValue(HKey, std::string_view, uint32_t, const void*, uint32_t)
{
    return kInvalidHandle;
}
KRV_WEAK int32_t DeleteValue(HKey, std::string_view)
{
    return kInvalidHandle;
}
KRV_WEAK int32_t DeleteKey(HKey, std::string_view)
{
    return kNotFound;
}
KRV_WEAK int32_t DeleteTree(HKey, std::string_view)
{
    return kNotFound;
}
KRV_WEAK int32_t EnumKey(HKey, uint32_t, std::string*)
{
    return kInvalidHandle;
}
KRV_WEAK int32_t EnumValue(HKey, uint32_t, std::string*, uint32_t*)
{
    return kInvalidHandle;
}
KRV_WEAK bool GetString(HKey, std::string_view, std::string*)
{
    return false;
}
KRV_WEAK int32_t SetString(HKey, std::string_view, std::string_view)
{
    return kInvalidHandle;
}
KRV_WEAK std::string StorePath()
{
    return {};
}
KRV_WEAK std::string LastStoreError()
{
    return {};
}
KRV_WEAK uint64_t StoreWriteCount()
{
    return 0;
}

} // namespace plat::reg
