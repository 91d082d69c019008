// Another process's step at the very moment between the platform's look at a file and its open (the
// store, a library, a folder of a walked path, a trace file): while a PutBetweenLookAndOpen lives, the
// first time the platform is about to open `path` after looking at it, `put` runs (a rename into
// place, as a writer or an install does); or, made by AtEveryLook, `step` runs at every such time with
// the look's number (0 first). So the race is certain, not won now and then.
#pragma once

#include "platform/look_again.h"

#include <functional>
#include <string>
#include <utility>

namespace krvtest {

class PutBetweenLookAndOpen {
public:
    PutBetweenLookAndOpen(std::string path, std::function<void()> put)
        : PutBetweenLookAndOpen(std::move(path), [put = std::move(put)](int look) {
              if (look == 0)
                  put();
          }, 0)
    {
    }
    static PutBetweenLookAndOpen AtEveryLook(std::string path, std::function<void(int look)> step)
    {
        return PutBetweenLookAndOpen(std::move(path), std::move(step), 0);
    }
    ~PutBetweenLookAndOpen() { plat::detail::SetBetweenLookAndOpen(nullptr); }
    PutBetweenLookAndOpen(const PutBetweenLookAndOpen&) = delete;
    PutBetweenLookAndOpen& operator=(const PutBetweenLookAndOpen&) = delete;

    // How often the platform was about to open `path` after a look (the first time, `put` ran).
    int Looks() const { return TheState().looks; }

private:
    PutBetweenLookAndOpen(std::string path, std::function<void(int)> step, int)
    {
        State& s = TheState();
        s.path = std::move(path);
        s.step = std::move(step);
        s.looks = 0;
        plat::detail::SetBetweenLookAndOpen(Step);
    }

    struct State {
        std::string path;
        std::function<void(int)> step;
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
        if (path == s.path)
            s.step(s.looks++);
    }
};

} // namespace krvtest
