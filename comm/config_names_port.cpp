// A name that comm/SO_DeviceCommon_config.cpp or comm/scanner_probe.cpp begins to read goes here too.
#include "comm/config_names_port.h"

namespace {

constexpr ConfigName kPort[] = {
    {"Protocol", ConfigKind::kText},
    {"Address", ConfigKind::kText},
    {"Port", ConfigKind::kText},
    {"Baudrate", ConfigKind::kNumber},
    {"Parity", ConfigKind::kText},
    {"UsbType", ConfigKind::kNumber},
    {"ErrorDelay", ConfigKind::kNumber},
    {"CapPowerReporting", ConfigKind::kNumber},
    {"flowOffTimeout", ConfigKind::kNumber},
    {"flowBlocksize", ConfigKind::kNumber},
    {"CommReadTotalTimeoutConstant", ConfigKind::kNumber},
    {"CommWriteTotalTimeoutConstant", ConfigKind::kNumber},
    {"enableComSem", ConfigKind::kDword},
    {"singleDevice", ConfigKind::kNumber},
    {"CommChannel", ConfigKind::kNumber},
    {"CheckedForScanner", ConfigKind::kNumber},
    {"HasScanner", ConfigKind::kNumber},
};

} // namespace

ConfigNames PortConfigNames() { return kPort; }
