// The values that the services of each device class read, key by key of a device entry: the tables of
// the rooms that read them (core/config_names.h), put together here, where the concrete services are
// known. krvreg checks an imported file against them.
#pragma once

#include "core/config_names.h"

#include <span>
#include <string_view>

// The keys of a device entry of `deviceClass` (POSPrinter, CashDrawer, MICR or CheckScanner, in any
// letter case) whose values a service reads: the entry itself (subkey "") first. Empty for another class.
std::span<const ConfigKey> DeviceConfigKeys(std::string_view deviceClass);
