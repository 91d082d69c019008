// The registry store: one .reg text file holding HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
//
// The process keeps the parsed file in memory and checks the file's identity (device, inode, size,
// modification and change times) before every call, re-reading it only when it changed. Every change
// is a read-modify-write under an exclusive flock on "<store>.lock": reload if needed, change the
// tree, write a temporary file beside the store, fsync, rename it over the store. A reader therefore
// always sees a whole file, and writers in several processes never lose each other's changes.
#include "platform/registry.h"

#include "platform/accounts.h"
#include "platform/look_again.h"
#include "platform/registry_text.h"
#include "platform/system_log.h"
#include "platform/trusted_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::reg {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRootNames[2] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
constexpr const char* kDefaultPath = "/var/lib/krv/registry.reg";
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;                  // keys below a root
constexpr size_t kMaxStoreBytes = 8u * 1024 * 1024; // larger files are refused, never read whole
constexpr size_t kHexBytesPerLine = 24;

// ---------------------------------------------------------------- names

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\0\r\n", 3)) != s.npos; }

bool ValidKeyName(std::string_view n)
{
    return !n.empty() && n.size() <= kMaxKeyName && n.find('\\') == n.npos && !HasLineBreakOrNul(n);
}

bool ValidValueName(std::string_view n) { return n.size() <= kMaxValueName && !HasLineBreakOrNul(n); }

bool KnownType(uint32_t t) { return t == kTypeNone || t == kTypeString || t == kTypeBinary || t == kTypeDword; }

