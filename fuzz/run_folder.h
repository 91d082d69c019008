// What a fuzz program makes on disk lives in one folder of its own run, under one root that every
// run of the user shares: /dev/shm/krv-fuzz-<uid>/<tag>-<pid> (under /tmp where /dev/shm is
// missing), with its registry store and, beside the store, its named kernel objects (in a namespace
// of its own, "fuzz-<tag>-<pid>"). Both go on every end:
// - a normal end: at exit;
// - SIGINT, SIGTERM, SIGHUP and the crash signals (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL): a
//   handler removes them with plain system calls and hands the signal on to the handler that was
//   there before (the fuzzer's, which prints its report and ends the run) or to the default action;
// - an end no handler sees (a sanitizer's report, the fuzzer's time-out or out-of-memory exit, a
//   SIGKILL): the next run of any target sweeps every folder and object of a run whose process is gone.
// The handlers are installed at the first call, which the targets make from their first input, so
// that the fuzzer's own handlers are already in place and are kept. A root that is not this user's
// own (another user made it first, or a link stands there) ends the run with a message.
#pragma once

#include "platform/output_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fuzzrun {

namespace detail {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Run
{
    char root[64] = {};
    char folder[128] = {};   // empty until made
    char objects[128] = {};  // file-name prefix of the namespace's kernel objects in /dev/shm
    pid_t owner = 0;
    struct sigaction previous[sizeof kSignals / sizeof kSignals[0]] = {};
};

inline Run& TheRun()
{
    static Run run;
    return run;
}

// Calls fn(dirfd, name, isDir) for each entry of the open folder `fd` but "." and "..": raw
// getdents64, so that a signal handler can use it.
template <typename Fn>
void ForEachEntry(int fd, Fn fn)
{
    alignas(8) char buf[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            struct Entry
            {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + at);
            at += e->reclen;
            if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0)
                continue;
            fn(fd, e->name, e->type == DT_DIR);
        }
    }
}

// Removes `name` in `parent` with everything below it (a few levels at most).
inline void RemoveTree(int parent, const char* name, int depth = 0)
{
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (depth < 8)
        ForEachEntry(fd, [depth](int dir, const char* child, bool) { RemoveTree(dir, child, depth + 1); });
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// The pid at the end of "<tag>-<pid>" (up to `end`), 0 if there is none.
inline pid_t PidOf(const char* name, const char* end)
{
    const char* dash = nullptr;
    for (const char* p = name; p < end; ++p)
        if (*p == '-')
            dash = p;
    if (!dash || dash + 1 == end)
        return 0;
    long pid = 0;
    for (const char* p = dash + 1; p < end; ++p) {
        if (*p < '0' || *p > '9' || pid > 1L << 30)
            return 0;
        pid = pid * 10 + (*p - '0');
    }
    return static_cast<pid_t>(pid);
}

inline bool Gone(pid_t pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Async-signal-safe: the run's folder and its kernel objects.
inline void RemoveOwn()
{
    Run& r = TheRun();
    if (r.folder[0] == 0 || getpid() != r.owner) // not in a child made by fork
        return;
    RemoveTree(AT_FDCWD, r.folder);
    const int shm = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (shm < 0)
        return;
    const size_t len = std::strlen(r.objects);
    ForEachEntry(shm, [len, &r](int dir, const char* name, bool) {
        if (std::strncmp(name, r.objects, len) == 0)
            unlinkat(dir, name, 0);
    });
    close(shm);
}

// What runs that are gone left: folders under the root, kernel objects of their namespaces.
inline void SweepGone()
{
    Run& r = TheRun();
    const int root = open(r.root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0) {
        ForEachEntry(root, [](int dir, const char* name, bool) {
            if (Gone(PidOf(name, name + std::strlen(name))))
                RemoveTree(dir, name);
        });
        close(root);
    }
    const std::string prefix = "krv." + std::to_string(getuid()) + ".fuzz-";
    const int shm = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (shm < 0)
        return;
    ForEachEntry(shm, [&prefix](int dir, const char* name, bool) {
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            return;
        const char* ns = name + prefix.size();
        const char* end = std::strchr(ns, '.');
        if (end && Gone(PidOf(ns, end)))
            unlinkat(dir, name, 0);
    });
    close(shm);
}

inline void OnSignal(int sig, siginfo_t* info, void* context)
{
    RemoveOwn();
    Run& r = TheRun();
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != sig)
            continue;
        const struct sigaction& prev = r.previous[i];
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
        if (prev.sa_handler == SIG_IGN)
            return;
        if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_ERR) {
            prev.sa_handler(sig);
            return;
        }
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
}

} // namespace detail

// The run's folder ("<root>/<tag>-<pid>"), made at the first call together with the sweep, the exit
// and signal handlers and KRV_NAMESPACE ("fuzz-<tag>-<pid>"). `tag` holds no '.' and no '/'.
inline const std::string& Folder(const char* tag)
{
    static const std::string folder = [tag] {
        detail::Run& r = detail::TheRun();
        struct stat st{};
        std::snprintf(r.root, sizeof r.root, "%s/krv-fuzz-%u",
                      stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp", getuid());
        mkdir(r.root, 0700);
        // A root that another user made first, or a link put there, is not ours: the run's store
        // and files would go where that user chose, and the sweep would remove what lies there.
        const std::string fault = plat::OutputFolder().Open(r.root);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s: not using %s (remove it, or run as another user)\n", tag, fault.c_str());
            std::abort();
        }
        detail::SweepGone();
        r.owner = getpid();
        const std::string ns = std::string("fuzz-") + tag + "-" + std::to_string(r.owner);
        const std::string folder = std::string(r.root) + "/" + tag + "-" + std::to_string(r.owner);
        const std::string objects = "krv." + std::to_string(getuid()) + "." + ns + ".";
        if (folder.size() >= sizeof r.folder || objects.size() >= sizeof r.objects) {
            std::fprintf(stderr, "%s: tag too long\n", tag);
            std::abort();
        }
        std::memcpy(r.folder, folder.c_str(), folder.size() + 1);
        std::memcpy(r.objects, objects.c_str(), objects.size() + 1);
        if (mkdir(r.folder, 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot make %s\n", tag, r.folder);
            std::abort();
        }
        setenv("KRV_NAMESPACE", ns.c_str(), 1);
        // the store, and with it the folder of named kernel objects beside it, in the run's folder
        setenv("KRV_REGISTRY", (folder + "/registry.reg").c_str(), 1);
        std::atexit(detail::RemoveOwn);
        for (size_t i = 0; i < sizeof detail::kSignals / sizeof detail::kSignals[0]; ++i) {
            struct sigaction sa{};
            sa.sa_sigaction = detail::OnSignal;
            sa.sa_flags = SA_SIGINFO | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            sigaction(detail::kSignals[i], &sa, &r.previous[i]);
        }
        return std::string(r.folder);
    }();
    return folder;
}

} // namespace fuzzrun
