// The tables of the values that the core reads, made of the names' constants in core/config_names.h,
// which core/regvalue.cpp, core/service_info.cpp and core/trace.cpp read by. A new name gets its
// constant there and its place here.
#include "core/config_names.h"

namespace {

constexpr ConfigName kDeviceEntry[] = {
    cfg::entry::kUses,
    cfg::entry::kService, // written by an open: the service's library,
    cfg::entry::kDescription, // its description
    cfg::entry::kVersion, // and version
};

constexpr ConfigName kTrace[] = {
    cfg::trace::kLevel,     cfg::trace::kFileName,   cfg::trace::kTopics,
    cfg::trace::kDebugView, cfg::trace::kFileLenMax, cfg::trace::kDynamic,
};

} // namespace

ConfigNames DeviceEntryConfigNames() { return kDeviceEntry; }

ConfigNames TraceConfigNames() { return kTrace; }
