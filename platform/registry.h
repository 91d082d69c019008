// The registry: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT kept in one text file in the .reg syntax
// ($KRV_REGISTRY, else /var/lib/krv/registry.reg). Key and value names compare without regard to
// case and keep their case; values keep their type. Every change is written to a temporary file and
// renamed over the store under an exclusive lock; a reader reloads when the file changed.
//
// The calls keep the registry's own conventions: results are the system error numbers below, an
// empty value name is the key's default value, text values are handed out with their terminating NUL
// and the size counts it, and a buffer that is too small answers kMoreData with the size needed.
#pragma once

#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

using HKey = uint32_t; // 0: no key

constexpr HKey kClassesRoot = 0x80000000u;
constexpr HKey kLocalMachine = 0x80000002u;

// Value types
constexpr uint32_t kTypeNone = 0;
constexpr uint32_t kTypeString = 1; // REG_SZ
constexpr uint32_t kTypeBinary = 3; // REG_BINARY
constexpr uint32_t kTypeDword = 4;  // REG_DWORD

// Results
constexpr int32_t kOk = 0;
constexpr int32_t kNotFound = 2;         // key or value missing
constexpr int32_t kAccessDenied = 5;     // store cannot be written (locked or read-only)
constexpr int32_t kInvalidHandle = 6;    // key handle not open
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kMoreData = 234;       // buffer too small; *size holds the size needed
constexpr int32_t kNoMoreItems = 259;    // enumeration ended
constexpr int32_t kBadStore = 1009;      // the store file is malformed (see LastStoreError)
constexpr int32_t kKeyHasChildren = 1020;

// Opens an existing key (path below `parent`, parts separated by '\'; empty opens `parent` again).
int32_t OpenKey(HKey parent, std::string_view subkey, HKey* out);
// Opens or creates a key and every missing key on its path.
int32_t CreateKey(HKey parent, std::string_view subkey, HKey* out, bool* created = nullptr);
int32_t CloseKey(HKey key);

// Reads a value. `type`, `data` and `size` may each be null; with data null only type and size are
// answered. In: *size is the buffer's size; out: the value's size.
int32_t QueryValue(HKey key, std::string_view name, uint32_t* type, void* data, uint32_t* size);
// Whether two key or value names are one name to the store (they compare without regard to case).
bool SameName(std::string_view a, std::string_view b);
// Tests: `watcher` is told of every value that QueryValue is asked for, there or not, with the path of
// its key below its root ("SOFTWARE\\..."), on the asking thread; null stops it. What a program reads
// of the store, so that a test can hold it against a table of the names it should read.
using ValueQueryWatcher = void (*)(std::string_view keyPath, std::string_view name);
void WatchValueQueries(ValueQueryWatcher watcher);
// Writes a value of the given type. Text values are stored up to their first NUL.
int32_t SetValue(HKey key, std::string_view name, uint32_t type, const void* data, uint32_t size);
int32_t DeleteValue(HKey key, std::string_view name);
// Deletes a key that has no subkeys.
int32_t DeleteKey(HKey parent, std::string_view subkey);
// Deletes a key with everything below it.
int32_t DeleteTree(HKey parent, std::string_view subkey);

// The name of the index-th subkey (in the order they were created), or kNoMoreItems.
int32_t EnumKey(HKey key, uint32_t index, std::string* name);
// The names of every subkey, in the order EnumKey gives them (none for a key that cannot be read).
std::vector<std::string> SubKeyNames(HKey key);
// The name and type of the index-th value, or kNoMoreItems.
int32_t EnumValue(HKey key, uint32_t index, std::string* name, uint32_t* type);

// Convenience for C++ callers: a text value without its terminator (false when missing or not text).
bool GetString(HKey key, std::string_view name, std::string* out);
int32_t SetString(HKey key, std::string_view name, std::string_view text);

// The store's file and the message of the last failure: after kBadStore, naming file and line;
// after kAccessDenied, the file (the store, its lock or the next store) and StoreErrorText's text.
std::string StorePath();
std::string LastStoreError();

// The text of `err`, an error of a call on the store, its folder or a file beside it, as the store's
// messages give it: the system's text and, for a want of permission (EACCES, EPERM), what to do. When
// the group of the store's folder or of the store is one of the user's groups in the user database
// but not yet one of this process's: "…: you are in group krv, but this shell is not yet: log in
// again, or run the command through sg krv -c '<this command>'"; otherwise the owner, group and mode
// of the store and of its folder, as far as this process can see them.
std::string StoreErrorText(int err);

// Who besides root and the effective user may change the store in use: nobody when its file and every
// folder above it are ones that only root and the effective user may change (platform/trusted_path.h);
// else the group that may write its folder (and so replace it) or, failing that, its file, if any.
StoreChangers WhoMayChangeTheStore();

// The changes this thread could not write to the store (the lock not taken, the store unreadable,
// the file not replaced) since it last asked, and the reason of the last one (store path and
// system text). Asking starts the count afresh.
struct WriteFailures {
    uint32_t count = 0;
    std::string reason;
};
WriteFailures TakeThreadWriteFailures();

// Number of times this process replaced the store file (tests: "nothing was written").
uint64_t StoreWriteCount();

// Re-reads $KRV_REGISTRY and forgets what was loaded, so the next call reads the file afresh. Open key
// handles stay open and refer to the same paths.
void ReloadStorePath();

// Number of key handles open in this process (the predefined roots not counted).
size_t OpenKeyCount();

// Parses store text without touching the store. kOk, with *canonical (when given) set to the text the
// store would write for it; or kBadStore, with *error (when given) naming `file` and the line.
int32_t ParseStoreText(std::string_view text, std::string_view file, std::string* canonical,
                       std::string* error);

} // namespace plat::reg
