// Hosting on the message service's default port, 26000. These tests run alone (RUN_SERIAL, see
// tests/net/CMakeLists.txt): every other test uses a free port.
#include <sstream>
#include <string>

#include "net/net_commands.h"
#include "raw_peer.h"

namespace {

using DefaultPortTest = NetTest;

TEST_F(DefaultPortTest, PortTextWithoutAUsablePortHostsOn26000) {
    {
        RawSocket probe = RawSocket::Listen(kNetDefaultPort);
        if (!probe.Valid()) GTEST_SKIP() << "port 26000 is in use";
    }
    // Not above 0, not a number, or 0 after the modulo 65,536.
    for (const char* text : {"0", "-5", "", "abc", "65536", "131072.9"}) {
        ASSERT_EQ(NetHost(text), 1.0) << text;
        int32_t id = 0;
        RawSocket peer = JoinRaw(kNetDefaultPort, "p", &id);
        EXPECT_EQ(id, 101) << text;
    }
    int port = FreeLoopbackPort();
    ASSERT_EQ(NetHost(String(std::to_string(port + 65536).c_str())), 1.0);
    EXPECT_TRUE(RawSocket::Connect(port).Valid());
}

TEST_F(DefaultPortTest, LocalAddressesEndTheSessionAndListLoopback) {
    int port = HostOnFreePort();
    std::string text = StringCStr(NetLocalAddresses());
    EXPECT_FALSE(RawSocket::Connect(port).Valid()) << "the session still runs";
    std::istringstream in(text);
    bool loopback = false;
    for (std::string address; std::getline(in, address, '|');) {
        EXPECT_FALSE(address.empty()) << text;
        loopback |= address == "127.0.0.1";
    }
    EXPECT_TRUE(loopback) << text;
}

}  // namespace
