/*
 * Supplies the library's path, version and description and writes them into a device's registry
 * entry. The path is the one given to SetModulePath, or else the platform's answer for this
 * module, and both reading and replacing the kept path take the same lock.
 */
#include "core/service_info.h"

#include "core/config_names.h"
#include "platform/format.h"
#include "platform/inproc.h"
#include "platform/version.h"

#include <mutex>
#include <utility>

namespace reg = plat::reg;

namespace {

constexpr char kProductDescription[] = "OPOS Service Object for POSPrinter/MICR/CashDrawer/CheckScanner, v1.14.1.21";
constexpr char kMakerName[] = "Velmora";

// Set while the library is attached. A plain pointer: the entry routine may run before the library's
// own constructors and after its destructors, so nothing here may need either.
std::mutex g_pathLock;                // guards g_modulePath
std::string* g_modulePath = nullptr; // owned

} // namespace

std::string GetModulePath()
{
    {
        std::lock_guard lock(g_pathLock);
        if (g_modulePath)
            return *g_modulePath;
    }
    // Reached with the lock already released; the function's own address tells the platform which
    // module is meant.
    return plat::ModulePath(reinterpret_cast<const void*>(&GetModulePath));
}

void SetModulePath(const std::string& path)
{
    // The copy is made before the lock is taken, and an empty path drops the kept one.
    std::string* kept = path.empty() ? nullptr : new std::string(path);
    std::lock_guard lock(g_pathLock);
    delete std::exchange(g_modulePath, kept);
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
    // A failure does not stop the loop: if the second and fourth writes fail, the others are still
    // made and the second's code is returned.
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
    return SetRegValues(deviceKey, {{cfg::entry::kService.name, GetModulePath()},
                                    {cfg::entry::kDescription.name, ServiceDescriptionText()},
                                    {cfg::entry::kVersion.name, plat::kFileVersionText}});
}
