// What a service writes about the library into its device entry at open, and what it reports as its
// description: the library's file, the product description with the maker's name, and the version.
// The COM server entry records the module path when the library is attached; the services read it
// here, below the COM surface.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string>

// The library's file: the value of "InprocServer32" and of "Service". Before attach (and after
// detach), the file of the module that holds this code.
std::string GetModulePath();
// Records the module path at attach; an empty path forgets it at detach.
void SetModulePath(const std::string& path);

// The text of "Version" in the stamps: the file version's first, second and fourth numbers.
std::string ServiceVersionText();
// "Description" of WriteServiceInfo: the product description followed by the maker's name.
std::string ServiceDescriptionText();

// Writes "Service" (the module path), "Description" and "Version" ("1.14.1.21") into an open device
// key. 0, or the registry's error of the first value that could not be written.
int32_t WriteServiceInfo(plat::reg::HKey deviceKey);

// Sets several text values of an open key; the first failure (the others are still written).
int32_t SetRegValues(plat::reg::HKey key, std::initializer_list<std::pair<const char*, std::string>> values);