// Splits a key path at '\'; empty parts (doubled or outer separators) are skipped.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts)
{
    parts->clear();
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        if (!part.empty()) {
            if (!ValidKeyName(part))
                return false;
            parts->push_back(part);
        }
        if (cut == path.npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return true;
}

// ---------------------------------------------------------------- the tree

struct Value {
    std::string name;
    uint32_t type = kTypeNone;
    std::string data; // text without terminator; dword as its 4 bytes in memory order
};

struct Key {
    std::string name;
    std::vector<Value> values;                // in the order they were created
    std::vector<std::unique_ptr<Key>> subkeys; // likewise

    Key* FindSub(std::string_view n) const
    {
        for (const auto& k : subkeys)
            if (SameName(k->name, n))
                return k.get();
        return nullptr;
    }
    Key* AddSub(std::string_view n)
    {
        subkeys.push_back(std::make_unique<Key>());
        subkeys.back()->name = n;
        return subkeys.back().get();
    }
    Value* FindValue(std::string_view n)
    {
        for (auto& v : values)
            if (SameName(v.name, n))
                return &v;
        return nullptr;
    }
    // An existing value keeps the letter case of its name.
    void Put(std::string_view n, uint32_t type, std::string data)
    {
        Value* v = FindValue(n);
        if (!v) {
            values.emplace_back();
            v = &values.back();
            v->name = n;
        }
        v->type = type;
        v->data = std::move(data);
    }
};

struct Tree {
    Key roots[2]; // HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT
};

int RootIndex(HKey k) { return k == kLocalMachine ? 0 : k == kClassesRoot ? 1 : -1; }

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

// ---------------------------------------------------------------- reading the text

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
    Parser(std::string_view text, std::string_view file) : m_text(text), m_file(file) {}

    bool Run(Tree* tree)
    {
        std::string_view line;
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_text.remove_prefix(3);
        bool header = false;
        Key* current = nullptr;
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
            if (line.front() == '[') {
                current = Section(line, tree);
                if (!current)
                    return false;
            } else if (line.front() == '"' || line.front() == '@') {
                if (!current)
                    return Fail("a value stands before the first [key] line");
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
        m_error = std::string(m_file) + ", line " + std::to_string(std::max(m_line, 1)) + ": " + what;
        return false;
    }

    Key* Section(std::string_view line, Tree* tree)
    {
        if (line.back() != ']') {
            Fail("a [key] line must end with ']'");
            return nullptr;
        }
        std::string_view path = line.substr(1, line.size() - 2);
        size_t pos = path.find('\\'); // the separator before the next part
        std::string_view root = path.substr(0, pos);
        int r = SameName(root, kRootNames[0]) ? 0 : SameName(root, kRootNames[1]) ? 1 : -1;
        if (r < 0) {
            Fail("unknown root key \"" + std::string(root.substr(0, 64)) + "\"");
            return nullptr;
        }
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
            std::string_view part = path.substr(pos + 1, next == path.npos ? path.npos : next - pos - 1);
            if (!ValidKeyName(part)) {
                Fail(part.empty() ? "empty key name" : "invalid key name");
                return nullptr;
            }
            if (m_chain.size() >= kMaxDepth) {
                Fail("keys nested too deep");
                return nullptr;
            }
            bool fresh = false;
            k = SubKey(k, part, &fresh);
            size_t end = next == path.npos ? path.size() : next;
            m_chain.push_back({end, k});
            // Every key is written with its whole path: deep keys must not make the store grow
            // far beyond the file they came from.
            if (fresh && (m_pathBytes += end + 4) > kMaxStoreBytes) {
                Fail("the key paths add up to more than " + std::to_string(kMaxStoreBytes) + " bytes");
                return nullptr;
            }
            pos = next;
        }
        return k;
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
    size_t m_pos = 0;
    int m_line = 0;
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

// ---------------------------------------------------------------- the store

struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileId Of(const struct stat& st)
    {
        FileId f;
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
        f.ctime = st.st_ctim;
        return f;
    }
    bool operator==(const FileId& o) const
    {
        if (exists != o.exists)
            return false;
        return !exists || (dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
                           ctime.tv_nsec == o.ctime.tv_nsec);
    }
};

// An open key: its root and the path below it. The key itself is looked up again after the tree
// changed, so a handle to a key deleted meanwhile finds nothing.
struct OpenKeyEntry {
    int root = 0;
    std::vector<std::string> path;
    Key* cached = nullptr;
    uint64_t generation = 0;
};

struct Store {
    std::mutex mu;
    bool pathRead = false;
    std::string path;
    bool loaded = false;
    FileId seen;             // the file the tree (or loadResult) came from
    int heldFd = -1;         // that file kept open, so that its inode is not reused by a later store
    int32_t loadResult = kOk; // kBadStore when that file is malformed
    Tree tree;
    uint64_t generation = 1; // changes whenever the tree does
    std::string badMessage; // why that file was refused
    std::string lastError;
    uint64_t writes = 0;
    std::unordered_map<HKey, OpenKeyEntry> handles;
    HKey nextId = 1;
};

Store& TheStore()
{
    static Store* s = new Store; // lives to the very end of the process
    return *s;
}

const std::string& PathLocked(Store& s)
{
    if (!s.pathRead) {
        const char* env = std::getenv("KRV_REGISTRY");
        s.path = env && *env ? env : kDefaultPath;
        s.pathRead = true;
    }
    return s.path;
}

int32_t Failure(Store& s, int32_t rc, const std::string& what)
{
    s.lastError = what;
    return rc;
}

// The folder of the store ("." for a bare file name).
std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A user's or group's name in the user database, else its number ("uid 1002").
std::string UserName(uid_t uid)
{
    const std::string name = UserNameOf(uid);
    return name.empty() ? "uid " + std::to_string(uid) : name;
}

std::string GroupName(gid_t gid)
{
    const std::string name = GroupNameOf(gid);
    return name.empty() ? "gid " + std::to_string(gid) : name;
}

// Whether `gid` is one of the effective user's groups in the user database (getgrouplist) but not one
// of this process's: the user was added to it after this process's login.
bool InGroupButNotYet(gid_t gid)
{
    if (gid == ::getegid())
        return false;
    std::vector<gid_t> mine(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(mine.size()), mine.data());
    if (n < 0 || std::find(mine.begin(), mine.begin() + n, gid) != mine.begin() + n)
        return false;
    struct passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    std::vector<gid_t> listed(64);
    int count = static_cast<int>(listed.size());
    while (::getgrouplist(pw.pw_name, pw.pw_gid, listed.data(), &count) < 0 && count > static_cast<int>(listed.size()))
        listed.resize(static_cast<size_t>(count));
    listed.resize(std::min(listed.size(), static_cast<size_t>(std::max(count, 0))));
    return std::find(listed.begin(), listed.end(), gid) != listed.end();
}

// This program's command line, to be run again through sg: its words, each in double quotes where
// the shell needs them; "…" when it cannot be read or a word holds a single quote or a control byte.
std::string CommandLine()
{
    std::string raw(65536, '\0');
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, raw.data(), raw.size());
    if (fd >= 0)
        ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) == raw.size())
        return "…";
    raw.resize(static_cast<size_t>(n));
    if (raw.back() == '\0')
        raw.pop_back();
    std::string line;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(raw.find('\0', start), raw.size());
        const std::string_view word(raw.data() + start, end - start);
        const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                   "0123456789_./:=,+@%-") == word.npos;
        if (!line.empty())
            line += ' ';
        if (plain) {
            line += word;
        } else {
            line += '"';
            for (const char c : word) {
                if (c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    return "…";
                if (c == '"' || c == '\\' || c == '$' || c == '`')
                    line += '\\';
                line += c;
            }
            line += '"';
        }
        if (end >= raw.size())
            return line;
        start = end + 1;
    }
}

