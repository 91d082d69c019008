/*
 * Runs ConfigCom of a fake device against registry entries and checks the result codes, the
 * settings taken over and the defaults written back. A test fills a fresh key with text values,
 * mostly kSerial with changes, calls ConfigCom on a new FakeDevice, and then looks at the device
 * and sometimes at the key again. The USB type, a global, lives outside the device and outlasts a
 * test, so a test that changes it has to put it back.
 */
#include "fake_device.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace reg = plat::reg;

namespace {

// A fresh device entry per case, written from a map of text values.
class ConfigComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number rises with every call, also when a test calls SetUp itself. TearDown only
        // closes the key and does not delete it, so the new name is what separates one case from
        // the next.
        static int n = 0;
        m_path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Config" + std::to_string(++n);
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, m_path, &m_key), reg::kOk);
    }
    void TearDown() override { reg::CloseKey(m_key); }

    void Write(const std::map<std::string, std::string>& values)
    {
        for (const auto& [name, text] : values)
            ASSERT_EQ(reg::SetString(m_key, name, text), reg::kOk);
    }
    // Tells a missing value from one that holds an empty text.
    std::optional<std::string> Read(const std::string& name)
    {
        std::string s;
        if (!reg::GetString(m_key, name, &s))
            return std::nullopt;
        return s;
    }

    std::string m_path;
    // Opened by SetUp and closed by TearDown; a test that wants another key must call them in that
    // order or leak the handle.
    reg::HKey m_key = 0;
};

// The smallest entry that is accepted: the table below shows that leaving out any one of these
// four values is an error.
const std::map<std::string, std::string> kSerial = {
    {"Protocol", "DTR"}, {"Port", "COM1"}, {"Baudrate", "9600"}, {"Parity", "NONE"}};

} // namespace

TEST_F(ConfigComTest, Table)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> change; // over kSerial; "" removes a value
        // The expected return value, also stored in ResultCode. When it is not 0, extended gives
        // the reason and the port and protocol columns are not looked at.
        int32_t result;
        int32_t extended;
        int32_t port;
        int32_t protocol;
    };
    // Failures share the result 104 and differ in the extended code: 0x1000 for a missing value,
    // 0x1002 port, 0x1003 baud rate, 0x1004 parity, 0x1005 protocol. A protocol text of 100
    // characters counts as missing, not as unknown. COM ports run from 1 to 256, and a port text
    // starting with USB gives 10 whatever follows: USB001 and USBxyz alike. Protocol and parity
    // names are case-sensitive.
    const Case cases[] = {
        {"serial COM1", {}, 0, 0, 1, kProtocolDTR},
        {"COM256", {{"Port", "COM256"}}, 0, 0, 256, kProtocolDTR},
        {"USB001 on USB", {{"Protocol", "USB"}, {"Port", "USB001"}}, 0, 0, 10, kProtocolUSB},
        {"USB port on a serial protocol", {{"Protocol", "XON"}, {"Port", "USBxyz"}}, 0, 0, 10, kProtocolXON},
        {"TCP port", {{"Protocol", "ETHERNET"}, {"Port", "9100"}, {"Address", "127.0.0.1"}}, 0, 0, 9100,
         kProtocolETHERNET},
        {"COM0", {{"Port", "COM0"}}, 104, 0x1002, 0, 0},
        {"COM257", {{"Port", "COM257"}}, 104, 0x1002, 0, 0},
        {"LPT1", {{"Port", "LPT1"}}, 104, 0x1002, 0, 0},
        {"TCP port 0", {{"Protocol", "ETHERNET"}, {"Port", "http"}}, 104, 0x1002, 0, 0},
        {"lower-case protocol", {{"Protocol", "dtr"}}, 104, 0x1005, 0, 0},
        {"unknown protocol", {{"Protocol", "SPI"}}, 104, 0x1005, 0, 0},
        {"no protocol", {{"Protocol", ""}}, 104, 0x1000, 0, 0},
        {"no port", {{"Port", ""}}, 104, 0x1000, 0, 0},
        {"USB without Baudrate", {{"Protocol", "USB"}, {"Port", "USB001"}, {"Baudrate", ""}}, 104, 0x1000, 0, 0},
        {"no parity", {{"Parity", ""}}, 104, 0x1000, 0, 0},
        {"baud rate 9601", {{"Baudrate", "9601"}}, 104, 0x1003, 0, 0},
        {"parity mark", {{"Parity", "MARK"}}, 104, 0x1004, 0, 0},
        {"lower-case parity", {{"Parity", "odd"}}, 104, 0x1004, 0, 0},
        {"protocol text too long", {{"Protocol", std::string(100, 'X')}}, 104, 0x1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Write only adds or replaces values, so a reused key would still hold what an earlier
        // case stored and the "missing" cases would not be missing.
        TearDown();
        SetUp();
        auto values = kSerial;
        for (const auto& [name, text] : c.change) {
            if (text.empty())
                values.erase(name);
            else
                values[name] = text;
        }
        Write(values);
        FakeDevice d;
        // A start value that no case expects, so a failing case passes only if ConfigCom sets the
        // code.
        d.ResultCodeExtended = -1;
        EXPECT_EQ(d.ConfigCom(0, m_key, 0), c.result);
        EXPECT_EQ(d.ResultCode.load(), c.result);
        if (c.result != 0) {
            EXPECT_EQ(d.ResultCodeExtended.load(), c.extended);
            // After a failure the settings of the device are not checked.
            continue;
        }
        EXPECT_EQ(d.m_PortNumber, c.port);
        EXPECT_EQ(d.m_flowProtocol, c.protocol);
        EXPECT_EQ(GetLastProtocolText(), values["Protocol"]);
    }
}

