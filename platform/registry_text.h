// The registry store as text: what the registration tool imports and exports (the .reg syntax of
// platform/registry.h's store file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat::reg {

// What an import named and what it removed from the store.
struct ImportCounts {
    size_t keys = 0;          // keys the text names ([path] lines and the keys above them)
    size_t values = 0;        // values it sets
    size_t removedKeys = 0;   // keys that [-path] lines removed from the store (with what was below them)
    size_t removedValues = 0; // values that "name"=- lines removed from the store
};

// One value that an imported text sets: its key's path as the text writes it (the root first), its
// name ("" for the default value), type and data, and the line it stands on.
struct TextValue {
    std::string_view key;
    std::string_view name;
    uint32_t type;
    std::string_view data; // text without terminator; dword as its 4 bytes in memory order
    int line;
};
using TextValueSeen = std::function<void(const TextValue&)>;

// Merges store text into the store in one write, as the Windows registry editor imports a file: its
// keys are created where missing and its values set, everything else stays; [-path] removes a key
// with everything below it and "name"=- (@=- the default value) a value, where they are (a root key
// cannot be removed whole). kOk with *counts; kBadStore (the text is malformed, *error names `file`
// and the line) before anything is written; or the store's own failure (*error: the store's path and
// the reason). `seen`, when given, is called for each value line of the text before the store is
// written, in the order of the text.
int32_t ImportStoreText(std::string_view text, std::string_view file, ImportCounts* counts, std::string* error,
                        const TextValueSeen& seen = {});

// The store's whole text as it would be written (kOk), or the reason it cannot be read.
int32_t ExportStoreText(std::string* out);

} // namespace plat::reg
