// The registry's calls on keys and values (platform/registry.h), and the handles they go through:
// an open key is its root and its path, looked up again in the tree after the tree changed. The
// store's file is registry_store.cpp's, its text registry_text.cpp's (registry_parts.h).
#include "platform/registry_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plat::reg {

using namespace detail;

namespace {

// ---------------------------------------------------------------- handles

Key* Walk(Key* k, const std::vector<std::string>& path)
{
    // An empty path gives back `k` itself, which is how a handle opened on a root with an empty
    // subkey resolves.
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
    // Predefined roots have no entry in the handle table, so they resolve directly and their path
    // below the root is empty.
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
    // The cached pointer counts only for the generation it was found in. After a change the path
    // is walked again, and a null result is cached too, so a missing key is not searched for until
    // the next change. A handle whose key was deleted works again once a key exists at the same
    // path.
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
    // After a wrap the counter can meet ids that are still open, so these are skipped. With
    // 0x7FFFFFFF and 1 both open, a search starting at 0x7FFFFFFF goes on to 1 and ends at 2.
    while (s.handles.count(id))
        id = id >= 0x7FFFFFFFu ? 1 : id + 1;
    s.nextId = id >= 0x7FFFFFFFu ? 1 : id + 1;
    OpenKeyEntry& e = s.handles[id];
    e.root = root;
    e.path = std::move(path);
    e.cached = key;
    // The caller must have found `key` in the tree of this generation, since the next resolve
    // trusts the pointer without walking the path.
    e.generation = s.generation;
    return id;
}

// Reads a key of the up-to-date tree in place under the lock.
template <class F>
int32_t WithKey(HKey key, F&& use)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    // Refreshing comes before resolving, so the handle is checked against the generation of the
    // tree that `use` will read. `use` runs with the mutex held: it must not call the store's
    // public functions, which lock it again, nor keep the reference afterwards.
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
    // The handle is resolved inside the callback, against the tree that is about to be changed.
    // `change` sets `changed` only when it altered something, and like `use` above it runs with
    // the mutex held.
    return MutateLocked(s, [&](bool& changed) {
        Key* k = nullptr;
        int32_t rc = ResolveLocked(s, key, &k);
        return rc == kOk ? change(*k, changed) : rc;
    });
}

int32_t DeleteKeyImpl(HKey parent, std::string_view subkey, bool tree)
{
    std::vector<std::string_view> parts;
    // An empty path is refused, so a handle's own key, and with it a root, cannot be deleted
    // through that handle.
    if (!SplitPath(subkey, &parts) || parts.empty())
        return kInvalidParameter;
    return ChangeKey(parent, [&](Key& top, bool& changed) {
        Key* k = &top;
        // Stops one part short, because removal goes through the key that holds the last part: for
        // "a\b\c" the loop ends at b, and c is then looked up in it.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            k = k->FindSub(parts[i]);
            if (!k)
                return kNotFound;
        }
        const Key* sub = k->FindSub(parts.back());
        if (!sub)
            return kNotFound;
        if (!tree && !sub->subkeys.empty())
            return kKeyHasChildren;
        k->RemoveSub(parts.back());
        changed = true;
        return kOk;
    });
}

} // namespace

// ---------------------------------------------------------------- the calls

