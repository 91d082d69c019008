// The values of a cash drawer's and of a MICR reader's device entry that their opens read.
#pragma once

#include "comm/config_names_port.h"

// Hands out the table built in the .cpp from the constants below plus comm's single-device name. A
// constant declared here but not added to that table is missing from the result, and nothing at
// compile time reports it.
ConfigNames DrawerConfigNames();
// Overlaps the drawer's table in five names, so a change to one of those constants reaches both
// services.
ConfigNames MicrConfigNames();

// The names, one constant each (see core/config_names.h); a name that both read is one constant, and
// singleDevice is comm's (comm/config_names_port.h).
namespace cfg::devices {
// The string is the lookup key in the device entry, so altering it orphans existing
// configurations, while renaming the constant does not.
inline constexpr ConfigName kDeviceDescription{"DeviceDescription", ConfigKind::kText};
inline constexpr ConfigName kPulseOnTime{"PulseOnTime", ConfigKind::kNumber};
inline constexpr ConfigName kPulseOffTime{"PulseOffTime", ConfigKind::kNumber};
inline constexpr ConfigName kPollInterval{"PollInterval", ConfigKind::kNumber};
inline constexpr ConfigName kStatusDelay{"StatusDelay", ConfigKind::kNumber};
inline constexpr ConfigName kDisableImmediatePoll{"DisableImmediatePoll", ConfigKind::kNumber};
inline constexpr ConfigName kCashDrawer_Open{"CashDrawer_Open", ConfigKind::kText};
inline constexpr ConfigName kBeepAtPrinter{"BeepAtPrinter", ConfigKind::kNumber};
inline constexpr ConfigName kConnectedPrinterType{"ConnectedPrinterType", ConfigKind::kNumber};
// In both tables; the MICR service's matching member starts at -5.
inline constexpr ConfigName kMinClaimTimeoutValue{"MinClaimTimeoutValue", ConfigKind::kNumber};
inline constexpr ConfigName kEmulatorTest{"EmulatorTest", ConfigKind::kNumber};
inline constexpr ConfigName kPosition{"Position", ConfigKind::kNumber};
inline constexpr ConfigName kCmdLine{"CmdLine", ConfigKind::kText};
inline constexpr ConfigName kStatusLine{"StatusLine", ConfigKind::kText};
inline constexpr ConfigName kDriverOpenName{"DriverOpenName", ConfigKind::kText};
// Shared by both tables, as is kUseUSM.
inline constexpr ConfigName kUSBAccept{"USBAccept", ConfigKind::kNumber};
inline constexpr ConfigName kUseUSM{"UseUSM", ConfigKind::kNumber};
inline constexpr ConfigName kMICRPartRemoval{"MICRPartRemoval", ConfigKind::kNumber};
inline constexpr ConfigName kMICRType{"MICRType", ConfigKind::kNumber};
inline constexpr ConfigName kAllowPartialData{"AllowPartialData", ConfigKind::kNumber};
// A bit mask: the service's member starts at 96, which is 0x60, so bits 5 and 6 are set.
inline constexpr ConfigName kSlpPaperStatusBits{"SlpPaperStatusBits", ConfigKind::kNumber};
inline constexpr ConfigName kUseKrvMICRStatusCodes{"UseKrvMICRStatusCodes", ConfigKind::kNumber};
inline constexpr ConfigName kUseNewParse1{"UseNewParse1", ConfigKind::kNumber};
// Declared as bytes, not text, matching the std::vector<uint8_t> member that holds the command.
inline constexpr ConfigName kCmdInitiateMicr{"CmdInitiateMicr", ConfigKind::kBytes};
inline constexpr ConfigName kCmdOpenSlipJaws{"CmdOpenSlipJaws", ConfigKind::kBytes};
} // namespace cfg::devices
