// The values of a check scanner's device entry that its open reads.
#pragma once

#include "core/config_names.h"

ConfigNames ScannerConfigNames();