int32_t OpenKey(HKey parent, std::string_view subkey, HKey* out)
{
    // Past this check *out is 0 on every failure, so a caller never mistakes an old value for an
    // open key.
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
    // `path` starts as the parent's own path, so the new handle is recorded from its root and no
    // longer depends on the parent handle, which may be closed.
    rc = ResolveLocked(s, parent, &k, &root, &path);
    if (rc != kOk)
        return rc;
    for (auto part : parts) {
        k = k->FindSub(part);
        if (!k)
            return kNotFound;
        // The stored spelling is kept, not the caller's: opening "software" where the key is
        // "SOFTWARE" records "SOFTWARE".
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
    // An existing key is opened without entering the writing path. Only kNotFound goes on; it can
    // also mean that the parent itself is gone, which the second resolve below reports again.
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
        // The limit counts from the root, so the parent's depth is added to the new parts. It is
        // checked before anything is added, so a path that is too deep leaves no half-made chain.
        if (path.size() + parts.size() > kMaxDepth)
            return kInvalidParameter;
        // Each part is looked up again because the lock was released after OpenKey. A key that
        // another thread made in between is found here and does not count as created.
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
    // Told only after the change went through, so a failed call leaves *created false.
    if (created)
        *created = made;
    *out = AddHandleLocked(s, root, std::move(path), k);
    return kOk;
}

// Qualified because the plain name would also find this function.
bool SameName(std::string_view a, std::string_view b) { return detail::SameName(a, b); }

int32_t CloseKey(HKey key)
{
    // Predefined roots are not in the handle table; closing one succeeds and does nothing.
    if (RootIndex(key) >= 0)
        return kOk;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    return s.handles.erase(key) ? kOk : kInvalidHandle;
}

namespace {

std::atomic<ValueQueryWatcher> g_queryWatcher{nullptr};

// Tells the watcher, if any, of a value asked for under `key`.
void TellWatcher(HKey key, std::string_view name)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // watcher meanwhile.
    const ValueQueryWatcher watcher = g_queryWatcher.load();
    if (!watcher)
        return;
    std::string path;
    {
        Store& s = TheStore();
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.handles.find(key);
        // An unknown handle is not reported. A root is, with an empty path, and so is an open
        // handle whose key was deleted, since the path comes from the handle's entry and not from
        // the tree.
        if (RootIndex(key) < 0 && it == s.handles.end())
            return;
        if (it != s.handles.end())
            for (const std::string& part : it->second.path)
                path += (path.empty() ? "" : "\\") + part;
    }
    watcher(path, name); // outside the lock: the watcher may call the store
}

} // namespace

void WatchValueQueries(ValueQueryWatcher watcher) { g_queryWatcher.store(watcher); }

int32_t QueryValue(HKey key, std::string_view name, uint32_t* type, void* data, uint32_t* size)
{
    if (data && !size)
        return kInvalidParameter;
    // Comes before the lookup so that missing values are reported too, and outside WithValue
    // because it takes the same mutex.
    TellWatcher(key, name);
    return WithValue(key, name, [&](const Value& v) {
        // Text is stored without its NUL, which is counted here: "abc" needs 4 bytes.
        uint32_t need = static_cast<uint32_t>(v.data.size()) + (v.type == kTypeString ? 1 : 0);
        if (type)
            *type = v.type;
        if (!size)
            return kOk;
        // The caller's room is read before *size is overwritten with the need, so kMoreData
        // already carries the size to retry with. Nothing is copied into `data` in that case.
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
    // Null data is accepted only with size 0, which stores an empty value; a dword must be exactly
    // 4 bytes.
    if (!KnownType(type) || !ValidValueName(name) || (!data && size > 0) || (type == kTypeDword && size != 4))
        return kInvalidParameter;
    std::string bytes = data ? std::string(static_cast<const char*>(data), size) : std::string();
    // Without a NUL, find gives npos and min keeps the full size. The 5 bytes "ab\0cd" are cut to
    // "ab", and a terminator counted in `size` is dropped the same way.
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
        // A missing value leaves `changed` false, so there is nothing to write.
        if (!k.RemoveValue(name))
            return kNotFound;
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
    // Any result but kOk ends the loop, so an unreadable key gives an empty list just as a key
    // without subkeys does.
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
    // Reads past QueryValue, so the watcher is not told. A value of another type counts as
    // missing, and *out is left alone on failure; a null `out` only tests for the value.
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
    // The length is passed along, so `text` needs no terminator.
    return SetValue(key, name, kTypeString, text.data(), static_cast<uint32_t>(text.size()));
}

size_t OpenKeyCount()
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.mu);
    // A root opened through OpenKey with an empty subkey has an entry of its own and is counted.
    return s.handles.size();
}

} // namespace plat::reg
