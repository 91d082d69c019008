// The printer's table of stored logos: the reply read record by record into m_LogoInfo, a reply cut
// short, and a port that another thread holds.
#include "tests/claim/claim_fixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace claimtest {
namespace {

using Logos = std::vector<sim::LogoRecord>;

TEST_F(ClaimTest, LogoTable)
{
    MakeEntry(12);
    P* p = Ready();
    struct Case {
        const char* what;
        Logos logos;
        size_t keep; // bytes of the reply the printer sends
        int32_t result;
        Logos stored; // what m_LogoInfo holds afterwards
    };
    const Case cases[] = {
        {"no logos", {}, SIZE_MAX, 1, {}},
        {"two logos", {{3, 200, 96}, {255, 0x1234, 0x0102}}, SIZE_MAX, 1, {{3, 200, 96}, {255, 0x1234, 0x0102}}},
        {"second record cut short", {{3, 200, 96}, {9, 64, 64}}, 1 + 35 + 20, -1, {{3, 200, 96}}},
        {"count without records", {{3, 200, 96}}, 1, -1, {}},
        {"no reply", {{3, 200, 96}}, 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // a table left from an earlier read is emptied first
        p->m_LogoInfo[100] = {1, 1};
        sim.SetLogoTable(c.logos, c.keep);
        sim.ClearLog();
        const uint64_t start = Now();
        EXPECT_EQ(p->GetLogoInfo(), c.result);
        EXPECT_LT(Now() - start, 5000u);
        size_t nonZero = 0;
        for (const auto& e : p->m_LogoInfo)
            nonZero += (e.width != 0 || e.height != 0) ? 1 : 0;
        EXPECT_EQ(nonZero, c.stored.size());
        for (const sim::LogoRecord& l : c.stored) {
            EXPECT_EQ(p->m_LogoInfo[l.number].width, l.width) << int(l.number);
            EXPECT_EQ(p->m_LogoInfo[l.number].height, l.height) << int(l.number);
        }
        EXPECT_EQ(Commands(sim), std::vector<std::string>{"1D 9C 00 01"});
        // the port is free again
        EXPECT_EQ(p->LockCom(p->CommChannel, 0), 1);
        EXPECT_EQ(p->UnLockCom(p->CommChannel), 1);
    }
    EXPECT_NE(trace.Text().find(" : OPOSDev.GetLogoInfo() failed: bytesRead=20, lngResult=-1\n"), std::string::npos);
    EXPECT_NE(trace.Text().find(" : OPOSDev.GetLogoInfo() success: bytesRead=35, lngResult=1, id=255 width=4660, "
                                "height=258\n"),
              std::string::npos);

    // Type 6 off the Torvane platform has no logo table.
    p->m_myPrinter_type = 6;
    p->m_bTorvanePlatform = 0;
    sim.ClearLog();
    EXPECT_EQ(p->GetLogoInfo(), -1);
    EXPECT_TRUE(Commands(sim).empty());
    p->m_myPrinter_type = 12;
}

// Another thread holds the port: no query, -1 after the lock's 200 ms, and the other thread's lock
// is left as it was.
TEST_F(ClaimTest, LogoTableWithoutThePortLock)
{
    MakeEntry(12);
    P* p = Ready();
    sim.SetLogoTable({{3, 200, 96}});
    std::mutex m;
    std::condition_variable cv;
    bool locked = false;
    bool done = false;
    std::thread holder([&] {
        const bool got = p->LockCom(p->CommChannel, -1) == 1;
        std::unique_lock g(m);
        locked = got;
        cv.notify_all();
        cv.wait(g, [&] { return done; });
        if (got)
            p->UnLockCom(p->CommChannel);
    });
    {
        std::unique_lock g(m);
        cv.wait(g, [&] { return locked; });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->GetLogoInfo(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(p->LockCom(p->CommChannel, 0), 0) << "the holder's lock was released";
    EXPECT_TRUE(Commands(sim).empty());
    EXPECT_EQ(p->m_LogoInfo[3].width, 0u);
    {
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_EQ(p->GetLogoInfo(), 1);
    EXPECT_EQ(p->m_LogoInfo[3].width, 200u);
}

} // namespace
} // namespace claimtest
