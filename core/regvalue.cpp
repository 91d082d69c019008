/*
 * Binds single registry values to objects that read once on construction and write through on
 * change, and finds the registry entry that holds a device's port settings. After construction the
 * getters and the change test in Set use the held value; the registry is not read again, so a
 * change made there by others goes unseen. The key is only borrowed and must stay open as long as
 * the object may write. The lookup opens its own key, reads the entry's default value and, unless
 * that marks a printer, follows its "Uses" text one step.
 */
#include "core/regvalue.h"

#include "core/config_names.h"
#include "core/opos.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/thread.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace reg = plat::reg;

namespace {

constexpr uint32_t kNumberTextMax = 1024; // numbers are read from at most this many bytes
constexpr uint32_t kEntryTextMax = 256;   // the entry's default value and "Uses"
constexpr const char* kServiceRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
constexpr std::string_view kPrinterProgId = "KRV_OPOS.POSPrinter";

// Reads a REG_SZ value of at most kNumberTextMax bytes; false when missing, too long or not text.
bool ReadNumberText(reg::HKey key, const std::string& name, char (&buf)[kNumberTextMax])
{
    uint32_t type = 0;
    uint32_t size = sizeof buf;
    return reg::QueryValue(key, name, &type, buf, &size) == reg::kOk && type == reg::kTypeString;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's decimal conversion: leading white space, a sign, digits up to the first other
// character; no digits give 0, values beyond 32 bits are clamped.
int32_t DecimalToInt(const char* s)
{
    while (IsCSpace(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int64_t v = 0;
    // One more than the largest int32_t, so that "-2147483648" still comes out exactly; without a
    // sign the clamp below lowers it to 2147483647. Capping at each digit keeps a long run of
    // digits from overflowing 64 bits.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = std::min<int64_t>(v * 10 + (*s - '0'), kLimit);
    v = negative ? -v : v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The C library's floating-point conversion in the "C" locale, whatever the process locale is.
double TextToDouble(const char* s)
{
    // Made once at the first call and kept for the life of the process. Null when it could not be
    // made, and then the code below does the conversion by hand.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale)
        return strtod_l(s, nullptr, cLocale);
    // from_chars accepts neither leading white space nor a plus sign, so both are stepped over
    // here and the sign is applied at the end.
    while (IsCSpace(*s))
        ++s;
    bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        ++s;
    double v = 0;
    std::from_chars(s, s + std::strlen(s), v, std::chars_format::general);
    return negative ? -v : v;
}

void WriteText(reg::HKey key, const std::string& name, std::string_view text)
{
    std::string withNul(text);
    // The size counts the terminating 0, which belongs to REG_SZ data: "12" is stored as 3 bytes.
    reg::SetValue(key, name, reg::kTypeString, withNul.c_str(), static_cast<uint32_t>(withNul.size() + 1));
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    // Folds A to Z only, so the result does not depend on the locale; other bytes must match
    // exactly.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Reads a value of `wanted` type whose size is asked first; false when missing or of another type.
bool ReadSized(reg::HKey key, const std::string& name, uint32_t wanted, std::string* out)
{
    uint32_t type = 0;
    uint32_t size = 0;
    if (reg::QueryValue(key, name, &type, nullptr, &size) != reg::kOk || type != wanted)
        return false;
    out->assign(size, '\0');
    if (reg::QueryValue(key, name, &type, out->data(), &size) != reg::kOk || type != wanted)
        return false; // changed meanwhile
    // The value may have become shorter between the two queries; the second one's size is the true
    // length.
    out->resize(size);
    return true;
}

} // namespace

// ---------------------------------------------------------------- CRegIntValue

CRegIntValue::CRegIntValue(int32_t defaultValue, reg::HKey key, std::string_view name, bool storeDefault)
    : m_value(defaultValue), m_name(name), m_key(key)
{
    char buf[kNumberTextMax];
    // Write and not Set stores the default, since Set would find it equal to the held value and do
    // nothing. The double, string and binary classes do the same.
    if (ReadNumberText(m_key, m_name, buf))
        m_value = DecimalToInt(buf);
    else if (storeDefault)
        Write(defaultValue);
}

void CRegIntValue::Set(int32_t value)
{
    if (value != m_value)
        Write(value);
}

void CRegIntValue::Write(int32_t value)
{
    // The longest number, "-2147483648", takes 11 characters. to_chars adds no terminator, so
    // r.ptr marks the end.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    WriteText(m_key, m_name, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    m_value = value;
}

// ---------------------------------------------------------------- CRegDoubleValue

CRegDoubleValue::CRegDoubleValue(double defaultValue, reg::HKey key, std::string_view name, bool storeDefault)
    : m_value(defaultValue), m_name(name), m_key(key)
{
    char buf[kNumberTextMax];
    if (ReadNumberText(m_key, m_name, buf))
        m_value = TextToDouble(buf);
    else if (storeDefault)
        Write(defaultValue);
}

void CRegDoubleValue::Set(double value)
{
    if (value != m_value)
        Write(value);
}

void CRegDoubleValue::Write(double value)
{
    char buf[64];
    // Six significant digits: 3.14159265 is stored as "3.14159", while the object goes on holding
    // the full value until it is built again.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6); // "%g"
    WriteText(m_key, m_name, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    m_value = value;
}

// ---------------------------------------------------------------- CRegStringValue

CRegStringValue::CRegStringValue(std::string_view defaultText, reg::HKey key, std::string_view name,
                                 bool storeDefault)
    : m_text(defaultText.substr(0, defaultText.find('\0'))), m_name(name), m_key(key)
{
    std::string text;
    if (ReadSized(m_key, m_name, reg::kTypeString, &text)) {
        m_text.assign(text.c_str()); // without its terminator
    } else if (storeDefault) {
        Write(m_text);
    }
}

void CRegStringValue::Set(std::string_view text)
{
    // Cut at the first 0 as the constructor does, so that the comparison is with text a later read
    // would give back.
    text = text.substr(0, text.find('\0'));
    if (text != m_text)
        Write(text);
}

void CRegStringValue::Write(std::string_view text)
{
    std::string fresh(text); // `text` may be the held text
    // From here on `text` may point at characters that have moved or been replaced, so only m_text
    // is used.
    m_text.swap(fresh);
    WriteText(m_key, m_name, m_text);
}

// ---------------------------------------------------------------- CRegBinaryValue

CRegBinaryValue::CRegBinaryValue(const void* defaultBytes, uint32_t defaultSize, reg::HKey key,
                                 std::string_view name, bool storeDefault)
    : m_name(name), m_key(key)
{
    std::string bytes;
    if (ReadSized(m_key, m_name, reg::kTypeBinary, &bytes)) {
        m_bytes.assign(bytes.begin(), bytes.end());
    } else {
        // A null or empty default leaves the bytes empty, and storing it then writes a value of
        // size 0.
        if (defaultBytes && defaultSize > 0) {
            auto p = static_cast<const uint8_t*>(defaultBytes);
            m_bytes.assign(p, p + defaultSize);
        }
        if (storeDefault)
            Write(m_bytes.data(), Size());
    }
}

void CRegBinaryValue::Set(const void* bytes, uint32_t size)
{
    if (!bytes)
        size = 0;
    // The size 0 test comes before memcmp, which must not be given the null pointer that an empty
    // vector or the caller may supply.
    if (size == m_bytes.size() && (size == 0 || std::memcmp(bytes, m_bytes.data(), size) == 0))
        return;
    Write(bytes, size);
}

void CRegBinaryValue::Write(const void* bytes, uint32_t size)
{
    auto p = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> fresh(p, p + size); // `bytes` may point into the held bytes
    m_bytes.swap(fresh);
    reg::SetValue(m_key, m_name, reg::kTypeBinary, m_bytes.data(), Size());
}

// ---------------------------------------------------------------- CRegDwordFlag

CRegDwordFlag::CRegDwordFlag(reg::HKey key) : m_key(key)
{
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    // Read into a local and copied only after the type check, so a failed query or another type
    // leaves the flag at 0.
    if (reg::QueryValue(m_key, cfg::port::kEnableComSem.name, &type, &value, &size) == reg::kOk && type == reg::kTypeDword)
        m_value = value;
}

void CRegDwordFlag::Reset()
{
    if (m_value == 0)
        return;
    uint32_t zero = 0;
    reg::SetValue(m_key, cfg::port::kEnableComSem.name, reg::kTypeDword, &zero, sizeof zero);
    m_value = 0;
}

// ---------------------------------------------------------------- ResolveServiceOPOS

namespace {

// `line` is the caller's, so the text points to the lookup step that failed and not to this
// helper.
void DebugRegError(int line, const char* call, int32_t error)
{
    plat::OutputDebugText(
        plat::Format("{%ld} %s(%d) %s Error=%d\n", static_cast<long>(plat::CurrentThreadId()), "regvalue", line,
                     call, error));
}

// Closes the key however the lookup ends.
struct KeyCloser {
    reg::HKey key = 0;
    ~KeyCloser()
    {
        if (key)
            reg::CloseKey(key);
    }
};

int32_t CopyName(std::string_view name, char* buffer, const int32_t* size)
{
    // The >= keeps a byte for the terminator: a 15-character name needs a *size of 16 or more.
    // Nothing is written before this test passes.
    if (!buffer || !size || *size <= 0 || name.size() >= static_cast<uint32_t>(*size))
        return OPOS_E_NOSERVICE; // does not fit: reported instead of leaving the buffer silently
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return OPOS_SUCCESS;
}

// Reads a text value of at most kEntryTextMax bytes. A read failure is written to the debugger.
bool ReadEntryText(reg::HKey key, const char* name, int line, std::string* out)
{
    char buf[kEntryTextMax];
    uint32_t type = 0;
    uint32_t size = sizeof buf;
    int32_t rc = reg::QueryValue(key, name, &type, buf, &size);
    if (rc != reg::kOk) {
        DebugRegError(line, "RegQueryValueEx", rc);
        return false;
    }
    if (type != reg::kTypeString)
        return false;
    out->assign(buf);
    return true;
}

} // namespace

int32_t ResolveServiceOPOS(const char* deviceClass, const char* deviceName, char* buffer, const int32_t* size)
{
    if (!deviceClass || !deviceName)
        return OPOS_E_NOSERVICE;
    std::string path = std::string(kServiceRoot) + "\\" + deviceClass + "\\" + deviceName;
    KeyCloser entry;
    int32_t rc = reg::OpenKey(reg::kLocalMachine, path, &entry.key);
    if (rc != reg::kOk) {
        DebugRegError(__LINE__, "RegOpenKeyEx", rc);
        return OPOS_E_NOSERVICE;
    }
    std::string progId;
    // The empty name asks for the key's default value, which says what kind of entry this is.
    if (!ReadEntryText(entry.key, "", __LINE__, &progId))
        return OPOS_E_NOSERVICE;
    if (SameNoCase(progId, kPrinterProgId))
        return CopyName(deviceName, buffer, size);

    std::string uses;
    if (!ReadEntryText(entry.key, cfg::entry::kUses.name, __LINE__, &uses))
        return OPOS_E_NOSERVICE;
    // Cut at the first backslash: "POSPrinter\Front" gives "Front". The entry so named is not
    // opened here, so success does not prove that it exists.
    size_t slash = uses.find('\\');
    if (slash == std::string::npos)
        return OPOS_E_NOSERVICE;
    return CopyName(std::string_view(uses).substr(slash + 1), buffer, size);
}

std::string ResolvedModelName(const std::string& deviceClass, const std::string& deviceName)
{
    char resolved[256] = {};
    const int32_t resolvedSize = sizeof resolved;
    if (ResolveServiceOPOS(deviceClass.c_str(), deviceName.c_str(), resolved, &resolvedSize) != OPOS_SUCCESS)
        return {};
    return resolved;
}
