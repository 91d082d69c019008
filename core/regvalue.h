// Registry value objects and the lookup of a device entry's printer entry.
//
// A value object binds one value of an open configuration key (the key is borrowed: the caller opens
// and closes it). The constructor reads the value; when it is missing, cannot be read or has another
// type, the object holds the caller's default and, when asked to store defaults, writes it back. `Set`
// writes only when the value changes. Numbers are kept as decimal text ("%i"), reals as "%g" text,
// both written and read independently of the process locale.
#pragma once

#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An open key under HKEY_LOCAL_MACHINE, closed at the end of its scope. A path longer than
// `maxPath` characters is taken as a key that cannot be opened.
class CRegKey {
public:
    explicit CRegKey(size_t maxPath = SIZE_MAX) : m_maxPath(maxPath) {}
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    bool Open(std::string_view path)
    {
        Close();
        if (path.size() > m_maxPath || plat::reg::OpenKey(plat::reg::kLocalMachine, std::string(path), &m_key) != plat::reg::kOk)
            m_key = 0;
        return m_key != 0;
    }
    void Close()
    {
        if (m_key != 0)
            plat::reg::CloseKey(m_key);
        m_key = 0;
    }
    plat::reg::HKey Get() const { return m_key; }

private:
    size_t m_maxPath;
    plat::reg::HKey m_key = 0;
};

class CRegIntValue {
public:
    CRegIntValue(int32_t defaultValue, plat::reg::HKey key, std::string_view name, bool storeDefault);
    int32_t Get() const { return m_value; }
    void Set(int32_t value);

private:
    void Write(int32_t value);
    int32_t m_value;
    std::string m_name;
    plat::reg::HKey m_key;
};

class CRegDoubleValue {
public:
    CRegDoubleValue(double defaultValue, plat::reg::HKey key, std::string_view name, bool storeDefault);
    double Get() const { return m_value; }
    void Set(double value);

private:
    void Write(double value);
    double m_value;
    std::string m_name;
    plat::reg::HKey m_key;
};

class CRegStringValue {
public:
    CRegStringValue(std::string_view defaultText, plat::reg::HKey key, std::string_view name, bool storeDefault);
    const std::string& Get() const { return m_text; }
    void Set(std::string_view text);

private:
    void Write(std::string_view text);
    std::string m_text;
    std::string m_name;
    plat::reg::HKey m_key;
};

class CRegBinaryValue {
public:
    CRegBinaryValue(const void* defaultBytes, uint32_t defaultSize, plat::reg::HKey key, std::string_view name,
                    bool storeDefault);
    const std::vector<uint8_t>& Get() const { return m_bytes; }
    const uint8_t* Data() const { return m_bytes.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    void Set(const void* bytes, uint32_t size);

private:
    void Write(const void* bytes, uint32_t size);
    std::vector<uint8_t> m_bytes;
    std::string m_name;
    plat::reg::HKey m_key;
};

// The "enableComSem" REG_DWORD of a key: 0 when missing or of another type.
class CRegDwordFlag {
public:
    explicit CRegDwordFlag(plat::reg::HKey key);
    uint32_t Get() const { return m_value; }
    // Writes 0 when the value is not 0 already.
    void Reset();

private:
    uint32_t m_value = 0;
    plat::reg::HKey m_key;
};

// Finds the entry that holds the port settings of a device: the device entry itself when it is a
// printer entry (default value "KRV_OPOS.POSPrinter", any letter case), else the entry named behind
// the backslash of its "Uses" value ("class\name"). Copies that name into `buffer` when it fits with
// its terminator in *size bytes. Answers OPOS_SUCCESS, or OPOS_E_NOSERVICE (buffer untouched).
int32_t ResolveServiceOPOS(const char* deviceClass, const char* deviceName, char* buffer, const int32_t* size);

// The services' model name: the entry ResolveServiceOPOS finds (at most 255 characters), or empty.
std::string ResolvedModelName(const std::string& deviceClass, const std::string& deviceName);
