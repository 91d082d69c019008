// The tables of the values that the drawer's and the MICR reader's opens read
// (devices/config_names_devices.h). A name that SO_DrawerDevice.cpp or SO_MICRDevice.cpp begins to
// read goes here too.
#include "devices/config_names_devices.h"

namespace {

constexpr ConfigName kDrawer[] = {
    {"DeviceDescription", ConfigKind::kText},
    {"PulseOnTime", ConfigKind::kNumber},
    {"PulseOffTime", ConfigKind::kNumber},
    {"PollInterval", ConfigKind::kNumber},
    {"StatusDelay", ConfigKind::kNumber},
    {"DisableImmediatePoll", ConfigKind::kNumber},
    {"CashDrawer_Open", ConfigKind::kText},
    {"BeepAtPrinter", ConfigKind::kNumber},
    {"ConnectedPrinterType", ConfigKind::kNumber},
    {"MinClaimTimeoutValue", ConfigKind::kNumber},
    {"EmulatorTest", ConfigKind::kNumber},
    {"Position", ConfigKind::kNumber},
    {"CmdLine", ConfigKind::kText},
    {"StatusLine", ConfigKind::kText},
    {"DriverOpenName", ConfigKind::kText},
    {"singleDevice", ConfigKind::kNumber},
    {"USBAccept", ConfigKind::kNumber},
    {"UseUSM", ConfigKind::kNumber},
};

constexpr ConfigName kMicr[] = {
    {"DeviceDescription", ConfigKind::kText},
    {"MinClaimTimeoutValue", ConfigKind::kNumber},
    {"MICRPartRemoval", ConfigKind::kNumber},
    {"MICRType", ConfigKind::kNumber},
    {"AllowPartialData", ConfigKind::kNumber},
    {"SlpPaperStatusBits", ConfigKind::kNumber},
    {"UseKrvMICRStatusCodes", ConfigKind::kNumber},
    {"UseNewParse1", ConfigKind::kNumber},
    {"CmdInitiateMicr", ConfigKind::kBytes},
    {"CmdOpenSlipJaws", ConfigKind::kBytes},
    {"singleDevice", ConfigKind::kNumber},
    {"USBAccept", ConfigKind::kNumber},
    {"UseUSM", ConfigKind::kNumber},
};

} // namespace

ConfigNames DrawerConfigNames() { return kDrawer; }

ConfigNames MicrConfigNames() { return kMicr; }
