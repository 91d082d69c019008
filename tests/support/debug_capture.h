// The debugger output of this process (every trace line of level and topic let through, from any
// thread), kept while the object lives.
#pragma once

#include "platform/debug_output.h"

#include <mutex>
#include <string>
#include <string_view>

namespace krvtest {

class DebugCapture {
public:
    DebugCapture()
    {
        plat::SetDebugCapture([this](std::string_view text) {
            std::lock_guard g(m_lock);
            m_text.append(text);
        });
    }
    ~DebugCapture() { plat::SetDebugCapture({}); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text()
    {
        std::lock_guard g(m_lock);
        return m_text;
    }
    bool Has(std::string_view text)
    {
        std::lock_guard g(m_lock);
        return m_text.find(text) != std::string::npos;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

} // namespace krvtest
