// The tables of the values that the core reads (core/config_names.h). A name that core/regvalue.cpp,
// core/service_info.cpp or core/trace.cpp begins to read goes here too.
#include "core/config_names.h"

namespace {

constexpr ConfigName kDeviceEntry[] = {
    {"Uses", ConfigKind::kText},
    {"Service", ConfigKind::kText}, // written by an open: the service's library,
    {"Description", ConfigKind::kText}, // its description
    {"Version", ConfigKind::kText}, // and version
};

constexpr ConfigName kTrace[] = {
    {"Level", ConfigKind::kNumber},      {"FileName", ConfigKind::kText},   {"Topics", ConfigKind::kText},
    {"DebugView", ConfigKind::kNumber},  {"FileLenMax", ConfigKind::kNumber}, {"Dynamic", ConfigKind::kNumber},
};

} // namespace

ConfigNames DeviceEntryConfigNames() { return kDeviceEntry; }

ConfigNames TraceConfigNames() { return kTrace; }
