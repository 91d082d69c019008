// The tables of the values that the drawer's and the MICR reader's opens read
// (devices/config_names_devices.h), made of the constants there, which SO_DrawerDevice.cpp and
// SO_MICRDevice.cpp read by. A new name gets its constant there and its place here.
#include "devices/config_names_devices.h"

namespace {

constexpr ConfigName kDrawer[] = {
    cfg::devices::kDeviceDescription,
    cfg::devices::kPulseOnTime,
    cfg::devices::kPulseOffTime,
    cfg::devices::kPollInterval,
    cfg::devices::kStatusDelay,
    cfg::devices::kDisableImmediatePoll,
    cfg::devices::kCashDrawer_Open,
    cfg::devices::kBeepAtPrinter,
    cfg::devices::kConnectedPrinterType,
    cfg::devices::kMinClaimTimeoutValue,
    cfg::devices::kEmulatorTest,
    cfg::devices::kPosition,
    cfg::devices::kCmdLine,
    cfg::devices::kStatusLine,
    cfg::devices::kDriverOpenName,
    cfg::port::kSingleDevice,
    cfg::devices::kUSBAccept,
    cfg::devices::kUseUSM,
};

constexpr ConfigName kMicr[] = {
    cfg::devices::kDeviceDescription,
    cfg::devices::kMinClaimTimeoutValue,
    cfg::devices::kMICRPartRemoval,
    cfg::devices::kMICRType,
    cfg::devices::kAllowPartialData,
    cfg::devices::kSlpPaperStatusBits,
    cfg::devices::kUseKrvMICRStatusCodes,
    cfg::devices::kUseNewParse1,
    cfg::devices::kCmdInitiateMicr,
    cfg::devices::kCmdOpenSlipJaws,
    cfg::port::kSingleDevice,
    cfg::devices::kUSBAccept,
    cfg::devices::kUseUSM,
};

} // namespace

ConfigNames DrawerConfigNames() { return kDrawer; }

ConfigNames MicrConfigNames() { return kMicr; }
