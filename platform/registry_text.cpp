// The registry store as text (platform/registry_text.h, registry_parts.h): the .reg syntax written
// and read, and the calls that import a text into the store, export the store's text and check a
// text (ParseStoreText, platform/registry.h).
#include "platform/registry_text.h"
#include "platform/format.h"
#include "platform/registry_parts.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::reg {

namespace detail {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRootNames[2] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
constexpr size_t kHexBytesPerLine = 24;

// ---------------------------------------------------------------- writing the text

const char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

void AppendHexList(std::string& out, std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
        if (i + 1 < bytes.size()) {
            out += ',';
            if ((i + 1) % kHexBytesPerLine == 0)
                out += "\\\n  ";
        }
    }
}

void AppendValue(std::string& out, const Value& v)
{
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    switch (v.type) {
    case kTypeString:
        if (v.data.find_first_of("\r\n") == std::string::npos) {
            AppendQuoted(out, v.data);
        } else { // line breaks cannot stand inside a quoted line
            out += "hex(1):";
            AppendHexList(out, v.data);
        }
        break;
    case kTypeDword: {
        uint32_t d = 0;
        std::memcpy(&d, v.data.data(), sizeof d);
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHexDigits[(d >> shift) & 15];
        break;
    }
    case kTypeBinary:
        out += "hex:";
        AppendHexList(out, v.data);
        break;
    default:
        out += "hex(0):";
        AppendHexList(out, v.data);
        break;
    }
    out += '\n';
}

void AppendKey(std::string& out, std::string& path, const Key& k, bool root)
{
    if (!root || !k.values.empty()) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const auto& v : k.values)
            AppendValue(out, v);
    }
    for (const auto& sub : k.subkeys) {
        size_t len = path.size();
        path += '\\';
        path += sub->name;
        AppendKey(out, path, *sub, false);
        path.resize(len);
    }
}

} // namespace

std::string Serialize(const Tree& t)
{
    std::string out(kHeader);
    out += '\n';
    for (int r = 0; r < 2; ++r) {
        std::string path(kRootNames[r]);
        AppendKey(out, path, t.roots[r], true);
    }
    return out;
}

