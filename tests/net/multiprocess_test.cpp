// Several processes on loopback: a host and three clients exchange messages; a client that goes
// away without a word is removed and the host goes on.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/net_commands.h"
#include "raw_peer.h"

namespace {

std::string Text(const String& s) { return StringCStr(s); }
String Str(const std::string& s) { return String(s.c_str()); }

constexpr int kClients = 3;
constexpr int kWaitMs = kPatienceMs;

struct Client {
    pid_t pid = -1;
    int go = -1;      // written once the host runs
    int report = -1;  // what the client saw
};

// One client: join, register, greet the host, broadcast, and collect the host's welcome and the
// other clients' broadcasts. The last client then vanishes; the others wait for "bye".
std::string RunClient(int index, int port) {
    std::string name = "c";
    name += std::to_string(index);
    NetConnectionInstance = NetConnectionCreate();
    if (NetJoin("127.0.0.1", Str(std::to_string(port))) != 1.0) return name + ": join failed";
    String id = NetRegisterPlayer(Str(name));
    if (!Eventually([] { return NetPlayerCount() == kClients + 1; }, kWaitMs)) return name + ": count";
    NetSendText(id, "101", Str("hi from " + name));
    NetSendText(id, "0", Str("bc from " + name));

    std::vector<std::string> got;
    bool welcomed = false;
    bool bye = false;  // may come while this client still waits for the others
    int broadcasts = 0;
    Eventually([&] {
        for (std::string m; !(m = Text(NetPopMessage(id))).empty();) {
            if (m == "bye") {
                bye = true;
                continue;
            }
            got.push_back(m + " <" + Text(NetLastSender()) + ">");
            welcomed |= m == "welcome " + name;
            broadcasts += m.rfind("bc from c", 0) == 0 ? 1 : 0;
        }
        return welcomed && broadcasts == kClients - 1;
    }, kWaitMs);
    std::sort(got.begin(), got.end());
    std::string report = name + " " + Text(id) + ":";
    for (const std::string& g : got) report += " [" + g.substr(0, g.find(" <")) + "]";
    if (index == kClients) return report;  // leaves without a goodbye
    if (!bye) Eventually([&] { return Text(NetPopMessage(id)) == "bye"; }, kWaitMs);
    NetConnectionTearDown(NetConnectionInstance);
    return report + " bye";
}

Client StartClient(int index, int port) {
    int go[2];
    int report[2];
    if (pipe(go) != 0 || pipe(report) != 0) return Client();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        close(report[0]);
        char c;
        if (read(go[0], &c, 1) == 1) {
            std::string r = RunClient(index, port);
            if (write(report[1], r.data(), r.size()) < 0) _exit(2);
        }
        _exit(0);
    }
    close(go[0]);
    close(report[1]);
    return Client{pid, go[1], report[0]};
}

std::string Finish(Client& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(c.report, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(c.report);
    close(c.go);
    return out;
}

TEST(MultiProcessTest, HostAndThreeClients) {
    int port = FreeLoopbackPort();
    // The clients are forked before the host's thread exists.
    ASSERT_TRUE(WaitUntilSingleThreaded());
    std::vector<Client> clients;
    for (int i = 1; i <= kClients; ++i) clients.push_back(StartClient(i, port));

    NetConnectionInstance = NetConnectionCreate();
    ASSERT_EQ(NetHost(Str(std::to_string(port))), 1.0);
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    for (Client& c : clients) ASSERT_EQ(write(c.go, "g", 1), 1);

    // Each client greets the host and broadcasts: six messages, answered with a welcome.
    std::map<std::string, std::string> senders;  // client name -> id
    std::set<std::string> got;
    EXPECT_TRUE(Eventually([&] {
        for (std::string m; !(m = Text(NetPopMessage("101"))).empty();) {
            got.insert(m);
            if (m.rfind("hi from ", 0) == 0) {
                std::string name = m.substr(8);
                senders[name] = Text(NetLastSender());
                NetSendText("101", Str(senders[name]), Str("welcome " + name));
            }
        }
        return got.size() == 2 * kClients;
    }, kWaitMs));
    EXPECT_EQ(got, (std::set<std::string>{"bc from c1", "bc from c2", "bc from c3", "hi from c1", "hi from c2",
                                          "hi from c3"}));

    // The third client vanishes; the host removes it and goes on with the others.
    std::string third = Finish(clients[2]);
    EXPECT_EQ(third, std::string("c3 ").append(senders["c3"]) + ": [bc from c1] [bc from c2] [welcome c3]");
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == kClients; }, kWaitMs));
    for (const char* name : {"c1", "c2"}) NetSendText("101", Str(senders[name]), "bye");
    EXPECT_EQ(Finish(clients[0]), std::string("c1 ").append(senders["c1"]) + ": [bc from c2] [bc from c3] [welcome c1] bye");
    EXPECT_EQ(Finish(clients[1]), std::string("c2 ").append(senders["c2"]) + ": [bc from c1] [bc from c3] [welcome c2] bye");
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }, kWaitMs));
    EXPECT_EQ(Text(NetPlayerName("101")), "host");

    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
}

}  // namespace