TEST_F(ConfigComTest, DefaultsAreWrittenBack)
{
    Write(kSerial);
    FakeDevice d;
    // Set to something other than 0, so the check below shows that ConfigCom resets it.
    d.m_PowerNotify = 1;
    ASSERT_EQ(d.ConfigCom(5, m_key, 0), 0);
    // None of these names is in kSerial, so finding them in the key proves that ConfigCom stored
    // its defaults, as text.
    const std::map<std::string, std::string> written = {
        {"UsbType", "1"}, {"ErrorDelay", "20"}, {"CapPowerReporting", "2"}, {"flowOffTimeout", "4000"},
        {"flowBlocksize", "64"}, {"CommReadTotalTimeoutConstant", "250"},
        {"CommWriteTotalTimeoutConstant", "1000"}, {"CommChannel", "0"}};
    for (const auto& [name, text] : written)
        EXPECT_EQ(Read(name), text) << name;
    // These two have no default and are left absent.
    EXPECT_EQ(Read("Address"), std::nullopt);
    EXPECT_EQ(Read("singleDevice"), std::nullopt);
    EXPECT_EQ(d.CommChannel, 0); // the value in the entry replaces the channel passed in
    EXPECT_EQ(d.m_flowOffTimeout, 4000);
    EXPECT_EQ(d.m_flowBlocksize, 64u);
    EXPECT_EQ(d.CapPowerReporting.load(), 2);
    EXPECT_EQ(d.PowerState.load(), 2000);
    EXPECT_EQ(d.m_PowerNotify.load(), 0);
    EXPECT_EQ(g_UsbType.load(), 1);
    EXPECT_EQ(GetErrorDelay(), 20);
}

