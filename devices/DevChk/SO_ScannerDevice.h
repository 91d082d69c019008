// SO_ScannerDevice: the service object of the check scanner, a unit of a receipt printer with a slip
// path. It talks to the scanner over the printer's channel (the port settings of the printer entry
// its "Uses" names) and receives the scanned images over an image channel of its own.
//
// This build carries the service's frame: construction and destruction, the state answers of its
// operations and methods, and its place among the peers of its channel. The device work
// (configuration, claim, enabling with its threads, insertion, removal and images) answers
// OPOS_E_FAILURE until it is built.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/neighbour.h"

#include <atomic>
#include <cstdint>
#include <memory>

class SO_ScannerDevice final : public SO_DeviceCommon {
public:
    explicit SO_ScannerDevice(std::shared_ptr<COposTrace> trace);
    // Closes the service when it is still open.
    ~SO_ScannerDevice();

    // ---- virtual operations 0-12
    int32_t OpenService(const char* deviceClass, const char* deviceName) override;
    int32_t Close() override;
    int32_t Claim(int32_t timeoutMs) override;
    int32_t Release() override;
    int32_t CheckHealth(int32_t level) override;
    int32_t COFreezeEvents(int32_t freeze) override;
    int32_t ClearInput() override;
    int32_t ClearOutput() override;
    int32_t DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength) override;
    void SetPropertyNumber(int32_t index, int32_t value) override;
    void SetPropertyString(int32_t index, const char* text, int32_t length) override;
    void GetPropertyNumber(int32_t index, int32_t* value) override;
    void GetPropertyString(int32_t index, char* buffer, int32_t* pLength) override;
    int32_t GetPropertyDataLength(int32_t, int32_t defaultLength) override { return defaultLength; }

    // ---- device methods
    int32_t BeginInsertion(int32_t timeoutMs);
    int32_t EndInsertion();
    int32_t BeginRemoval(int32_t timeoutMs);
    int32_t EndRemoval();
    int32_t RetrieveImage(int32_t cropAreaId);
    int32_t ResetStatistics();
    int32_t RetrieveStatistics();
    int32_t UpdateStatistics();

    // ---- peers (the open's last step)
    // Registers the first check scanner opened in the process with the peer registry.
    void JoinPeers();
    // Peer registry callbacks: (peer, scanner).
    static void NexusRegister(SO_DeviceCommon* peer, SO_DeviceCommon* scanner);
    static void NexusUnregister(SO_DeviceCommon* peer, SO_DeviceCommon* scanner);

    // ---- state
    int32_t AutoDisable = 0;
    std::atomic<int32_t> m_bInsertion{0}; // a BeginInsertion succeeded
    std::atomic<int32_t> m_bRemoval{0};   // a BeginRemoval was made
    std::atomic<SO_DeviceCommon*> m_PeerMICR{nullptr};
    std::atomic<SO_DeviceCommon*> m_PeerPrinter{nullptr};
    std::atomic<SO_DeviceCommon*> m_PeerDrawer{nullptr};

private:
    // The answers before a device method reaches the device: 101, 103, 105, or 0 to go on.
    int32_t StateAnswer(bool needEnabled = true);

    CPeerMembership m_Peers;
};
