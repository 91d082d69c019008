// CMICRDataEvents: the MICR service's input queue (devices/input_events.h). Lines read, or
// delivered by a check scanner, wait in it as records; the application's thread, the read thread and
// the check scanner's image thread all call in.
#pragma once

#include "devices/input_events.h"
#include "devices/micr_data.h"

using CMICRDataEvents = CInputEvents<CMICRData>;
