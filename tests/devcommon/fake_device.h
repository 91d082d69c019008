// A minimal device service over SO_DeviceCommon: its own property accessors keep DeviceEnabled
// (refusing to enable when told to) and record what reached them.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "core/opos.h"

#include <utility>
#include <vector>

// Stands in for a service without touching hardware: its method calls answer success, and number
// properties are logged in sets and gets. A test can therefore tell an access that SO_DeviceCommon
// answered itself from one it passed on to the service.
class FakeDevice final : public SO_DeviceCommon {
public:
    explicit FakeDevice(std::shared_ptr<COposTrace> trace = nullptr) : SO_DeviceCommon(std::move(trace)) {}

    int32_t OpenService(const char*, const char*) override { return OPOS_SUCCESS; }
    int32_t Close() override { return OPOS_SUCCESS; }
    int32_t Claim(int32_t) override { return OPOS_SUCCESS; }
    int32_t Release() override { return OPOS_SUCCESS; }
    int32_t CheckHealth(int32_t) override { return OPOS_SUCCESS; }
    int32_t COFreezeEvents(int32_t freeze) override
    {
        SetCOFreezeEvents(freeze);
        return OPOS_SUCCESS;
    }
    int32_t ClearInput() override { return OPOS_SUCCESS; }
    int32_t ClearOutput() override { return OPOS_SUCCESS; }
    int32_t DirectIO(int32_t, int32_t*, char*, int32_t*) override { return OPOS_SUCCESS; }

    void SetPropertyNumber(int32_t index, int32_t value) override
    {
        // Logged before the refusal check, so a refused enable still shows up here.
        sets.emplace_back(index, value);
        if (index == PIDX_DeviceEnabled) {
            // Only an enable can be refused; a value of 0 always gets through. DeviceEnabled keeps
            // its old value on refusal.
            if (value != 0 && refuseEnable) {
                ResultCode = OPOS_E_NOHARDWARE;
                return;
            }
            DeviceEnabled = value != 0 ? 1 : 0;
        }
        ResultCode = OPOS_SUCCESS;
    }
    void SetPropertyString(int32_t, const char*, int32_t) override {}
    void GetPropertyNumber(int32_t index, int32_t* value) override
    {
        // Any index but DeviceEnabled reads as 4711, which marks a value as coming from this
        // accessor.
        gets.push_back(index);
        *value = index == PIDX_DeviceEnabled ? DeviceEnabled.load() : 4711;
    }
    void GetPropertyString(int32_t, char* buffer, int32_t* length) override
    {
        // With a length of 0 the buffer is left untouched, yet the length reported is still 1.
        if (*length > 0)
            buffer[0] = 0;
        *length = 1;
    }

    using SO_DeviceCommon::CloseComMutex;
    using SO_DeviceCommon::OpenComMutex;

    bool refuseEnable = false;
    std::vector<std::pair<int32_t, int32_t>> sets;
    std::vector<int32_t> gets;
};
