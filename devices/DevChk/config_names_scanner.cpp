// The table of the values that the check scanner's open reads (devices/DevChk/config_names_scanner.h).
// A name that SO_ScannerDevice.cpp begins to read goes here too.
#include "devices/DevChk/config_names_scanner.h"

namespace {

constexpr ConfigName kScanner[] = {
    {"CapValidationDevice", ConfigKind::kNumber},
    {"CapMICRDevice", ConfigKind::kNumber},
    {"CapConcurrentMICR", ConfigKind::kNumber},
    {"DeviceDescription", ConfigKind::kText},
    {"CheckScannerCapColor", ConfigKind::kNumber},
    {"CheckScannerPort", ConfigKind::kNumber},
    {"ConnectionTimeout", ConfigKind::kNumber},
    {"CheckScannerIPAddress", ConfigKind::kText},
    {"CheckScannerIPBlockSize", ConfigKind::kNumber},
    {"CheckScannerIsServer", ConfigKind::kNumber},
    {"CheckScannerIsSingleChannel", ConfigKind::kNumber},
    {"CheckScannerEntryPoint", ConfigKind::kNumber},
    {"CheckScannerSides", ConfigKind::kNumber},
    {"CheckScannerRotate", ConfigKind::kNumber},
    {"CheckScannerScanTimeout", ConfigKind::kNumber},
    {"CheckScannerScanEjectAction", ConfigKind::kNumber},
    {"CheckScannerType", ConfigKind::kNumber},
    {"SlpPaperStatusBits", ConfigKind::kNumber},
    {"SlpTopStatusBits", ConfigKind::kNumber},
    {"CmdOpenSlipJaws", ConfigKind::kBytes},
};

} // namespace

ConfigNames ScannerConfigNames() { return kScanner; }
