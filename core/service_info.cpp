#include "core/service_info.h"

#include "platform/format.h"
#include "platform/inproc.h"
#include "platform/version.h"

#include <mutex>

namespace reg = plat::reg;

namespace {

constexpr char kProductDescription[] = "OPOS Service Object for POSPrinter/MICR/CashDrawer/CheckScanner, v1.14.1.21";
constexpr char kMakerName[] = "Velmora";

std::mutex g_pathLock;  // guards g_modulePath
std::string g_modulePath; // set while the library is attached

} // namespace

std::string GetModulePath()
{
    {
        std::lock_guard lock(g_pathLock);
        if (!g_modulePath.empty())
            return g_modulePath;
    }
    return plat::ModulePath(reinterpret_cast<const void*>(&GetModulePath));
}

void SetModulePath(const std::string& path)
{
    std::lock_guard lock(g_pathLock);
    g_modulePath = path;
}

std::string ServiceVersionText()
{
    return plat::Format("%d.%d.%d", plat::kFileVersion.major, plat::kFileVersion.minor, plat::kFileVersion.revision);
}

std::string ServiceDescriptionText()
{
    return std::string(kProductDescription) + " " + kMakerName;
}

int32_t SetRegValues(reg::HKey key, std::initializer_list<std::pair<const char*, std::string>> values)
{
    int32_t first = reg::kOk;
    for (const auto& [name, text] : values) {
        const int32_t rc = reg::SetString(key, name, text);
        if (rc != reg::kOk && first == reg::kOk)
            first = rc;
    }
    return first;
}

int32_t WriteServiceInfo(reg::HKey deviceKey)
{
    return SetRegValues(deviceKey, {{"Service", GetModulePath()},
                                    {"Description", ServiceDescriptionText()},
                                    {"Version", plat::kFileVersionText}});
}
