// A registry store and a kernel-object namespace of the fuzz program's own, in its run folder
// (fuzz/run_folder.h: in memory under /dev/shm where it can, since the targets write the store at
// every input; removed on every end of the run, or by the next run).
#pragma once

#include "fuzz/run_folder.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

// `tag` names the run folder and the namespace. Made on the first call; later calls do nothing.
inline void UseOwnStore(const char* tag)
{
    static const bool done = [tag] {
        setenv("KRV_REGISTRY", (fuzzrun::Folder(tag) + "/registry.reg").c_str(), 1);
        plat::reg::ReloadStorePath();
        return true;
    }();
    (void)done;
}

// A value an input writes into a device entry.
struct ValueRecord {
    const char* name;
    uint8_t sel;   // bits 0-1 the registry type (text, text, DWORD, binary), bit 5 the other key
    uint32_t type; // from sel
    std::string bytes;
};

// The value records of an input from `pos`, at most `most` of them: [name][sel][length][bytes],
// the name an index into `names`; bit 4 of sel repeats the bytes into a long text. Calls write(record)
// for each; answers the position after the last one.
template <class Write>
size_t ReadValueRecords(const uint8_t* data, size_t size, size_t pos, std::span<const char* const> names, int most,
                        Write write)
{
    for (int n = 0; n < most && pos + 3 <= size; ++n) {
        ValueRecord r{names[data[pos] % names.size()], data[pos + 1], 0, {}};
        const size_t len = std::min<size_t>(data[pos + 2] % 48, size - pos - 3);
        pos += 3;
        r.bytes.assign(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        if (r.sel & 0x10) { // a long text: the bytes over and over
            std::string longer;
            while (!r.bytes.empty() && longer.size() < 1100)
                longer += r.bytes;
            r.bytes = longer;
        }
        const uint32_t types[] = {plat::reg::kTypeString, plat::reg::kTypeString, plat::reg::kTypeDword,
                                  plat::reg::kTypeBinary};
        r.type = types[r.sel & 3];
        if (r.type == plat::reg::kTypeDword)
            r.bytes.resize(4);
        write(r);
    }
    return pos;
}
