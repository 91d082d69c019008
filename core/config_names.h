// The names of a device entry's configuration values, as the services read them: per key of the entry
// (the entry itself, its Trace subkey, a printer's station subkeys) a table of {name, kind}. Each room
// keeps the table of the values it reads beside the code that reads them; com/config_names.cpp puts
// them together per device class for krvreg, which warns about a name that no service reads and a
// number that does not parse.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class ConfigKind {
    kText,   // a text
    kNumber, // a whole number, kept as decimal text ("9600")
    kReal,   // a real number, kept as text ("0.125")
    kBytes,  // bytes (hex:)
    kDword,  // a dword (dword:)
};

struct ConfigName {
    const char* name;
    ConfigKind kind;
};

using ConfigNames = std::span<const ConfigName>;

// One key of a device entry: its path below the entry ("" the entry itself) and the tables of the
// rooms that read it.
struct ConfigKey {
    const char* subkey;
    std::span<const ConfigNames> tables;
};

// The names themselves, one constant each: the tables are made of them and the reading code names
// its values through them, so that what krvreg checks is what the services read.
namespace cfg {

// The device entry (DeviceEntryConfigNames).
namespace entry {
inline constexpr ConfigName kUses{"Uses", ConfigKind::kText};
inline constexpr ConfigName kService{"Service", ConfigKind::kText}; // written by an open: the service's library,
inline constexpr ConfigName kDescription{"Description", ConfigKind::kText}; // its description
inline constexpr ConfigName kVersion{"Version", ConfigKind::kText}; // and version
} // namespace entry

// The Trace subkey (TraceConfigNames).
namespace trace {
inline constexpr ConfigName kLevel{"Level", ConfigKind::kNumber};
inline constexpr ConfigName kFileName{"FileName", ConfigKind::kText};
inline constexpr ConfigName kTopics{"Topics", ConfigKind::kText};
inline constexpr ConfigName kDebugView{"DebugView", ConfigKind::kNumber};
inline constexpr ConfigName kFileLenMax{"FileLenMax", ConfigKind::kNumber};
inline constexpr ConfigName kDynamic{"Dynamic", ConfigKind::kNumber};
} // namespace trace

// The port lock's switch, read by the core (core/regvalue.cpp); comm's port table lists it.
namespace port {
inline constexpr ConfigName kEnableComSem{"enableComSem", ConfigKind::kDword};
} // namespace port

} // namespace cfg

// Whether two names are the same without regard to case, as the store compares them.
bool SameConfigName(std::string_view a, std::string_view b);

// The entry of `name` in `tables` (names compare without regard to case), or null.
const ConfigName* FindConfigName(std::span<const ConfigNames> tables, std::string_view name);

// The name in `tables` nearest to `name` when one is near (a few letters typed wrongly), else "".
std::string NearestConfigName(std::span<const ConfigNames> tables, std::string_view name);

// Whether `text` is what a value of `kind` must hold: for a number, decimal digits with an optional
// sign and blanks around; for a real, a decimal number with an optional fraction and exponent.
bool ConfigTextFits(ConfigKind kind, std::string_view text);

// The values of every device entry that the core reads or writes: "Uses" (the entry that holds the
// port settings, core/regvalue.cpp) and what an open writes about the service (core/service_info.cpp).
ConfigNames DeviceEntryConfigNames();

// The values of a device entry's Trace subkey (core/trace.cpp).
ConfigNames TraceConfigNames();
