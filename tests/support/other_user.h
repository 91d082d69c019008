// Another local user, for the tests that show what they can and cannot do to a run as root: a
// step run in a forked child with a numeric uid (no account needed), and a folder both can reach,
// root's with the sticky bit as /tmp is.
#pragma once

#include "tests/support/reachable_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace krvtest {

// Drops this process to uid and gid `uid`, with no supplementary groups; false when it could not.
inline bool BecomeUser(uid_t uid)
{
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Runs `step` as uid and gid `uid` (no supplementary groups) in a forked child; true when it
// returned true. Needs root.
inline bool AsUser(uid_t uid, const std::function<bool()>& step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!BecomeUser(uid))
            _exit(100);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What another user's program takes and holds (a lock, a socket): `step` runs as uid and gid `uid`
// (no supplementary groups) in a forked child, which hands its answer to the test and then holds
// what it took until this object goes. The answer is read at once, waiting at most 10 s; a child
// that gave none by then is killed at the end. `step` runs after a fork of a threaded process:
// nothing but system calls in it. Needs root.
template <class Answer>
class HeldByUser
{
  public:
    HeldByUser(uid_t uid, const std::function<Answer()>& step, Answer none) : m_answer(none)
    {
        int answer[2], release[2];
        if (pipe2(answer, O_CLOEXEC) != 0)
            return;
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(answer[0]);
            close(answer[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(answer[0]);
            close(release[1]);
            if (!BecomeUser(uid))
                _exit(100);
            const Answer got = step();
            if (write(answer[1], &got, sizeof got) != static_cast<ssize_t>(sizeof got))
                _exit(101);
            char end = 0;
            while (read(release[0], &end, 1) > 0) { // until the test closes its end
            }
            _exit(0);
        }
        close(answer[1]);
        close(release[0]);
        m_release = release[1];
        pollfd ready{answer[0], POLLIN, 0};
        Answer got{};
        if (m_pid > 0 && poll(&ready, 1, 10000) == 1 && read(answer[0], &got, sizeof got) == sizeof got) {
            m_answer = got;
            m_answered = true;
        }
        close(answer[0]);
    }
    ~HeldByUser()
    {
        if (m_release >= 0)
            close(m_release);
        if (m_pid > 0 && !m_answered)
            kill(m_pid, SIGKILL);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    HeldByUser(const HeldByUser&) = delete;
    HeldByUser& operator=(const HeldByUser&) = delete;

    // The step's answer; `none` when there was none.
    Answer Got() const { return m_answer; }

  private:
    pid_t m_pid = -1;
    int m_release = -1;
    Answer m_answer;
    bool m_answered = false;
};

// Runs `step` in a forked child that sees `passwd` and `group` as the user database (the text of
// /etc/passwd and /etc/group, bound over them in a mount namespace of its own, so the machine's stay
// as they are); true when it returned true. Needs root. The step may drop to a user (BecomeUser).
inline bool WithAccounts(const std::string& passwd, const std::string& group, const std::function<bool()>& step)
{
    const ReachableFolder files("krv-accounts", 0700);
    if (files.path.empty())
        return false;
    const std::string p = files.path + "/passwd", g = files.path + "/group";
    std::ofstream(p) << passwd;
    std::ofstream(g) << group;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(p.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(g.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            _exit(102);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether WithAccounts can run here (root, and mount namespaces allowed).
inline bool AccountsCanBeBound()
{
    if (geteuid() != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        _exit(unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder under the system's temporary folder, root's, mode 1777 (anyone makes entries, only
// their owner or root replaces them), removed with everything in it at the end.
struct StickyFolder : ReachableFolder {
    StickyFolder() : ReachableFolder("krv-shared", 01777) {}
};

} // namespace krvtest
