// The registry store as text: what the registration tool imports and exports (the .reg syntax of
// platform/registry.h's store file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::reg {

// Merges store text into the store in one write, as the Windows registry editor imports a file: its
// keys are created where missing and its values set, everything else stays. kOk with the numbers of
// keys and values the text holds; kBadStore (the text is malformed, *error names `file` and the line)
// before anything is written; or the store's own failure (*error: the store's path and the reason).
int32_t ImportStoreText(std::string_view text, std::string_view file, size_t* keys, size_t* values,
                        std::string* error);

// The store's whole text as it would be written (kOk), or the reason it cannot be read.
int32_t ExportStoreText(std::string* out);

} // namespace plat::reg
