/*
 * Gives the atomic flag its one definition, zero from program start.
 */
#include "devices/micr_reading.h"

std::atomic<int> bMICRReading{0};
