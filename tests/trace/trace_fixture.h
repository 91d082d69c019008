// A trace configured from values, in a folder of its own, with the debugger output captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace.h"
#include "platform/debug_output.h"
#include "tests/support/isolate.h"

namespace krvtest {

inline std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline size_t Count(const std::string& hay, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Wildcard match of the whole text: '*' any run of characters, '#' one decimal digit, '%' one hex
// digit; every other character stands for itself.
inline bool Like(std::string_view s, std::string_view p)
{
    size_t si = 0, pi = 0, starP = std::string_view::npos, starS = 0;
    auto one = [](char pc, char sc) {
        if (pc == '#')
            return sc >= '0' && sc <= '9';
        if (pc == '%')
            return (sc >= '0' && sc <= '9') || (sc >= 'a' && sc <= 'f') || (sc >= 'A' && sc <= 'F');
        return pc == sc;
    };
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starS = si;
        } else if (pi < p.size() && one(p[pi], s[si])) {
            ++pi;
            ++si;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// The lines of a trace file (split at CR LF; a last line without its end is kept as it is).
inline std::vector<std::string> FileLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

class TraceFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_dir = std::filesystem::path(TestDir()) / name;
        std::filesystem::create_directories(m_dir / "c");
        setenv("KRV_DRIVES", m_dir.c_str(), 1); // "C:\x" is m_dir/c/x
        plat::SetDebugCapture([this](std::string_view text) {
            std::lock_guard<std::mutex> g(m_debugLock);
            m_debug.emplace_back(text);
        });
    }

    void TearDown() override { plat::SetDebugCapture({}); }

    // The values of a trace key: Level, FileName, DebugView and, when given, FileLenMax.
    static TraceConfigValues Values(const std::string& level, const std::string& fileName,
                                    const std::string& debugView, const std::string& fileLenMax = "")
    {
        TraceConfigValues v;
        v.level = level;
        v.fileName = fileName;
        v.debugView = debugView;
        if (!fileLenMax.empty())
            v.fileLenMax = fileLenMax;
        return v;
    }

    std::filesystem::path Drive(const std::string& rel) const { return m_dir / "c" / rel; }

    std::vector<std::string> Debug()
    {
        std::lock_guard<std::mutex> g(m_debugLock);
        return m_debug;
    }

    std::string DebugText()
    {
        std::string all;
        for (const auto& s : Debug())
            all += s;
        return all;
    }

    void ClearDebug()
    {
        std::lock_guard<std::mutex> g(m_debugLock);
        m_debug.clear();
    }

    std::filesystem::path m_dir;
    std::mutex m_debugLock;
    std::vector<std::string> m_debug;
};

} // namespace krvtest
