/*
 * Delivers debugger text to a capture function or, without one, to a descriptor chosen by an
 * environment variable. Both live in one process-wide target whose mutex stays locked during
 * delivery. The variable is read at the first output without a capture, or on an explicit reload.
 */
#include "platform/debug_output.h"

#include "platform/format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace plat {

namespace {

struct DebugTarget {
    std::mutex lock;
    bool loaded = false;
    int fd = -1;         // -1: nowhere
    bool ownsFd = false; // a file we opened
    DebugSink capture;
};

DebugTarget& Target()
{
    static DebugTarget* t = new DebugTarget; // lives to the very end of the process
    return *t;
}

void LoadLocked(DebugTarget& t)
{
    // Only a descriptor opened here is closed; stderr is borrowed and must survive a reload.
    if (t.ownsFd && t.fd >= 0)
        ::close(t.fd);
    t.fd = -1;
    t.ownsFd = false;
    const char* env = std::getenv("KRV_DEBUG_OUTPUT");
    if (env && *env) {
        if (std::strcmp(env, "stderr") == 0) {
            t.fd = STDERR_FILENO;
        } else {
            t.fd = ::open(env, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            t.ownsFd = t.fd >= 0;
        }
    }
    // Set even when the open failed, so later texts don't retry it until a reload.
    t.loaded = true;
}

} // namespace

void OutputDebugText(std::string_view text)
{
    DebugTarget& t = Target();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.capture && !t.loaded)
        LoadLocked(t);
    if (!t.capture && t.fd < 0)
        return;
    const std::string shown = Printable(text, LineFeeds::Kept);
    if (t.capture) {
        // The mutex is held here, so a sink that calls back into these functions would lock it
        // twice.
        t.capture(shown);
        return;
    }
    const char* p = shown.data();
    size_t left = shown.size();
    while (left > 0) {
        ssize_t n = ::write(t.fd, p, left);
        if (n <= 0)
            return; // debugger output is best effort
        // A write may take only part of the text; the loop sends the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void SetDebugCapture(DebugSink sink)
{
    DebugTarget& t = Target();
    std::lock_guard<std::mutex> g(t.lock);
    t.capture = std::move(sink);
}

void ReloadDebugOutputTarget()
{
    DebugTarget& t = Target();
    std::lock_guard<std::mutex> g(t.lock);
    LoadLocked(t);
}

} // namespace plat
