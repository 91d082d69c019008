// The values of a printer's device entry that the printer's open reads, of its station subkeys
// (GenericStation, Journal, Receipt, Slip) and of their font subkeys (Normal, Compressed).
#pragma once

#include "core/config_names.h"

ConfigNames PrinterConfigNames();
ConfigNames StationConfigNames();
ConfigNames FontConfigNames();
