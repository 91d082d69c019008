// The values of a cash drawer's and of a MICR reader's device entry that their opens read.
#pragma once

#include "core/config_names.h"

ConfigNames DrawerConfigNames();
ConfigNames MicrConfigNames();
