// The table of the values that the check scanner's open reads (devices/DevChk/config_names_scanner.h).
// It is made of the constants in that header, which SO_ScannerDevice.cpp reads by; a new name gets
// its constant there and its place here.
#include "devices/DevChk/config_names_scanner.h"

namespace {

constexpr ConfigName kScanner[] = {
    cfg::scanner::kCapValidationDevice,
    cfg::scanner::kCapMICRDevice,
    cfg::scanner::kCapConcurrentMICR,
    cfg::scanner::kDeviceDescription,
    cfg::scanner::kCheckScannerCapColor,
    cfg::scanner::kCheckScannerPort,
    cfg::scanner::kConnectionTimeout,
    cfg::scanner::kCheckScannerIPAddress,
    cfg::scanner::kCheckScannerIPBlockSize,
    cfg::scanner::kCheckScannerIsServer,
    cfg::scanner::kCheckScannerIsSingleChannel,
    cfg::scanner::kCheckScannerEntryPoint,
    cfg::scanner::kCheckScannerSides,
    cfg::scanner::kCheckScannerRotate,
    cfg::scanner::kCheckScannerScanTimeout,
    cfg::scanner::kCheckScannerScanEjectAction,
    cfg::scanner::kCheckScannerType,
    cfg::scanner::kSlpPaperStatusBits,
    cfg::scanner::kSlpTopStatusBits,
    cfg::scanner::kCmdOpenSlipJaws,
};

} // namespace

ConfigNames ScannerConfigNames() { return kScanner; }
