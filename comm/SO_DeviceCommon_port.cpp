// Port operations of SO_DeviceCommon.
#include "comm/SO_DeviceCommon.h"

#include "platform/format.h"
#include "platform/kernel_object.h"

namespace {

bool ChannelInRange(int32_t channel)
{
    return channel >= 0 && channel < kMaxCommChannels;
}

} // namespace

std::shared_ptr<plat::NamedMutex> SO_DeviceCommon::ComMutex(int32_t channel) const
{
    if (!ChannelInRange(channel))
        return nullptr;
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    return m_hComMutex[channel];
}

bool SO_DeviceCommon::OpenComMutex(int32_t channel)
{
    if (!ChannelInRange(channel))
        return false;
    const std::string name = plat::Format("KRVOPOS_CommMC%u", static_cast<uint32_t>(m_PortNumber));
    int error = 0;
    auto mutex = plat::NamedMutex::Create(name, nullptr, &error);
    if (!mutex) {
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : OpenCom: cannot create mutex %s, error=%d ^%s\n",
              __LINE__, name, error, m_InstanceTag);
        return false;
    }
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    m_hComMutex[channel] = std::move(mutex);
    return true;
}

void SO_DeviceCommon::CloseComMutex(int32_t channel)
{
    std::shared_ptr<plat::NamedMutex> old;
    if (!ChannelInRange(channel))
        return;
    std::lock_guard<std::mutex> g(m_hComMutexLock);
    old.swap(m_hComMutex[channel]);
}

int32_t SO_DeviceCommon::LockCom(int32_t channel, int32_t timeoutMs)
{
    Trace(Tr(), T_Oledevco, 1100, "+OleDevco       [%9ld] : LockCom(%ld, %ld) ^%s\n", __LINE__, channel, timeoutMs,
          m_InstanceTag);
    int32_t ret = 0;
    if (auto mutex = ComMutex(channel)) {
        switch (mutex->Wait(timeoutMs)) {
        case plat::WaitResult::kAcquired:
            ret = 1;
            break;
        case plat::WaitResult::kAbandoned:
            // Its former owner ended while holding it: this thread owns it now.
            Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : LockCom(%ld): mutex was abandoned, now owned ^%s\n",
                  __LINE__, channel, m_InstanceTag);
            ret = 1;
            break;
        case plat::WaitResult::kTimeout:
        case plat::WaitResult::kFailed:
            break;
        }
    }
    Trace(Tr(), T_Oledevco, 1100, "-OleDevco       [%9ld] : LockCom(%ld) ret=%ld ^%s\n", __LINE__, channel, ret,
          m_InstanceTag);
    return ret;
}

int32_t SO_DeviceCommon::UnLockCom(int32_t channel)
{
    auto mutex = ComMutex(channel);
    const int32_t ret = mutex && mutex->Release() ? 1 : 0;
    Trace(Tr(), T_Oledevco, 1100, " OleDevco       [%9ld] : UnLockCom(%ld) ret=%ld ^%s\n", __LINE__, channel, ret,
          m_InstanceTag);
    return ret;
}

// The modem lines are read through the shared port of the channel; without one nothing changes.
void SO_DeviceCommon::UpdateModemStatus(int32_t) {}