// The system's text for `e`, an error of a call on the store at `path`, its folder or a file beside
// it. For a want of permission (EACCES, EPERM) it goes on to say what to do: when the group of the
// store's folder or of the store is one of the user's groups in the user database but not yet one of
// this process's, that a new login (or sg) brings it; otherwise the owner, group and mode of the store
// and its folder, as far as they can be seen.
std::string ErrnoText(const std::string& path, int e)
{
    std::string text = std::strerror(e);
    if (e != EACCES && e != EPERM)
        return text;
    const std::string folderPath = FolderOf(path);
    struct stat folder{}, store{};
    const bool haveFolder = ::stat(folderPath.c_str(), &folder) == 0;
    const bool haveStore = ::stat(path.c_str(), &store) == 0;
    for (const auto& [have, st] : {std::pair{haveFolder, folder}, std::pair{haveStore, store}}) {
        if (have && InGroupButNotYet(st.st_gid)) {
            const std::string group = GroupName(st.st_gid);
            return text + ": you are in group " + group + ", but this shell is not yet: log in again, or run the " +
                   "command through sg " + group + " -c '" + CommandLine() + "'";
        }
    }
    auto owner = [](const struct stat& st) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " + mode;
    };
    std::string whose;
    if (haveStore)
        whose = "the store: " + owner(store);
    if (haveFolder)
        whose += (whose.empty() ? "" : "; ") + std::string("its folder ") + folderPath + ": " + owner(folder);
    return whose.empty() ? text : text + " (" + whose + ")";
}

// What a file that is not a regular file is, for the messages that refuse it.
std::string NotRegularText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

// Keeps `fd` (the file the tree now comes from, or -1) open in place of the one held before. While a
// process holds its file open, that inode cannot be handed to a newer store file, so a changed file
// never looks like the loaded one even when size and times agree.
void HoldLocked(Store& s, int fd)
{
    if (s.heldFd >= 0)
        ::close(s.heldFd);
    s.heldFd = fd;
}

// Refuses a store that is not a regular file, or a link that is not followed (`st` describes what
// stands at the path, `why` says what is wrong when it is not just the kind of file), until it
// changes.
int32_t RefuseLocked(Store& s, const struct stat& st, const std::string& path, const std::string& why = "")
{
    HoldLocked(s, -1);
    s.seen = FileId::Of(st);
    s.loaded = true;
    s.loadResult = kBadStore;
    s.badMessage = path + ": " + (why.empty() ? NotRegularText(st.st_mode) + ", not a regular file" : why) +
                   ": refused as the store (remove it, or point $KRV_REGISTRY at the store)";
    s.lastError = s.badMessage;
    ReportToAdministrator("registry store refused: " + s.badMessage);
    return kBadStore;
}

constexpr int kRefused = -2;
constexpr int kReplaced = -3;

