// The values of a device entry that comm/ reads: the port settings (SO_DeviceCommon's ConfigCom) and
// the printer's record of its scanner (comm/scanner_probe.cpp).
#pragma once

#include "core/config_names.h"

ConfigNames PortConfigNames();
