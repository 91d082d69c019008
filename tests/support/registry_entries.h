// Device entries in the test's registry store, as a technician's configuration tool writes them.
#pragma once

#include "platform/inproc.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace krvtest {

inline const std::string kServiceRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";

// A device entry of `deviceClass` made afresh with the ProgID `progId` and `values` (texts).
inline void WriteDeviceAs(const std::string& deviceClass, const std::string& name, const std::string& progId,
                          const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace reg = plat::reg;
    reg::DeleteTree(reg::kLocalMachine, kServiceRoot + deviceClass + "\\" + name);
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, kServiceRoot + deviceClass + "\\" + name, &key), reg::kOk);
    EXPECT_EQ(reg::SetString(key, "", progId), reg::kOk);
    for (const auto& [value, text] : values)
        EXPECT_EQ(reg::SetString(key, value, text), reg::kOk) << value;
    reg::CloseKey(key);
}

inline void WriteDeviceAs(const std::string& deviceClass, const std::string& name, const std::string& progId,
                          std::initializer_list<std::pair<const char*, std::string>> values)
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [value, text] : values)
        texts.emplace_back(value, text);
    WriteDeviceAs(deviceClass, name, progId, texts);
}

// The same with the versioned ProgID of the class.
inline void WriteDevice(const std::string& deviceClass, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& values)
{
    WriteDeviceAs(deviceClass, name, "KRV_OPOS." + deviceClass + " 1.8", values);
}

inline void WriteDevice(const std::string& deviceClass, const std::string& name,
                        std::initializer_list<std::pair<const char*, std::string>> values)
{
    WriteDeviceAs(deviceClass, name, "KRV_OPOS." + deviceClass + " 1.8", values);
}

// Registers the library at `path` in the test's store, once per test program.
inline void RegisterLibraryOnce(const std::string& path)
{
    static bool registered = false;
    if (registered)
        return;
    auto lib = plat::InprocLibrary::Load(path);
    ASSERT_TRUE(lib);
    ASSERT_EQ(lib->RegisterServer(), plat::S_OK);
    registered = true;
}

// A text value of a device entry; `missing` when there is none.
inline std::string ReadDeviceValue(const std::string& deviceClass, const std::string& name, const char* value,
                                   const std::string& missing = "<missing>")
{
    namespace reg = plat::reg;
    reg::HKey key = 0;
    std::string text = missing;
    if (reg::OpenKey(reg::kLocalMachine, kServiceRoot + deviceClass + "\\" + name, &key) == reg::kOk) {
        if (!reg::GetString(key, value, &text))
            text = missing;
        reg::CloseKey(key);
    }
    return text;
}

} // namespace krvtest
