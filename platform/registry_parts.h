// The inside of the registry store (platform/registry.h, platform/registry_text.h), shared by the
// units that make it, one concern each:
// - registry.cpp: the calls on keys and values, and the handles they go through;
// - registry_text.cpp: the store's text, written and read (the .reg syntax), and the calls that
//   import a text into the store, export the store's text and check a text;
// - registry_store.cpp: the store's file: where it is, how it is looked at, opened, loaded and
//   refreshed, the writers' lock, how a change replaces the file, and the calls about the store
//   itself (its path, its last error, who may change it, the write counts);
// - registry_messages.cpp: what the store's messages say of a failure: the system's text and, for
//   a want of permission, what to do.
// This header holds what they share: the names, the tree and the store's state.
#pragma once

#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::reg::detail {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;                  // keys below a root
constexpr size_t kMaxStoreBytes = 8u * 1024 * 1024; // larger files are refused, never read whole

// ---------------------------------------------------------------- names

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

inline bool HasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\0\r\n", 3)) != s.npos;
}

inline bool ValidKeyName(std::string_view n)
{
    return !n.empty() && n.size() <= kMaxKeyName && n.find('\\') == n.npos && !HasLineBreakOrNul(n);
}

inline bool ValidValueName(std::string_view n) { return n.size() <= kMaxValueName && !HasLineBreakOrNul(n); }

inline bool KnownType(uint32_t t)
{
    return t == kTypeNone || t == kTypeString || t == kTypeBinary || t == kTypeDword;
}

// Splits a key path at '\'; empty parts (doubled or outer separators) are skipped.
inline bool SplitPath(std::string_view path, std::vector<std::string_view>* parts)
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

// A value that an imported text removes ("name"=-): it stands only in the tree a text was read into.
constexpr uint32_t kTypeRemoved = 0xFFFFFFFFu;

struct Value {
    std::string name;
    uint32_t type = kTypeNone;
    std::string data; // text without terminator; dword as its 4 bytes in memory order
};

struct Key {
    std::string name;
    std::vector<Value> values;                // in the order they were created
    std::vector<std::unique_ptr<Key>> subkeys; // likewise
    // Only in the tree of an imported text: the store's key of this path is removed before the text's
    // keys and values are merged ([-path]); a key that stands only on the way to a removal is not made.
    bool removeFirst = false;
    bool onlyOnTheWay = false;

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
    // False when there is no such key.
    bool RemoveSub(std::string_view n)
    {
        for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
            if (SameName((*it)->name, n)) {
                subkeys.erase(it);
                return true;
            }
        return false;
    }
    // False when there is no such value.
    bool RemoveValue(std::string_view n)
    {
        const Value* v = FindValue(n);
        if (!v)
            return false;
        values.erase(values.begin() + (v - values.data()));
        return true;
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

inline int RootIndex(HKey k) { return k == kLocalMachine ? 0 : k == kClassesRoot ? 1 : -1; }

// ---------------------------------------------------------------- the store's state (registry_store.cpp)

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

// The one store of the process.
Store& TheStore();

// The store's path: $KRV_REGISTRY, else /var/lib/krv/registry.reg (read once, until ReloadStorePath).
const std::string& PathLocked(Store& s);

// Keeps `what` as the store's last error and answers `rc`.
int32_t Failure(Store& s, int32_t rc, const std::string& what);

// The folder of the store ("." for a bare file name).
std::string FolderOf(const std::string& path);

// Makes the tree match the file; answers kBadStore while the file is malformed.
int32_t RefreshLocked(Store& s);

// Runs `change(bool& changed)` on an up-to-date tree under the writers' lock and writes the store
// when it changed something. `change` leaves the tree alone when it answers an error.
int32_t MutateLocked(Store& s, const std::function<int32_t(bool&)>& change);

// ---------------------------------------------------------------- the text (registry_text.cpp)

// The store's text for `t`, as the store writes it.
std::string Serialize(const Tree& t);

// Reads store text into `tree`; false with *error naming `file` and the line where it is malformed.
bool ParseText(std::string_view text, std::string_view file, Tree* tree, std::string* error);

// ---------------------------------------------------------------- messages (registry_messages.cpp)

// The system's text for `e`, an error of a call on the store at `path`, its folder or a file beside
// it; for a want of permission, what to do.
std::string ErrnoText(const std::string& path, int e);

// What a file that is not a regular file is, for the messages that refuse it.
std::string NotRegularText(mode_t mode);

} // namespace plat::reg::detail