TEST_F(ConfigComTest, StoredValuesAndChannelRange)
{
    auto values = kSerial;
    // Each value differs from the default. 40 is outside the channel range, and the result is then
    // channel 0, not the 3 passed in. A bad value such as this or the -1 is replaced in the device
    // only; the entry keeps it.
    values.insert({{"UsbType", "0"}, {"CommChannel", "40"}, {"flowOffTimeout", "-1"}, {"flowBlocksize", "16"},
                   {"CapPowerReporting", "1"}, {"Address", "10.0.0.7"}});
    Write(values);
    FakeDevice d;
    ASSERT_EQ(d.ConfigCom(3, m_key, 0), 0);
    EXPECT_EQ(d.CommChannel, 0);
    EXPECT_EQ(Read("CommChannel"), "40"); // left as it was
    EXPECT_EQ(g_UsbType.load(), 0);
    EXPECT_EQ(d.m_flowOffTimeout, 4000) << "a flow-off time-out that never ends is no setting";
    EXPECT_EQ(Read("flowOffTimeout"), "-1") << "the entry keeps what it holds";
    EXPECT_EQ(d.m_flowBlocksize, 16u);
    EXPECT_EQ(d.CapPowerReporting.load(), 1);
    EXPECT_EQ(d.m_PrinterAddress, "10.0.0.7");

    // A channel in range is taken; a number stored with another type takes its default.
    ASSERT_EQ(reg::SetString(m_key, "CommChannel", "31"), reg::kOk);
    const uint32_t dword = 9000;
    // The number 9000 has the wrong type and is not used. Unlike the -1 above, it is also
    // overwritten in the entry, with the default 4000 as text.
    ASSERT_EQ(reg::SetValue(m_key, "flowOffTimeout", reg::kTypeDword, &dword, sizeof dword), reg::kOk);
    ASSERT_EQ(reg::SetString(m_key, "flowBlocksize", "0"), reg::kOk);
    // Same device and key as before, so this call also shows that settings from the first one are
    // replaced.
    ASSERT_EQ(d.ConfigCom(0, m_key, 0), 0);
    EXPECT_EQ(d.CommChannel, 31);
    EXPECT_EQ(d.m_flowOffTimeout, 4000);
    EXPECT_EQ(Read("flowOffTimeout"), "4000");
    EXPECT_EQ(d.m_flowBlocksize, 64u); // a block of no bytes is never used
    // The first call set this global to 0; back to 1, the default, for the tests that follow.
    g_UsbType = 1;
}

TEST_F(ConfigComTest, SerialSettingsAndTimeouts)
{
    struct Case {
        const char* baud;
        const char* parity;
        // Expected time-out multipliers. The one for reading is 50 at every rate, while the one
        // for writing falls as the line gets faster: 8 at 1200 baud, 2 at 4800, 1 at 9600. At
        // 115200 it is still 1.
        uint32_t readMult;
        uint32_t writeMult;
        uint8_t parityByte;
    };
    const Case cases[] = {
        {"9600", "NONE", 50, 1, plat::NOPARITY},   {"1200", "ODD", 50, 8, plat::ODDPARITY},
        {"4800", "EVEN", 50, 2, plat::EVENPARITY}, {"115200", "NONE", 50, 1, plat::NOPARITY},
        {"33600", "NONE", 50, 1, plat::NOPARITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        auto values = kSerial;
        values["Baudrate"] = c.baud;
        values["Parity"] = c.parity;
        values["CommReadTotalTimeoutConstant"] = "300";
        values["CommWriteTotalTimeoutConstant"] = "700";
        // One key serves all cases here, because every case writes the same names and so replaces
        // all that the one before had set.
        Write(values);
        FakeDevice d;
        ASSERT_EQ(d.ConfigCom(0, m_key, 0), 0);
        // The constants must be the stored 300 and 700, not the defaults 250 and 1000.
        EXPECT_EQ(d.m_CommTimeouts.ReadIntervalTimeout, 0u);
        EXPECT_EQ(d.m_CommTimeouts.ReadTotalTimeoutMultiplier, c.readMult);
        EXPECT_EQ(d.m_CommTimeouts.ReadTotalTimeoutConstant, 300u);
        EXPECT_EQ(d.m_CommTimeouts.WriteTotalTimeoutMultiplier, c.writeMult);
        EXPECT_EQ(d.m_CommTimeouts.WriteTotalTimeoutConstant, 700u);

        // Starts from a value-initialised block and sets just the fields that matter. The
        // comparison covers the whole structure, so a field not named here must keep its initial
        // value in the device too.
        plat::DCB want{};
        want.BaudRate = static_cast<uint32_t>(std::stoul(c.baud));
        // The parity flag is expected only with ODD or EVEN. The DTR and RTS modes are small
        // numbers inside Flags, so they are shifted to their places first.
        want.Flags = plat::kDcbBinary | (c.parityByte != plat::NOPARITY ? plat::kDcbParity : 0u) |
                     (plat::DTR_CONTROL_ENABLE << plat::kDcbDtrControlShift) |
                     (plat::RTS_CONTROL_ENABLE << plat::kDcbRtsControlShift);
        want.ByteSize = 8;
        want.Parity = c.parityByte;
        want.StopBits = plat::ONESTOPBIT;
        EXPECT_EQ(std::memcmp(&want, &d.m_Dcb, sizeof want), 0);
        // The length is not assigned above; this check pins it to a number of its own.
        EXPECT_EQ(d.m_Dcb.DCBlength, 28u);
    }
}
