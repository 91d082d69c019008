// The values of a check scanner's device entry that its open reads.
#pragma once

#include "core/config_names.h"

// Pairs each value name with the kind of data it holds, so that code reading by constant and code
// walking the whole list share one spelling and one kind. ScannerConfigNames returns a table of
// these same twenty constants. The two are joined by hand: a constant that is declared below but
// not placed in the table still compiles, and is then absent from the list.
ConfigNames ScannerConfigNames();

// The names, one constant each (see core/config_names.h).
namespace cfg::scanner {
inline constexpr ConfigName kCapValidationDevice{"CapValidationDevice", ConfigKind::kNumber};
inline constexpr ConfigName kCapMICRDevice{"CapMICRDevice", ConfigKind::kNumber};
inline constexpr ConfigName kCapConcurrentMICR{"CapConcurrentMICR", ConfigKind::kNumber};
// One of the two text entries, with CheckScannerIPAddress.
inline constexpr ConfigName kDeviceDescription{"DeviceDescription", ConfigKind::kText};
inline constexpr ConfigName kCheckScannerCapColor{"CheckScannerCapColor", ConfigKind::kNumber};
// The port is a number here, whereas the cash drawer's own Port value is a text such as COM1.
inline constexpr ConfigName kCheckScannerPort{"CheckScannerPort", ConfigKind::kNumber};
inline constexpr ConfigName kConnectionTimeout{"ConnectionTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerIPAddress{"CheckScannerIPAddress", ConfigKind::kText};
inline constexpr ConfigName kCheckScannerIPBlockSize{"CheckScannerIPBlockSize", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerIsServer{"CheckScannerIsServer", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerIsSingleChannel{"CheckScannerIsSingleChannel", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerEntryPoint{"CheckScannerEntryPoint", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerSides{"CheckScannerSides", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerRotate{"CheckScannerRotate", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerScanTimeout{"CheckScannerScanTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerScanEjectAction{"CheckScannerScanEjectAction", ConfigKind::kNumber};
inline constexpr ConfigName kCheckScannerType{"CheckScannerType", ConfigKind::kNumber};
inline constexpr ConfigName kSlpPaperStatusBits{"SlpPaperStatusBits", ConfigKind::kNumber};
inline constexpr ConfigName kSlpTopStatusBits{"SlpTopStatusBits", ConfigKind::kNumber};
// The one entry of kind kBytes, so code that goes by the kind needs a branch for it besides number
// and text.
inline constexpr ConfigName kCmdOpenSlipJaws{"CmdOpenSlipJaws", ConfigKind::kBytes};
} // namespace cfg::scanner
