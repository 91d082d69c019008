// The .reg parser of the registry store: any input is refused with a message or parsed, and what it
// parses writes back as text that parses to the same store again.
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace reg = plat::reg;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string canonical, error;
    int32_t rc = reg::ParseStoreText(text, "fuzz.reg", &canonical, &error);
    if (rc == reg::kBadStore) {
        if (error.rfind("fuzz.reg, line ", 0) != 0) {
            std::fprintf(stderr, "message without file and line: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    if (rc != reg::kOk)
        std::abort();
    std::string again;
    if (reg::ParseStoreText(canonical, "canonical.reg", &again, &error) != reg::kOk) {
        std::fprintf(stderr, "written text does not parse: %s\n", error.c_str());
        std::abort();
    }
    if (again != canonical) {
        std::fprintf(stderr, "written text is not stable\n");
        std::abort();
    }
    return 0;
}
