// Another process's step at the very moment between the platform's look at a file and its open (the
// store, a library, a folder of a walked path): while a PutBetweenLookAndOpen lives, the first time
// the platform is about to open `path` after looking at it, `put` runs (a rename into place, as a
// writer or an install does). So the race is certain, not won now and then.
#pragma once

#include "platform/look_again.h"

#include <functional>
#include <string>
#include <utility>

namespace krvtest {

class PutBetweenLookAndOpen {
public:
    PutBetweenLookAndOpen(std::string path, std::function<void()> put)
    {
        State& s = TheState();
        s.path = std::move(path);
        s.put = std::move(put);
        s.looks = 0;
        plat::detail::SetBetweenLookAndOpen(Step);
    }
    ~PutBetweenLookAndOpen() { plat::detail::SetBetweenLookAndOpen(nullptr); }
    PutBetweenLookAndOpen(const PutBetweenLookAndOpen&) = delete;
    PutBetweenLookAndOpen& operator=(const PutBetweenLookAndOpen&) = delete;

    // How often the platform was about to open `path` after a look (the first time, `put` ran).
    int Looks() const { return TheState().looks; }

private:
    struct State {
        std::string path;
        std::function<void()> put;
        int looks = 0;
    };
    static State& TheState()
    {
        static State s;
        return s;
    }
    static void Step(const std::string& path)
    {
        State& s = TheState();
        if (path == s.path && s.looks++ == 0)
            s.put();
    }
};

} // namespace krvtest
