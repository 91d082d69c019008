/*
 * Runs a service through open, claim, release and close, calling the service's own steps at fixed
 * points between the shared ones. State, Claimed and the claim semaphore carry the progress from
 * one method to the next, and each method checks them before it acts. Results go to ResultCode as
 * well as to the caller. The statistics methods pass through StateAnswer first.
 */
#include "devices/service_life.h"

#include "comm/nexus.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/kernel_object.h"

template <class... A>
void CServiceLife::Say(const LifeLine& line, int source, const A&... a) const
{
    // The arguments go to the format unchecked here, so each call must pass what its format takes,
    // source line first.
    if (line.format)
        Trace(m_service.m_pTrace.get(), m_texts.topic, line.level, line.format, source, a...);
}

int32_t CServiceLife::Open(const std::function<int32_t()>& configure, const std::function<void()>& joinPeers)
{
    GetNexus().SetTrace(m_service.m_pTrace);
    if (m_service.State.load() != OPOS_S_CLOSED) {
        Say(m_texts.alreadyOpen, __LINE__);
        return Answer(m_service, OPOS_E_ILLEGAL);
    }
    const int32_t rc = configure();
    if (rc != OPOS_SUCCESS) {
        // configure may have made the semaphore before it failed, so it is dropped here.
        m_service.State = OPOS_S_CLOSED;
        m_service.m_hClaimSemaphore.reset();
        return Answer(m_service, rc);
    }
    // The service is idle before joinPeers runs, so a peer linked there finds it open.
    m_service.State = OPOS_S_IDLE;
    joinPeers();
    return Answer(m_service, OPOS_SUCCESS);
}

int32_t CServiceLife::Close(const std::function<void()>& stop, const std::function<void()>& closed)
{
    Say(m_texts.closing, __LINE__);
    // The registered service leaves the registry at its own close, whichever one closes last.
    m_peers.Leave(&m_service);
    if (m_service.State.load() == OPOS_S_CLOSED) {
        Say(m_texts.alreadyClosed, __LINE__, __LINE__);
        return Answer(m_service, OPOS_E_CLOSED);
    }
    // stop runs while State and the semaphore are still intact, because a Release called from it
    // needs both.
    stop();
    m_service.m_hClaimSemaphore.reset();
    m_service.State = OPOS_S_CLOSED;
    if (closed)
        closed();
    return Answer(m_service, OPOS_SUCCESS);
}

int32_t CServiceLife::Claim(int32_t timeoutMs, std::optional<int32_t> minimum, const std::function<int32_t()>& claimed)
{
    // With a minimum of 500, a timeout of 100 becomes 500 and 800 stays. The range check below
    // sees the raised value.
    if (minimum && *minimum > timeoutMs) {
        if (m_texts.minimumTimeout.format)
            Trace(m_service.m_pTrace.get(), T_Dev_prt, m_texts.minimumTimeout.level, m_texts.minimumTimeout.format, __LINE__,
                  *minimum);
        timeoutMs = *minimum;
    }
    if (timeoutMs < -1) {
        Say(m_texts.illegalTimeout, __LINE__);
        return Answer(m_service, OPOS_E_ILLEGAL);
    }
    if (m_service.State.load() == OPOS_S_CLOSED) {
        Say(m_texts.claimClosed, __LINE__);
        return Answer(m_service, OPOS_E_CLOSED);
    }
    if (m_service.Claimed.load()) {
        Say(m_texts.alreadyClaimed, __LINE__);
        return Answer(m_service, OPOS_SUCCESS);
    }
    // The local copy keeps the semaphore alive through the wait even if the member is reset
    // meanwhile. A service without a semaphore answers as if the time had run out.
    const std::shared_ptr<plat::NamedSemaphore> sem = m_service.m_hClaimSemaphore;
    if (!sem || sem->Wait(timeoutMs) != plat::WaitResult::kAcquired) {
        Say(m_texts.claimedElsewhere, __LINE__);
        Trace(m_service.m_pTrace.get(), m_texts.topic, m_texts.claimedElsewhere.level, " ServiceLife    [%9ld] : Claim: %s\n",
              __LINE__, m_service.ClaimNotHadText(timeoutMs));
        return Answer(m_service, OPOS_E_TIMEOUT);
    }
    if (claimed) {
        if (const int32_t rc = claimed()) {
            // Without this the semaphore would stay taken although Claimed is still 0, and Release
            // would refuse to give it back.
            sem->Release();
            return Answer(m_service, rc);
        }
    }
    m_service.Claimed = 1;
    return Answer(m_service, OPOS_SUCCESS);
}

int32_t CServiceLife::Release(const std::function<void()>& release)
{
    // The format doubles as a switch: when it is null, a closed service goes on to the claim
    // check.
    if (m_texts.releaseClosed.format && m_service.State.load() == OPOS_S_CLOSED) {
        Say(m_texts.releaseClosed, __LINE__);
        return Answer(m_service, OPOS_E_CLOSED);
    }
    if (!m_service.Claimed.load()) {
        Say(m_texts.releaseUnclaimed, __LINE__, __LINE__);
        return Answer(m_service, OPOS_E_ILLEGAL);
    }
    // The service's own part runs while the semaphore is still held, so no other claimant gets in
    // before it is finished.
    release();
    if (m_service.m_hClaimSemaphore)
        m_service.m_hClaimSemaphore->Release();
    m_service.Claimed = 0;
    return Answer(m_service, OPOS_SUCCESS);
}

int32_t CServiceLife::StateAnswer(bool needEnabled)
{
    int32_t rc = OPOS_SUCCESS;
    // The first state that fails decides: a closed service answers closed even if it is also
    // unclaimed and disabled. On success ResultCode keeps its earlier value.
    if (m_service.State.load() == OPOS_S_CLOSED) {
        Say(m_texts.stateClosed, __LINE__);
        rc = OPOS_E_CLOSED;
    } else if (m_texts.stateUnclaimed.format && !m_service.Claimed.load()) {
        Say(m_texts.stateUnclaimed, __LINE__);
        rc = OPOS_E_NOTCLAIMED;
    } else if (needEnabled && !m_service.DeviceEnabled.load()) {
        Say(m_texts.stateDisabled, __LINE__, __LINE__, OPOS_E_DISABLED);
        rc = OPOS_E_DISABLED;
    }
    if (rc != OPOS_SUCCESS)
        m_service.ResultCode = rc;
    return rc;
}

int32_t CServiceLife::ResetStatistics()
{
    // The default argument applies, so the device must also be enabled.
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(m_service, false, m_texts.resetStatistics);
}

int32_t CServiceLife::RetrieveStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(m_service, true, m_texts.retrieveStatistics);
}

int32_t CServiceLife::UpdateStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(m_service, false, m_texts.updateStatistics);
}