namespace {

// ---------------------------------------------------------------- reading the text

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// 1 to 8 hex digits, nothing else.
bool ParseHex32(std::string_view s, uint32_t* out)
{
    if (s.empty() || s.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

class Parser {
public:
    // `removals`: the text may remove keys ([-path]) and values ("name"=-), as an imported file
    // may; the store's own file and a checked text may not.
    // `seen` is told of each value line.
    Parser(std::string_view text, std::string_view file, bool removals = false, TextValueSeen seen = {})
        : m_text(text), m_file(file), m_removals(removals), m_seen(std::move(seen))
    {
    }

    bool Run(Tree* tree)
    {
        std::string_view line;
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_text.remove_prefix(3);
        bool header = false;
        Key* current = nullptr;
        bool removed = false; // the last section removed its key
        while (NextLine(&line)) {
            line = TrimBlanks(line);
            if (line.empty() || line.front() == ';')
                continue;
            if (!header) {
                if (line != kHeader)
                    return Fail("the file does not start with \"" + std::string(kHeader) + "\"");
                header = true;
                continue;
            }
            if (line.front() == '[' && m_removals && line.substr(0, 2) == "[-") {
                if (!Removal(line, tree))
                    return false;
                current = nullptr;
                removed = true;
            } else if (line.front() == '[') {
                current = Section(line, tree);
                if (!current)
                    return false;
                removed = false;
            } else if (line.front() == '"' || line.front() == '@') {
                if (!current)
                    return Fail(removed ? "a value stands under a [-key] line, which removes its key"
                                        : "a value stands before the first [key] line");
                if (!ValueLine(line, current))
                    return false;
            } else {
                return Fail("expected a [key] line or a value");
            }
        }
        if (!header)
            return Fail("the file does not start with \"" + std::string(kHeader) + "\"");
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool NextLine(std::string_view* line)
    {
        if (m_pos >= m_text.size())
            return false;
        size_t end = m_text.find('\n', m_pos);
        if (end == m_text.npos)
            end = m_text.size();
        *line = m_text.substr(m_pos, end - m_pos);
        if (!line->empty() && line->back() == '\r')
            line->remove_suffix(1);
        m_pos = end + 1;
        ++m_line;
        return true;
    }

    bool Fail(const std::string& what)
    {
        m_error =
            Printable(std::string(m_file) + ", line " + std::to_string(std::max(m_line, 1)) + ": " + what);
        return false;
    }

    Key* Section(std::string_view line, Tree* tree)
    {
        if (line.back() != ']') {
            Fail("a [key] line must end with ']'");
            return nullptr;
        }
        std::string_view path = line.substr(1, line.size() - 2);
        m_sectionPath = path;
        size_t pos = 0; // the separator before the next part
        const int r = Root(path, &pos);
        if (r < 0)
            return nullptr;
        Key* k = &tree->roots[r];

        // Sections usually repeat the path of the one before: go on from the deepest key they share.
        size_t shared = 0;
        if (r == m_prevRoot) {
            size_t n = std::min(path.size(), m_prevPath.size());
            while (shared < n && Fold(path[shared]) == Fold(m_prevPath[shared]))
                ++shared;
        }
        while (!m_chain.empty() && !(m_chain.back().end <= shared &&
                                     (m_chain.back().end == path.size() || path[m_chain.back().end] == '\\')))
            m_chain.pop_back();
        if (r != m_prevRoot)
            m_chain.clear();
        if (!m_chain.empty()) {
            k = m_chain.back().key;
            pos = m_chain.back().end == path.size() ? path.npos : m_chain.back().end;
        }
        m_prevRoot = r;
        m_prevPath = path;

        while (pos != path.npos) {
            size_t next = path.find('\\', pos + 1);
            if (m_chain.size() >= kMaxDepth) {
                Fail("keys nested too deep");
                return nullptr;
            }
            bool fresh = false;
            k = SubKeyOfPath(k, path, pos, next, &fresh);
            if (!k)
                return nullptr;
            k->onlyOnTheWay = false;
            m_chain.push_back({next == path.npos ? path.size() : next, k});
            pos = next;
        }
        return k;
    }

    // The root that `path` begins with (0 or 1; -1 and said when it is none), and in *pos the
    // separator after it (npos when the path is the root alone).
    int Root(std::string_view path, size_t* pos)
    {
        *pos = path.find('\\');
        const std::string_view root = path.substr(0, *pos);
        const int r = SameName(root, kRootNames[0]) ? 0 : SameName(root, kRootNames[1]) ? 1 : -1;
        if (r < 0)
            Fail("unknown root key \"" + std::string(root.substr(0, 64)) + "\"");
        return r;
    }

    // The subkey of `k` named by the part of `path` between the separators at `pos` and `next`, made
    // when missing (*fresh); null, and said, when the name is not allowed or the paths grow too long.
    Key* SubKeyOfPath(Key* k, std::string_view path, size_t pos, size_t next, bool* fresh)
    {
        const std::string_view part = path.substr(pos + 1, next == path.npos ? path.npos : next - pos - 1);
        if (!ValidKeyName(part)) {
            Fail(part.empty() ? "empty key name" : "invalid key name");
            return nullptr;
        }
        k = SubKey(k, part, fresh);
        // Every key is written with its whole path: deep keys must not make the store grow far
        // beyond the file they came from.
        if (*fresh && (m_pathBytes += (next == path.npos ? path.size() : next) + 4) > kMaxStoreBytes) {
            Fail("the key paths add up to more than " + std::to_string(kMaxStoreBytes) + " bytes");
            return nullptr;
        }
        return k;
    }

    // [-path]: the key and everything below it are removed, in the store and of what the text named
    // before; a key that the text names after this is made afresh. A root cannot be removed whole.
    bool Removal(std::string_view line, Tree* tree)
    {
        if (line.back() != ']')
            return Fail("a [-key] line must end with ']'");
        const std::string_view path = line.substr(2, line.size() - 3);
        size_t pos = 0;
        const int r = Root(path, &pos);
        if (r < 0)
            return false;
        Key* k = &tree->roots[r];
        size_t depth = 0;
        while (pos != path.npos) {
            const size_t next = path.find('\\', pos + 1);
            if (++depth > kMaxDepth)
                return Fail("keys nested too deep");
            bool fresh = false;
            k = SubKeyOfPath(k, path, pos, next, &fresh);
            if (!k)
                return false;
            if (fresh)
                k->onlyOnTheWay = true;
            pos = next;
        }
        if (depth == 0)
            return Fail("[-" + std::string(kRootNames[r]) + "] would remove a whole root key: name a key below it");
        Forget(k);
        k->subkeys.clear();
        k->values.clear();
        k->removeFirst = true;
        k->onlyOnTheWay = true;
        m_prevRoot = -1; // the keys the previous section reached may be gone
        m_chain.clear();
        return true;
    }

    // Drops the index entries of the keys below `k` and of the values of `k` and of those keys.
    void Forget(const Key* k)
    {
        for (const Value& v : k->values)
            m_values.erase(IndexName(k, v.name));
        for (const auto& sub : k->subkeys) {
            Forget(sub.get());
            m_keys.erase(IndexName(k, sub->name));
        }
    }

    // Keys and values are found through an index while parsing, so that a file with very many names
    // in one key still parses in linear time.
    static std::string IndexName(const Key* owner, std::string_view name)
    {
        std::string s(reinterpret_cast<const char*>(&owner), sizeof owner);
        for (char c : name)
            s += Fold(c);
        return s;
    }

    Key* SubKey(Key* k, std::string_view name, bool* fresh)
    {
        auto [it, made] = m_keys.try_emplace(IndexName(k, name), nullptr);
        if (made)
            it->second = k->AddSub(name);
        *fresh = made;
        return it->second;
    }

    void PutValue(Key* k, std::string_view name, uint32_t type, std::string data)
    {
        if (m_seen && type != kTypeRemoved)
            m_seen(TextValue{m_sectionPath, name, type, data, m_valueLine});
        auto [it, fresh] = m_values.try_emplace(IndexName(k, name), k->values.size());
        if (fresh) {
            k->values.emplace_back();
            k->values.back().name = name;
        }
        Value& v = k->values[it->second];
        v.type = type;
        v.data = std::move(data);
    }

    // A quoted text at the start of `s`, with \\ and \" escapes; `s` is left behind the closing quote.
    bool Quoted(std::string_view* s, std::string* out)
    {
        size_t i = 1;
        while (i < s->size()) {
            char c = (*s)[i];
            if (c == '"') {
                s->remove_prefix(i + 1);
                return true;
            }
            if (c == '\\') {
                char n = i + 1 < s->size() ? (*s)[i + 1] : '\0';
                if (n != '\\' && n != '"')
                    return Fail("unknown escape in quoted text (only \\\\ and \\\" are known)");
                c = n;
                ++i;
            }
            *out += c;
            ++i;
        }
        return Fail("quoted text without its closing quote");
    }

    bool ValueLine(std::string_view line, Key* key)
    {
        m_valueLine = m_line; // a byte list may go on over the next lines
        std::string name;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (!Quoted(&line, &name)) {
            return false;
        } else if (!ValidValueName(name)) {
            return Fail("invalid value name");
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() != '=')
            return Fail("expected '=' after the value name");
        line = TrimBlanks(line.substr(1));

        if (line == "-" && m_removals) { // the value is removed
            PutValue(key, name, kTypeRemoved, std::string());
            return true;
        }
        if (!line.empty() && line.front() == '"') {
            std::string text;
            if (!Quoted(&line, &text))
                return false;
            if (!TrimBlanks(line).empty())
                return Fail("unexpected text after the closing quote");
            if (text.find('\0') != text.npos)
                return Fail("text value holds a NUL byte");
            PutValue(key, name, kTypeString, std::move(text));
            return true;
        }
        if (StartsWithNoCase(line, "dword:")) {
            uint32_t d = 0;
            if (!ParseHex32(line.substr(6), &d))
                return Fail("dword: needs 1 to 8 hex digits");
            PutValue(key, name, kTypeDword, std::string(reinterpret_cast<const char*>(&d), sizeof d));
            return true;
        }
        uint32_t type = kTypeBinary;
        if (StartsWithNoCase(line, "hex:")) {
            line.remove_prefix(4);
        } else if (StartsWithNoCase(line, "hex(")) {
            size_t close = line.find(')');
            if (close == line.npos || !ParseHex32(line.substr(4, close - 4), &type) ||
                line.substr(close + 1, 1) != ":")
                return Fail("expected hex(type): before the bytes");
            if (!KnownType(type))
                return Fail("unsupported value type hex(" + std::string(line.substr(4, close - 4)) + ")");
            line.remove_prefix(close + 2);
        } else {
            return Fail("expected \"text\", dword:, hex: or hex(type): after '='");
        }
        std::string bytes;
        if (!HexList(line, &bytes))
            return false;
        if (type == kTypeDword && bytes.size() != 4)
            return Fail("hex(4): needs exactly 4 bytes");
        if (type == kTypeString && bytes.find('\0') != bytes.npos)
            return Fail("text value holds a NUL byte");
        PutValue(key, name, type, std::move(bytes));
        return true;
    }

    // Comma-separated hex bytes; a line ending in '\' continues on the next line.
    bool HexList(std::string_view part, std::string* out)
    {
        for (;;) {
            part = TrimBlanks(part);
            bool more = !part.empty() && part.back() == '\\';
            if (more)
                part.remove_suffix(1);
            while (!part.empty()) { // a comma at the end of a line is allowed
                size_t comma = part.find(',');
                std::string_view byte = TrimBlanks(part.substr(0, comma));
                uint32_t v = 0;
                if (byte.size() > 2 || !ParseHex32(byte, &v))
                    return Fail("expected a hex byte in the list");
                *out += static_cast<char>(v);
                if (comma == part.npos)
                    break;
                part = TrimBlanks(part.substr(comma + 1));
            }
            if (!more)
                return true;
            if (!NextLine(&part))
                return Fail("the byte list continues past the end of the file");
        }
    }

    std::string_view m_text;
    std::string_view m_file;
    bool m_removals;
    TextValueSeen m_seen;
    std::string_view m_sectionPath; // the path of the last [key] line
    size_t m_pos = 0;
    int m_line = 0;
    int m_valueLine = 0;
    std::string m_error;
    size_t m_pathBytes = 0;
    // The previous section: its root, its path and the key reached after each of its parts (with
    // the offset in the path where that part ends).
    struct Step {
        size_t end;
        Key* key;
    };
    int m_prevRoot = -1;
    std::string_view m_prevPath;
    std::vector<Step> m_chain;
    std::unordered_map<std::string, Key*> m_keys;
    std::unordered_map<std::string, size_t> m_values;
};

} // namespace

bool ParseText(std::string_view text, std::string_view file, Tree* tree, std::string* error)
{
    Parser p(text, file);
    if (p.Run(tree))
        return true;
    if (error)
        *error = p.Error();
    return false;
}

} // namespace detail

using namespace detail;

namespace {

// Merges `from` (an imported text's tree) into `into`: removes what it removes, makes and sets what
// it names; counts the keys and values it names and those it removed from the store.
void MergeKey(Key& into, const Key& from, ImportCounts* counts)
{
    for (const auto& v : from.values) {
        if (v.type == kTypeRemoved) {
            counts->removedValues += into.RemoveValue(v.name) ? 1 : 0;
            continue;
        }
        into.Put(v.name, v.type, v.data);
        ++counts->values;
    }
    for (const auto& sub : from.subkeys) {
        if (sub->removeFirst)
            counts->removedKeys += into.RemoveSub(sub->name) ? 1 : 0;
        Key* target = into.FindSub(sub->name);
        if (!target && sub->onlyOnTheWay) // only removals below it, and nothing there to remove
            continue;
        if (!target)
            target = into.AddSub(sub->name);
        counts->keys += sub->onlyOnTheWay ? 0 : 1;
        MergeKey(*target, *sub, counts);
    }
}

} // namespace

int32_t ImportStoreText(std::string_view text, std::string_view file, ImportCounts* counts, std::string* error,
                        const TextValueSeen& seen)
{
    ImportCounts made;
    Tree parsed;
    Parser p(text, file, true, seen);
    if (text.size() > kMaxStoreBytes || !p.Run(&parsed)) {
        if (error)
            *error = text.size() > kMaxStoreBytes
                         ? std::string(file) + ": larger than " + std::to_string(kMaxStoreBytes) + " bytes"
                         : p.Error();
        return kBadStore;
    }
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    const int32_t rc = MutateLocked(s, [&](bool& changed) {
        for (int r = 0; r < 2; ++r)
            MergeKey(s.tree.roots[r], parsed.roots[r], &made);
        changed = made.keys + made.values + made.removedKeys + made.removedValues > 0;
        return kOk;
    });
    if (rc == kOk) {
        if (counts)
            *counts = made;
    } else if (error) {
        *error = s.lastError;
    }
    return rc;
}

int32_t ExportStoreText(std::string* out)
{
    if (!out)
        return kInvalidParameter;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    const int32_t rc = RefreshLocked(s);
    if (rc == kOk)
        *out = Serialize(s.tree);
    return rc;
}

int32_t ParseStoreText(std::string_view text, std::string_view file, std::string* canonical, std::string* error)
{
    if (text.size() > kMaxStoreBytes) {
        if (error)
            *error = std::string(file) + ": the text is larger than " + std::to_string(kMaxStoreBytes) + " bytes";
        return kBadStore;
    }
    Tree tree;
    Parser p(text, file);
    if (!p.Run(&tree)) {
        if (error)
            *error = p.Error();
        return kBadStore;
    }
    if (canonical)
        *canonical = Serialize(tree);
    return kOk;
}

} // namespace plat::reg