// One look at the store and one open of it (OpenStoreFile): kReplaced when the open found another
// file than the look judged.
int LookAndOpenStoreFile(const std::string& path, struct stat* st, std::string* why)
{
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string name = p.filename().string();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    auto done = [&](int rc) {
        const int e = errno;
        ::close(dir);
        errno = e;
        return rc;
    };
    if (name.empty() || ::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return done(-1);
    if (S_ISLNK(st->st_mode)) {
        WalkedPath walk;
        if (std::string wrong = walk.ToFile(path, false); !wrong.empty()) {
            *why = "a symbolic link, not followed (" + wrong + ")";
            return done(kRefused);
        }
        ::close(dir);
        dir = ::dup(walk.Folder());
        name = walk.Name();
        if (dir < 0)
            return -1;
        if (::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
            return done(-1);
    }
    if (!S_ISREG(st->st_mode))
        return done(kRefused);
    if (std::string kernel = KernelFileSystem(dir); !kernel.empty()) {
        *why = kernel;
        return done(kRefused);
    }
    BetweenLookAndOpen(path);
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return done(errno == ELOOP || errno == ENOENT ? kReplaced : -1); // a link, or nothing, there now
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
        ::close(fd);
        return done(kReplaced);
    }
    return done(fd);
}

// Opens the store for reading. Only a regular file is opened, and none on the kernel's own file
// systems: what stands at the path is judged before the open (opening a device may act on it) and the
// open takes only what was judged (no link, O_NONBLOCK so that a FIFO put there meanwhile cannot hold
// it). A file put in its place between the look and the open (another process's write renames the
// next store into place) is looked at again: Tries. A link is followed only where nobody but root and
// the effective user could have put or changed it (platform/trusted_path.h); elsewhere, as in a folder
// that the store's group may write, another member could point it anywhere. The descriptor, or -1
// with errno (ENOENT: no store; EAGAIN: replaced at every try), or kRefused with `st` describing what
// stands there and `why` (empty: not a regular file).
int OpenStoreFile(const std::string& path, struct stat* st, std::string* why)
{
    Tries tries;
    for (;;) {
        const int fd = LookAndOpenStoreFile(path, st, why);
        if (fd != kReplaced)
            return fd;
        if (!tries.Again()) {
            errno = EAGAIN;
            return -1;
        }
    }
}

int32_t LoadLocked(Store& s)
{
    const std::string& path = PathLocked(s);
    struct stat st{};
    std::string refused;
    int fd = OpenStoreFile(path, &st, &refused);
    if (fd == kRefused)
        return RefuseLocked(s, st, path, refused);
    if (fd < 0) {
        if (errno == EAGAIN)
            return Failure(s, kAccessDenied, path + ": replaced between every look and open for " +
                                                 std::to_string(kLookAgainBound.count()) +
                                                 " s (other processes write it without pause)");
        if (errno != ENOENT && errno != ENOTDIR)
            return Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
        HoldLocked(s, -1);
        s.tree = Tree();
        ++s.generation;
        s.seen = FileId();
        s.loaded = true;
        s.loadResult = kOk;
        return kOk;
    }
    std::string text;
    int32_t rc = kOk;
    if (::fstat(fd, &st) != 0) {
        rc = Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return RefuseLocked(s, st, path);
    } else if (static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) {
        rc = kBadStore;
    } else {
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                rc = Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        if (got > kMaxStoreBytes)
            rc = kBadStore;
    }
    if (rc == kAccessDenied) {
        ::close(fd);
        return rc;
    }
    HoldLocked(s, fd);

    Tree fresh;
    std::string error;
    if (rc == kBadStore) {
        error = path + ": the file is larger than " + std::to_string(kMaxStoreBytes) + " bytes";
    } else {
        Parser p(text, path);
        if (!p.Run(&fresh)) {
            rc = kBadStore;
            error = p.Error();
        }
    }
    s.seen = FileId::Of(st);
    s.loaded = true;
    s.loadResult = rc;
    if (rc == kBadStore) {
        s.badMessage = error;
        s.lastError = error;
        ReportToAdministrator("registry store refused: " + error);
        return rc;
    }
    s.tree = std::move(fresh);
    ++s.generation;
    return kOk;
}

// Makes the tree match the file; answers kBadStore while the file is malformed.
int32_t RefreshLocked(Store& s)
{
    const std::string& path = PathLocked(s);
    struct stat st{};
    FileId now;
    if (::stat(path.c_str(), &st) == 0)
        now = FileId::Of(st);
    else if (errno != ENOENT && errno != ENOTDIR)
        return Failure(s, kAccessDenied, path + ": " + ErrnoText(path, errno));
    if (s.loaded && now == s.seen) {
        if (s.loadResult != kOk)
            s.lastError = s.badMessage;
        return s.loadResult;
    }
    return LoadLocked(s);
}

// Gives a file this process has just made beside the store (the lock, the next store) the store's
// permissions and the folder's group, whatever the umask: every user of the store's group must be
// able to take the lock and to replace the store after another one did. The mode is the store's read
// and write bits (never set-id, sticky or execute bits, whoever made the store), or for a new store
// 0660 when the folder's group may write the folder and 0644 otherwise. Only a file made here with
// O_EXCL comes here: an existing file is used as it is and never re-owned. A group this process is
// not in cannot be given (false only when the mode could not be set).
bool ShareLikeTheStore(Store& s, int fd)
{
    struct stat file{};
    if (::fstat(fd, &file) != 0 || file.st_uid != ::geteuid())
        return true;
    const std::string& path = PathLocked(s);
    struct stat folder{};
    const bool haveFolder = ::stat(FolderOf(path).c_str(), &folder) == 0;
    // the store's mode from the store itself, opened as a load opens it (a link there is followed
    // only where nobody else could have put it): a link elsewhere gives its target's mode to nobody
    struct stat store{};
    std::string refused;
    const int storeFd = OpenStoreFile(path, &store, &refused);
    const bool haveStore = storeFd >= 0 && ::fstat(storeFd, &store) == 0 && S_ISREG(store.st_mode);
    if (storeFd >= 0)
        ::close(storeFd);
    const mode_t mode = haveStore                                  ? (store.st_mode & 0666)
                        : haveFolder && (folder.st_mode & S_IWGRP) ? 0660
                                                                   : 0644;
    if (haveFolder && file.st_gid != folder.st_gid)
        (void)!::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
    return (file.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

// The exclusive lock that serialises writers of all processes.
class WriterLock {
public:
    ~WriterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the flock
    }

    int32_t Take(Store& s)
    {
        std::string name = PathLocked(s) + ".lock";
        // A missing folder is not made here: who may write the store is the administrator's choice
        // (owner, group and mode of the folder), not that of whichever process writes first. The
        // lock is only read (a flock needs no more), so a lock file that another user made with
        // fewer rights still serves. Another user may also have put something else in its place:
        // a link is never followed (it could lead this process, root perhaps, to create or re-own
        // a file anywhere), the open never waits (a FIFO), and only a regular file is used.
        bool made = false;
        int32_t rc = OpenLockFile(s, name, &made);
        if (rc != kOk)
            return rc;
        if (made)
            ShareLikeTheStore(s, m_fd);
        Tries tries; // another process holds it for one write: waited for within a bound
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Failure(s, kAccessDenied, name + ": " + ErrnoText(PathLocked(s), errno));
            if (!tries.Again())
                return Failure(s, kAccessDenied, name + ": another process holds the store locked");
        }
        return kOk;
    }

private:
    // Creates the lock (O_EXCL: `made` tells that this process made it), else opens the one there.
    int32_t OpenLockFile(Store& s, const std::string& name, bool* made)
    {
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) { // removed between the two opens: again
            m_fd = ::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            *made = m_fd >= 0;
            if (m_fd < 0 && errno == EEXIST)
                m_fd = ::open(name.c_str(), kFlags);
            if (m_fd < 0 && errno != ENOENT)
                break;
        }
        if (m_fd < 0) {
            const int err = errno;
            struct stat st{};
            if ((err == ELOOP || err == EMLINK) && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return Failure(s, kAccessDenied, name + ": a symbolic link, not followed: the lock must be a "
                                                        "regular file (remove the link)");
            return Failure(s, kAccessDenied, name + ": " + ErrnoText(PathLocked(s), err));
        }
        struct stat st{};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const std::string what = ::fstat(m_fd, &st) == 0 ? NotRegularText(st.st_mode) : std::strerror(errno);
            ::close(m_fd);
            m_fd = -1;
            return Failure(s, kAccessDenied, name + ": " + what + ", not a regular file: refused as the lock (remove it)");
        }
        return kOk;
    }

    int m_fd = -1;
};

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes `text` to a temporary file beside the store and renames it over the store; the new file is
// then the one held and seen.
int32_t ReplaceFileLocked(Store& s, const std::string& text)
{
    const std::string& path = PathLocked(s);
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure(s, kAccessDenied, tmp + ": " + ErrnoText(path, errno));
    const std::string folder = FolderOf(path);
    bool ok = WriteAll(fd, text) && ShareLikeTheStore(s, fd) && ::fsync(fd) == 0 &&
              ::rename(tmp.c_str(), path.c_str()) == 0;
    struct stat st{};
    if (!ok || ::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Failure(s, kAccessDenied, path + ": cannot write the store: " + ErrnoText(path, err));
    }
    HoldLocked(s, fd);
    s.seen = FileId::Of(st);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename itself reaches the disk
        ::close(dfd);
    }
    return kOk;
}

