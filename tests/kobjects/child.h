// A forked child process for cross-process tests. The child runs a body and leaves with _exit (no
// test framework in the child); it can tell the parent it is ready and wait for the parent's go.
#pragma once

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace krvtest {

class Child
{
  public:
    // Forks; the child runs `body` and exits with its result.
    explicit Child(std::function<int(Child&)> body)
    {
        if (pipe(m_up) != 0 || pipe(m_down) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(m_up[0]);
            close(m_down[1]);
            _exit(body(*this));
        }
        close(m_up[1]);
        close(m_down[0]);
        m_up[1] = m_down[0] = -1;
    }

    ~Child()
    {
        if (m_pid > 0 && !m_reaped)
            Kill();
        for (int fd : {m_up[0], m_up[1], m_down[0], m_down[1]})
            if (fd >= 0)
                close(fd);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // --- in the child
    void Ready()
    {
        const char c = 'r';
        (void)!write(m_up[1], &c, 1);
    }
    // Waits for Go (or for the parent to go away).
    void AwaitGo()
    {
        char c;
        (void)!read(m_down[0], &c, 1);
    }
    // Stays until killed (or the parent goes away).
    [[noreturn]] void Hold()
    {
        AwaitGo();
        _exit(0);
    }

    // --- in the parent
    // True when the child said Ready within `ms` real milliseconds.
    bool WaitReady(int ms = 10000)
    {
        pollfd p{m_up[0], POLLIN, 0};
        char c;
        return poll(&p, 1, ms) == 1 && read(m_up[0], &c, 1) == 1;
    }
    void Go()
    {
        const char c = 'g';
        (void)!write(m_down[1], &c, 1);
    }
    void Kill()
    {
        if (m_pid <= 0 || m_reaped)
            return;
        kill(m_pid, SIGKILL);
        Reap();
    }
    // The child's exit code (-1 when it did not exit normally).
    int Reap()
    {
        if (m_pid <= 0 || m_reaped)
            return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_up[2] = {-1, -1};   // child -> parent
    int m_down[2] = {-1, -1}; // parent -> child
};

// Whether the thread `tid` of this process sleeps in the kernel (in a wait, not running).
inline bool ThreadSleeps(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

} // namespace krvtest
