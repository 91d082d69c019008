// The import of a .reg file into the registry store (what krvreg --import does), with its removal
// lines: any input is refused with a message that names the file and line, or merged; the store then
// writes text that parses (no removal leaks into it), and each value line the import reports stands
// on a line of the input.
#include "fuzz/own_store.h"
#include "platform/registry.h"
#include "platform/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace reg = plat::reg;
    UseOwnStore("reg_import");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    reg::ImportCounts counts;
    std::string error;
    const int32_t rc = reg::ImportStoreText(text, "fuzz.reg", &counts, &error, [&](const reg::TextValue& v) {
        if (v.line < 1 || v.line > lines) {
            std::fprintf(stderr, "value on line %d of %d\n", v.line, lines);
            std::abort();
        }
    });
    if (rc == reg::kBadStore && error.rfind("fuzz.reg", 0) != 0) {
        std::fprintf(stderr, "message without the file: %s\n", error.c_str());
        std::abort();
    }
    std::string stored;
    if (reg::ExportStoreText(&stored) != reg::kOk || reg::ParseStoreText(stored, "store", nullptr, &error) != reg::kOk) {
        std::fprintf(stderr, "the store does not parse after the import: %s\n", error.c_str());
        std::abort();
    }
    for (const reg::HKey root : {reg::kLocalMachine, reg::kClassesRoot}) // the next input starts afresh
        for (const std::string& name : reg::SubKeyNames(root))
            reg::DeleteTree(root, name);
    return 0;
}
