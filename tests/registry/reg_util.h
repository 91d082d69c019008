// Small helpers shared by the registry tests.
#pragma once

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace regtest {

namespace reg = plat::reg;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs `body` in a child process, which exits with what it answers.
template <class F>
pid_t Spawn(F&& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// The child's exit code, or 1000 + the signal that ended it.
inline int WaitChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Every test starts from an empty store and must close every key it opened.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove(reg::StorePath());
        reg::ReloadStorePath();
        m_openAtStart = reg::OpenKeyCount();
    }
    void TearDown() override { EXPECT_EQ(reg::OpenKeyCount(), m_openAtStart) << "key handles left open"; }

    // Creates a key below HKEY_LOCAL_MACHINE and returns its handle.
    static reg::HKey Create(std::string_view path)
    {
        reg::HKey k = 0;
        EXPECT_EQ(reg::CreateKey(reg::kLocalMachine, path, &k), reg::kOk) << path;
        return k;
    }

    size_t m_openAtStart = 0;
};

} // namespace regtest