// Runs `change(bool& changed)` on an up-to-date tree under the writers' lock and writes the store
// when it changed something. `change` leaves the tree alone when it answers an error.
// The changes this thread could not write since it last asked (TakeThreadWriteFailures).
thread_local WriteFailures t_writeFailures;

int32_t CountWriteFailure(Store& s, int32_t rc)
{
    ++t_writeFailures.count;
    t_writeFailures.reason = s.lastError;
    return rc;
}

template <class F>
int32_t MutateLocked(Store& s, F&& change)
{
    WriterLock lock;
    int32_t rc = lock.Take(s);
    if (rc != kOk)
        return CountWriteFailure(s, rc);
    rc = RefreshLocked(s);
    if (rc != kOk)
        return CountWriteFailure(s, rc);
    bool changed = false;
    rc = change(changed);
    if (rc != kOk || !changed)
        return rc;
    ++s.generation;
    std::string text = Serialize(s.tree);
    if (text.size() > kMaxStoreBytes)
        rc = Failure(s, kAccessDenied, PathLocked(s) + ": the store would grow beyond " +
                                           std::to_string(kMaxStoreBytes) + " bytes");
    else
        rc = ReplaceFileLocked(s, text);
    if (rc != kOk) {
        s.loaded = false; // the file still holds the old state; read it again next time
        return CountWriteFailure(s, rc);
    }
    ++s.writes;
    return kOk;
}

