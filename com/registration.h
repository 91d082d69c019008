// Self-registration of the four classes and the values a device's open writes into its entry.
//
// Under HKEY_CLASSES_ROOT, per class (all default values REG_SZ):
//   <versioned ProgID>            = description;   \CLSID = class id
//   <ProgID>                      = description;   \CurVer = versioned ProgID;   \CLSID = class id
//   CLSID\<class id>              = description;   \ProgID = versioned ProgID;
//                                   \VersionIndependentProgID = ProgID;   \NotInsertable (no value);
//                                   \InprocServer32 = the module path (no threading model)
// and in HKEY_LOCAL_MACHINE the stamps of the device entries
// "SOFTWARE\OLEforRetail\ServiceOPOS\<device class>\<name>" whose default value is the versioned
// ProgID exactly: "Service", "SORegDescription" and "Version" (emptied at unregistration).
#pragma once

#include "com/type_library.h"
#include "core/service_info.h"
#include "platform/registry.h"

#include <cstdint>
#include <string>

// Stamps (or, unregistering, empties) the device entries of one class. 0, or the registry's error of
// the first value that could not be written (the other entries are still stamped).
int32_t StampServiceEntries(SoClass soClass, bool unregister);

// Deletes `subkey` of `root` with its subkeys: a path of 256 characters or more is refused
// (kInvalidParameter); the subkeys go one after the other, then the key; a subkey that has subkeys
// of its own stops the deletion (kKeyHasChildren). kNotFound when the key does not exist.
int32_t DeleteKeyTree(plat::reg::HKey root, const std::string& subkey);

// The class keys of one class, then its stamps; a failure stops that class's remaining steps. 0, or
// the registry's error.
int32_t RegisterClassKeys(SoClass soClass);
// The three key trees of one class, then its stamps emptied. 0 (also for keys that were not there),
// or the registry's error.
int32_t UnregisterClassKeys(SoClass soClass);
