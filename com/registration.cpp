#include "com/registration.h"

#include "com/com_server.h"
#include "core/trace.h"
#include "platform/format.h"
#include "platform/version.h"

namespace reg = plat::reg;

namespace {

constexpr char kServiceOposKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
constexpr size_t kMaxKeyPath = 256;
// The stamps of a device entry keep the first characters of their texts.
constexpr size_t kStampServiceMax = 100;
constexpr size_t kStampDescriptionMax = 130;

// Creates `path` under `root` and sets its default value (none when `value` is null).
int32_t WriteKey(reg::HKey root, const std::string& path, const char* value)
{
    reg::HKey key = 0;
    int32_t rc = reg::CreateKey(root, path, &key);
    if (rc != reg::kOk)
        return rc;
    if (value)
        rc = reg::SetString(key, "", value);
    reg::CloseKey(key);
    return rc;
}

} // namespace

int32_t StampServiceEntries(SoClass soClass, bool unregister)
{
    const SoClassInfo& info = kSoClasses[soClass];
    reg::HKey classKey = 0;
    if (reg::OpenKey(reg::kLocalMachine, std::string(kServiceOposKey) + "\\" + info.deviceClass, &classKey) !=
        reg::kOk)
        return reg::kOk; // no device of this class is configured
    const std::string service = unregister ? std::string() : GetModulePath().substr(0, kStampServiceMax);
    const std::string description =
        unregister ? std::string() : std::string(info.description).substr(0, kStampDescriptionMax);
    const std::string version = unregister ? std::string() : ServiceVersionText();
    int32_t first = reg::kOk;
    std::string name;
    for (uint32_t i = 0; reg::EnumKey(classKey, i, &name) == reg::kOk; ++i) {
        reg::HKey device = 0;
        if (reg::OpenKey(classKey, name, &device) != reg::kOk)
            continue;
        std::string progId;
        if (reg::GetString(device, "", &progId) && progId == info.versionedProgId) {
            const int32_t rc =
                SetRegValues(device, {{"Service", service}, {"SORegDescription", description}, {"Version", version}});
            if (rc != reg::kOk && first == reg::kOk)
                first = rc;
        }
        reg::CloseKey(device);
    }
    reg::CloseKey(classKey);
    return first;
}

int32_t DeleteKeyTree(reg::HKey root, const std::string& subkey)
{
    if (subkey.size() >= kMaxKeyPath)
        return reg::kInvalidParameter;
    reg::HKey key = 0;
    int32_t rc = reg::OpenKey(root, subkey, &key);
    if (rc != reg::kOk)
        return rc;
    std::string child;
    while (rc == reg::kOk && reg::EnumKey(key, 0, &child) == reg::kOk)
        rc = reg::DeleteKey(key, child);
    reg::CloseKey(key);
    if (rc != reg::kOk)
        return rc;
    return reg::DeleteKey(root, subkey);
}

int32_t RegisterClassKeys(SoClass soClass)
{
    const SoClassInfo& info = kSoClasses[soClass];
    const std::string clsid = plat::FormatGuid(info.clsid);
    const std::string clsidKey = "CLSID\\" + clsid;
    const std::string modulePath = GetModulePath();
    const std::string versioned = info.versionedProgId;
    const std::string progId = info.progId;
    const std::pair<std::string, const char*> keys[] = {
        {versioned, info.description},
        {versioned + "\\CLSID", clsid.c_str()},
        {progId, info.description},
        {progId + "\\CurVer", info.versionedProgId},
        {progId + "\\CLSID", clsid.c_str()},
        {clsidKey, info.description},
        {clsidKey + "\\ProgID", info.versionedProgId},
        {clsidKey + "\\VersionIndependentProgID", info.progId},
        {clsidKey + "\\NotInsertable", nullptr},
        {clsidKey + "\\InprocServer32", modulePath.c_str()},
    };
    for (const auto& [path, value] : keys) {
        if (const int32_t rc = WriteKey(reg::kClassesRoot, path, value))
            return rc;
    }
    return StampServiceEntries(soClass, false);
}

int32_t UnregisterClassKeys(SoClass soClass)
{
    const SoClassInfo& info = kSoClasses[soClass];
    int32_t first = reg::kOk;
    for (const std::string& key :
         {std::string(info.progId), std::string(info.versionedProgId), "CLSID\\" + plat::FormatGuid(info.clsid)}) {
        const int32_t rc = DeleteKeyTree(reg::kClassesRoot, key);
        if (rc != reg::kOk && rc != reg::kNotFound && first == reg::kOk)
            first = rc;
    }
    const int32_t rc = StampServiceEntries(soClass, true);
    return first != reg::kOk ? first : rc;
}

plat::HRESULT DllRegisterServer()
{
    plat::HRESULT hr = plat::S_OK;
    for (int i = 0; i < kSoClassCount; ++i) {
        if (const int32_t rc = RegisterClassKeys(static_cast<SoClass>(i))) {
            Trace(GetProcessTrace().get(), T_Frame_e, 1, " FRAME_E        [%9ld] : DllRegisterServer: %s not registered, error %ld\n",
                  __LINE__, kSoClasses[i].progId, rc);
            hr = plat::SELFREG_E_CLASS;
        }
    }
    return hr;
}

plat::HRESULT DllUnregisterServer()
{
    plat::HRESULT hr = plat::S_OK;
    for (int i = 0; i < kSoClassCount; ++i) {
        if (const int32_t rc = UnregisterClassKeys(static_cast<SoClass>(i))) {
            Trace(GetProcessTrace().get(), T_Frame_e, 1,
                  " FRAME_E        [%9ld] : DllUnregisterServer: %s not unregistered, error %ld\n", __LINE__,
                  kSoClasses[i].progId, rc);
            hr = plat::SELFREG_E_CLASS;
        }
    }
    return hr;
}