// ---------------------------------------------------------------- handles

Key* Walk(Key* k, const std::vector<std::string>& path)
{
    for (const auto& part : path) {
        k = k->FindSub(part);
        if (!k)
            return nullptr;
    }
    return k;
}

// The key behind a handle in the current tree: kInvalidHandle for an unknown handle, kNotFound for
// a key that no longer exists.
int32_t ResolveLocked(Store& s, HKey h, Key** out, int* root = nullptr, std::vector<std::string>* path = nullptr)
{
    int r = RootIndex(h);
    if (r >= 0) {
        *out = &s.tree.roots[r];
        if (root)
            *root = r;
        if (path)
            path->clear();
        return kOk;
    }
    auto it = s.handles.find(h);
    if (it == s.handles.end())
        return kInvalidHandle;
    OpenKeyEntry& e = it->second;
    if (e.generation != s.generation) {
        e.cached = Walk(&s.tree.roots[e.root], e.path);
        e.generation = s.generation;
    }
    if (!e.cached)
        return kNotFound;
    *out = e.cached;
    if (root)
        *root = e.root;
    if (path)
        *path = e.path;
    return kOk;
}

HKey AddHandleLocked(Store& s, int root, std::vector<std::string> path, Key* key)
{
    // ids run from 1 to 0x7FFFFFFF: never 0, never all ones, never a predefined root
    HKey id = s.nextId;
    while (s.handles.count(id))
        id = id >= 0x7FFFFFFFu ? 1 : id + 1;
    s.nextId = id >= 0x7FFFFFFFu ? 1 : id + 1;
    OpenKeyEntry& e = s.handles[id];
    e.root = root;
    e.path = std::move(path);
    e.cached = key;
    e.generation = s.generation;
    return id;
}

// Reads a key of the up-to-date tree in place under the lock.
template <class F>
int32_t WithKey(HKey key, F&& use)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc = RefreshLocked(s);
    Key* k = nullptr;
    if (rc == kOk)
        rc = ResolveLocked(s, key, &k);
    return rc == kOk ? use(*k) : rc;
}

template <class F>
int32_t WithValue(HKey key, std::string_view name, F&& use)
{
    return WithKey(key, [&](Key& k) {
        const Value* v = k.FindValue(name);
        return v ? use(*v) : kNotFound;
    });
}

// Changes a key of the up-to-date tree under the writers' lock: `change(Key&, bool& changed)`.
template <class F>
int32_t ChangeKey(HKey key, F&& change)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return MutateLocked(s, [&](bool& changed) {
        Key* k = nullptr;
        int32_t rc = ResolveLocked(s, key, &k);
        return rc == kOk ? change(*k, changed) : rc;
    });
}

int32_t DeleteKeyImpl(HKey parent, std::string_view subkey, bool tree)
{
    std::vector<std::string_view> parts;
    if (!SplitPath(subkey, &parts) || parts.empty())
        return kInvalidParameter;
    return ChangeKey(parent, [&](Key& top, bool& changed) {
        Key* k = &top;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            k = k->FindSub(parts[i]);
            if (!k)
                return kNotFound;
        }
        auto it = std::find_if(k->subkeys.begin(), k->subkeys.end(),
                               [&](const std::unique_ptr<Key>& sub) { return SameName(sub->name, parts.back()); });
        if (it == k->subkeys.end())
            return kNotFound;
        if (!tree && !(*it)->subkeys.empty())
            return kKeyHasChildren;
        k->subkeys.erase(it);
        changed = true;
        return kOk;
    });
}

} // namespace

