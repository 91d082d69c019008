// SO_MICRDevice: the service object of the MICR reader in the slip path of a POS printer. It has no
// connection of its own: it talks to the reader over the printer's channel, whose settings its
// registry entry names through "Uses".
//
// This build carries the service's frame: construction and destruction, the state answers of its
// operations and methods, its MICR data record, its place among the peers of its channel, and the
// channel hand-over with the printer service. The device work (configuration, claim, reading a
// cheque, insertion and removal) answers OPOS_E_FAILURE until it is built.
#pragma once

#include "comm/SO_DeviceCommon.h"
#include "devices/micr_data.h"
#include "devices/neighbour.h"

#include <atomic>
#include <cstdint>
#include <memory>

class SO_MICRDevice final : public SO_DeviceCommon {
public:
    explicit SO_MICRDevice(std::shared_ptr<COposTrace> trace);
    // Closes the service when it is still open.
    ~SO_MICRDevice();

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
    int32_t ResetStatistics(const char* names);
    // *pText: in, the statistics asked for; out, the statistics document (unchanged without printer).
    int32_t RetrieveStatistics(char** pText);
    int32_t UpdateStatistics(const char* settings);
    // Empties the MICR data record (check type and country code 99); answers 0 in any state.
    int32_t ClearInputProperties();

    // ---- peers (the open's last step)
    // Registers the first MICR service opened in the process with the peer registry.
    void JoinPeers();
    // Peer registry callbacks: (peer, MICR).
    static void LinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* micr);
    static void UnlinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* micr);

    // ---- called by the printer service (single-device option)
    // Gives the channel to the printer: 1 for no MICR; CloseCom's result, or OPOS_E_FAILURE.
    static int32_t CloseComWithPrinter(SO_MICRDevice* micr);
    // Takes it back: OpenCom's result, 1 when still open, 0 for no MICR, no hand-over or failure.
    static int32_t ReopenComWithPrinter(SO_MICRDevice* micr);

    // ---- state
    CMICRData m_MICRData;
    bool m_UseMinClaimTimeout = false;
    int32_t m_MinClaimTimeoutValue = -5;
    int32_t AutoDisable = 0;
    int32_t HasScanner = 0;
    int32_t m_SingleDeviceOption = 0;
    int32_t m_UseUSBAccept = 0;
    std::atomic<int32_t> bComOpened{0};        // the claim opened the shared channel
    std::atomic<int32_t> m_ClosedByPrinter{0}; // the printer has closed the channel
    std::atomic<int32_t> m_myBeginInsertion{0};
    std::atomic<int32_t> m_myBeginRemoval{0};
    std::atomic<SO_DeviceCommon*> mPOSPrinterServiceObject{nullptr};
    std::atomic<SO_DeviceCommon*> mCheckScannerServiceObject{nullptr};

private:
    // The answers before a device method reaches the device: 101, 103, 105, or 0 to go on.
    int32_t StateAnswer();
    int32_t TimeoutAnswer(int32_t timeoutMs);

    CPeerMembership m_Peers;
};
