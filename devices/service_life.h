// The life cycle the cash drawer, MICR and check scanner services share: open (configuration, then
// the peers), claim, release, close (leave the peers, the service's own stopping, disabling and
// releasing, then closed), the state answers and the three statistics methods. Each service gives
// its trace texts and its own steps; what is the same for all three is written here once.
#pragma once

#include "devices/neighbour.h"

#include <cstdint>
#include <functional>
#include <optional>

// One trace line: its level and format (null: not written). A format takes the source line first
// (twice where the text names it twice); formats that name none leave it unused.
struct LifeLine {
    int level = 0;
    const char* format = nullptr;
};

// What one service says, under its topic, and where its answers differ.
struct ServiceLifeTexts {
    int topic = 0;
    LifeLine alreadyOpen;       // OpenService of an open service
    LifeLine closing;           // Close entered
    LifeLine alreadyClosed;     // Close of a closed service
    LifeLine minimumTimeout;    // (line, the minimum) a Claim timeout raised to the configured minimum
    LifeLine illegalTimeout;    // Claim with a timeout below -1
    LifeLine claimClosed;       // Claim of a closed service
    LifeLine alreadyClaimed;    // Claim of a claimed service
    LifeLine claimedElsewhere;  // the claim semaphore not had in time
    LifeLine releaseClosed;     // Release of a closed service; null: it answers as one not claimed
    LifeLine releaseUnclaimed;  // Release of a service not claimed
    LifeLine stateClosed;       // the state answers: closed,
    LifeLine stateUnclaimed;    // not claimed (null: a service that needs no claim),
    LifeLine stateDisabled;     // (line, line, OPOS_E_DISABLED) disabled
    const char* resetStatistics = nullptr;
    const char* retrieveStatistics = nullptr;
    const char* updateStatistics = nullptr;
};

// The shared steps of one service, with its texts and its place in the peer registry.
class CServiceLife {
public:
    CServiceLife(SO_DeviceCommon& service, CPeerMembership& peers, const ServiceLifeTexts& texts)
        : m_service(service), m_peers(peers), m_texts(texts)
    {
    }

    // OpenService: refused (OPOS_E_ILLEGAL) while open; `configure` reads the entry (and makes the
    // claim semaphore). On success the service is idle and `joinPeers` runs; on failure it stays
    // closed without a semaphore. The answer is left in ResultCode.
    int32_t Open(const std::function<int32_t()>& configure, const std::function<void()>& joinPeers);

    // Close: the service leaves the peer registry (whether open or not); a closed one answers
    // OPOS_E_CLOSED. `stop` is the service's own work (threads, disabling, releasing, in its order);
    // then the semaphore goes and the service is closed; `closed` runs last.
    int32_t Close(const std::function<void()>& stop, const std::function<void()>& closed = {});

    // Claim: the timeout raised to `minimum` when one is configured; a timeout below -1 is illegal; a
    // closed service answers OPOS_E_CLOSED, a claimed one success. With the semaphore had, `claimed`
    // does the service's own part (0, or the answer; the semaphore is given back then).
    int32_t Claim(int32_t timeoutMs, std::optional<int32_t> minimum = {},
                  const std::function<int32_t()>& claimed = {});

    // Release: `release` is the service's own part, between the checks and giving the semaphore back.
    int32_t Release(const std::function<void()>& release);

    // 0 when the service is open, claimed (where it needs a claim) and, with `needEnabled`, enabled;
    // else the state's answer, left in ResultCode.
    int32_t StateAnswer(bool needEnabled = true);

    // The statistics methods of a service that keeps none: the state answers, then StatisticsResult.
    int32_t ResetStatistics();
    int32_t RetrieveStatistics();
    int32_t UpdateStatistics();

private:
    template <class... A>
    void Say(const LifeLine& line, int source, const A&... a) const;

    SO_DeviceCommon& m_service;
    CPeerMembership& m_peers;
    const ServiceLifeTexts& m_texts;
};
