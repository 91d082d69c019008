// Helpers of the TIFF, BMP and MICR-in-TIFF tests: a builder of TIFF bytes, file helpers, and a
// runner for the independent command-line readers.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/isolate.h"

namespace tifftest {

struct EntrySpec {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value; // a SHORT of count 1 is stored in the first two bytes of the field
};

// Builds TIFF bytes: header, directories and data, in either byte order.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian)
    {
        bytes.assign(8, 0);
        bytes[0] = bytes[1] = bigEndian ? 'M' : 'I';
        Put16(2, 42);
    }

    void Put16(size_t at, uint32_t v)
    {
        Grow(at + 2);
        for (int i = 0; i < 2; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (m_big ? 8 * (1 - i) : 8 * i));
    }
    void Put32(size_t at, uint32_t v)
    {
        Grow(at + 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (m_big ? 8 * (3 - i) : 8 * i));
    }
    void SetFirst(uint32_t offset) { Put32(4, offset); }

    // Appends data (word aligned); answers its offset.
    uint32_t Append(const void* data, size_t n)
    {
        Align();
        uint32_t at = static_cast<uint32_t>(bytes.size());
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return at;
    }
    uint32_t Append(const std::string& s) { return Append(s.data(), s.size()); }

    // Appends a directory; answers its offset. The first directory added becomes the first one.
    uint32_t AddDirectory(const std::vector<EntrySpec>& entries, uint32_t next = 0)
    {
        Align();
        uint32_t at = static_cast<uint32_t>(bytes.size());
        Put16(at, static_cast<uint32_t>(entries.size()));
        size_t p = at + 2;
        for (const EntrySpec& e : entries) {
            Put16(p, e.tag);
            Put16(p + 2, e.type);
            Put32(p + 4, e.count);
            if (e.type == 3 && e.count == 1) {
                Put16(p + 8, e.value);
                Put16(p + 10, 0);
            } else {
                Put32(p + 8, e.value);
            }
            p += 12;
        }
        Put32(p, next);
        if (!m_hasFirst) {
            SetFirst(at);
            m_hasFirst = true;
        }
        return at;
    }
    void SetNext(uint32_t directory, uint32_t next)
    {
        uint32_t count = m_big ? (bytes[directory] << 8 | bytes[directory + 1]) : (bytes[directory] | bytes[directory + 1] << 8);
        Put32(directory + 2 + 12 * count, next);
    }

    std::vector<uint8_t> bytes;

private:
    // not inlined: g++ 12 at -O2 then sees a write past an allocation that is not there
    // (-Wstringop-overflow)
    [[gnu::noinline]] void Grow(size_t n)
    {
        if (bytes.size() < n)
            bytes.resize(n, 0);
    }
    [[gnu::noinline]] void Align()
    {
        if (bytes.size() % 2)
            bytes.push_back(0);
    }
    bool m_big;
    bool m_hasFirst = false;
};

inline std::string TempPath(const std::string& name)
{
    return krvtest::TestDir() + "/" + name;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when a program of that name is on the PATH.
inline bool HaveTool(const std::string& tool)
{
    std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct RunResult {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string output; // standard output and standard error
};

inline RunResult Run(const std::string& command)
{
    RunResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int raw = pclose(p);
    if (raw != -1 && WIFEXITED(raw))
        r.status = WEXITSTATUS(raw);
    return r;
}

} // namespace tifftest