// ---------------------------------------------------------------- the calls

int32_t OpenKey(HKey parent, std::string_view subkey, HKey* out)
{
    if (!out)
        return kInvalidParameter;
    *out = 0;
    std::vector<std::string_view> parts;
    if (!SplitPath(subkey, &parts))
        return kInvalidParameter;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc = RefreshLocked(s);
    if (rc != kOk)
        return rc;
    Key* k = nullptr;
    int root = 0;
    std::vector<std::string> path;
    rc = ResolveLocked(s, parent, &k, &root, &path);
    if (rc != kOk)
        return rc;
    for (auto part : parts) {
        k = k->FindSub(part);
        if (!k)
            return kNotFound;
        path.push_back(k->name);
    }
    *out = AddHandleLocked(s, root, std::move(path), k);
    return kOk;
}

int32_t CreateKey(HKey parent, std::string_view subkey, HKey* out, bool* created)
{
    if (!out)
        return kInvalidParameter;
    *out = 0;
    if (created)
        *created = false;
    int32_t rc = OpenKey(parent, subkey, out);
    if (rc != kNotFound)
        return rc;
    std::vector<std::string_view> parts;
    SplitPath(subkey, &parts); // checked by OpenKey
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    int root = 0;
    std::vector<std::string> path;
    Key* k = nullptr;
    bool made = false;
    rc = MutateLocked(s, [&](bool& changed) {
        int32_t r = ResolveLocked(s, parent, &k, &root, &path);
        if (r != kOk)
            return r;
        if (path.size() + parts.size() > kMaxDepth)
            return kInvalidParameter;
        for (auto part : parts) {
            Key* sub = k->FindSub(part);
            if (!sub) {
                sub = k->AddSub(part);
                changed = made = true;
            }
            k = sub;
            path.push_back(k->name);
        }
        return kOk;
    });
    if (rc != kOk)
        return rc;
    if (created)
        *created = made;
    *out = AddHandleLocked(s, root, std::move(path), k);
    return kOk;
}

int32_t CloseKey(HKey key)
{
    if (RootIndex(key) >= 0)
        return kOk;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.handles.erase(key) ? kOk : kInvalidHandle;
}

int32_t QueryValue(HKey key, std::string_view name, uint32_t* type, void* data, uint32_t* size)
{
    if (data && !size)
        return kInvalidParameter;
    return WithValue(key, name, [&](const Value& v) {
        uint32_t need = static_cast<uint32_t>(v.data.size()) + (v.type == kTypeString ? 1 : 0);
        if (type)
            *type = v.type;
        if (!size)
            return kOk;
        uint32_t room = *size;
        *size = need;
        if (!data)
            return kOk;
        if (room < need)
            return kMoreData;
        std::memcpy(data, v.data.data(), v.data.size());
        if (v.type == kTypeString)
            static_cast<char*>(data)[v.data.size()] = '\0';
        return kOk;
    });
}

int32_t SetValue(HKey key, std::string_view name, uint32_t type, const void* data, uint32_t size)
{
    if (!KnownType(type) || !ValidValueName(name) || (!data && size > 0) || (type == kTypeDword && size != 4))
        return kInvalidParameter;
    std::string bytes = data ? std::string(static_cast<const char*>(data), size) : std::string();
    if (type == kTypeString)
        bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    return ChangeKey(key, [&](Key& k, bool& changed) {
        const Value* v = k.FindValue(name);
        if (v && v->type == type && v->data == bytes)
            return kOk; // the same value again: the store is not rewritten
        k.Put(name, type, std::move(bytes));
        changed = true;
        return kOk;
    });
}

int32_t DeleteValue(HKey key, std::string_view name)
{
    return ChangeKey(key, [&](Key& k, bool& changed) {
        const Value* v = k.FindValue(name);
        if (!v)
            return kNotFound;
        k.values.erase(k.values.begin() + (v - k.values.data()));
        changed = true;
        return kOk;
    });
}

int32_t DeleteKey(HKey parent, std::string_view subkey) { return DeleteKeyImpl(parent, subkey, false); }

int32_t DeleteTree(HKey parent, std::string_view subkey) { return DeleteKeyImpl(parent, subkey, true); }

int32_t EnumKey(HKey key, uint32_t index, std::string* name)
{
    if (!name)
        return kInvalidParameter;
    return WithKey(key, [&](Key& k) {
        if (index >= k.subkeys.size())
            return kNoMoreItems;
        *name = k.subkeys[index]->name;
        return kOk;
    });
}

std::vector<std::string> SubKeyNames(HKey key)
{
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; EnumKey(key, i, &name) == kOk; ++i)
        names.push_back(name);
    return names;
}

int32_t EnumValue(HKey key, uint32_t index, std::string* name, uint32_t* type)
{
    if (!name)
        return kInvalidParameter;
    return WithKey(key, [&](Key& k) {
        if (index >= k.values.size())
            return kNoMoreItems;
        *name = k.values[index].name;
        if (type)
            *type = k.values[index].type;
        return kOk;
    });
}

bool GetString(HKey key, std::string_view name, std::string* out)
{
    return WithValue(key, name, [&](const Value& v) {
               if (v.type != kTypeString)
                   return kNotFound;
               if (out)
                   *out = v.data;
               return kOk;
           }) == kOk;
}

int32_t SetString(HKey key, std::string_view name, std::string_view text)
{
    return SetValue(key, name, kTypeString, text.data(), static_cast<uint32_t>(text.size()));
}

std::string StorePath()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return PathLocked(s);
}

StoreChangers WhoMayChangeTheStore()
{
    const std::filesystem::path p(StorePath());
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    StoreChangers who;
    WalkedPath walk;
    const bool walked = walk.ToFolder(folder).empty();
    const struct stat& dir = walk.FolderStat();
    struct stat file{};
    const bool haveFile = walked && ::fstatat(walk.Folder(), p.filename().c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    // the file is judged on a descriptor (its ACL is read through it); only a regular file is opened
    constexpr int kLook = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = haveFile && S_ISREG(file.st_mode) ? ::openat(walk.Folder(), p.filename().c_str(), kLook) : -1;
    const OtherChangers inDir = walked ? WhoElseMayChange("", walk.Folder()) : OtherChangers{};
    const OtherChangers inFile =
        fd >= 0 ? WhoElseMayChange("", fd) : OtherChangers{"not opened", (file.st_mode & S_IWGRP) != 0, false};
    if (fd >= 0)
        ::close(fd);
    who.onlyUs = walked && inDir.why.empty() && (!haveFile || inFile.why.empty());
    // users or groups that an ACL names write the store besides any one group: a file is then written
    // only in a folder like /tmp, where they all could write it
    if (who.onlyUs || !walked || inDir.aclNamesWriters || (haveFile && inFile.aclNamesWriters))
        return who;
    if (inDir.groupMayWrite && !IsSharedStickyFolder(dir)) {
        who.hasGroup = true;
        who.group = dir.st_gid;
    } else if (haveFile && S_ISREG(file.st_mode) && inFile.groupMayWrite) {
        who.hasGroup = true;
        who.group = file.st_gid;
    }
    return who;
}

std::string StoreErrorText(int err)
{
    return ErrnoText(StorePath(), err);
}

std::string LastStoreError()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.lastError;
}

WriteFailures TakeThreadWriteFailures()
{
    return std::exchange(t_writeFailures, WriteFailures());
}

uint64_t StoreWriteCount()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.writes;
}

void ReloadStorePath()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    s.pathRead = false;
    s.loaded = false;
}

size_t OpenKeyCount()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.handles.size();
}

namespace {

// Merges `from` into `into`; counts the keys and values of `from`.
void MergeKey(Key& into, const Key& from, size_t* keys, size_t* values)
{
    for (const auto& v : from.values) {
        into.Put(v.name, v.type, v.data);
        ++*values;
    }
    for (const auto& sub : from.subkeys) {
        Key* target = into.FindSub(sub->name);
        if (!target)
            target = into.AddSub(sub->name);
        ++*keys;
        MergeKey(*target, *sub, keys, values);
    }
}

} // namespace

int32_t ImportStoreText(std::string_view text, std::string_view file, size_t* keys, size_t* values,
                        std::string* error)
{
    size_t keyCount = 0;
    size_t valueCount = 0;
    Tree parsed;
    Parser p(text, file);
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
            MergeKey(s.tree.roots[r], parsed.roots[r], &keyCount, &valueCount);
        changed = keyCount + valueCount > 0;
        return kOk;
    });
    if (rc == kOk) {
        if (keys)
            *keys = keyCount;
        if (values)
            *values = valueCount;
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
