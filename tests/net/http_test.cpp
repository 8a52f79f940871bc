// The HTTP download against a small server on 127.0.0.1: the request text, the header skipped
// however the reply is split, the body stored, and every failure leaving an older file untouched.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/http_download.h"
#include "raw_peer.h"
#include "support/child.h"

namespace {

// Serves one connection: reads the request, writes the reply in the given pieces with a pause
// between them, then ends the connection as asked.
class TinyHttpServer {
public:
    // kClose adds no step after the last piece; kReset resets the connection; kStall keeps it open
    // until the client ends it, so only the client's own read timeout can end that download.
    enum class End { kClose, kReset, kStall };

    // port_ is declared before listener_, so it is set by the time Listen(port_) runs. The thread
    // starts at once and serves exactly one connection.
    explicit TinyHttpServer(std::vector<std::string> pieces, End end = End::kClose)
        : port_(FreeLoopbackPort()), listener_(RawSocket::Listen(port_)) {
        // The thread writes request_ and the test thread reads it only after a join in Request(),
        // so no lock is needed.
        thread_ = std::thread([this, pieces = std::move(pieces), end] {
            // A download that must not connect is given a short while to do so all the same.
            RawSocket client = listener_.Accept(pieces.empty() ? 300 : kPatienceMs);
            // No connection within the wait: the thread ends and request_ stays empty, which the
            // failure cases with no pieces check for.
            if (!client.Valid()) return;
            // Reading one byte at a time stops exactly at the blank line and never takes bytes
            // beyond the request; an empty Recv (peer gone) also ends the loop.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                std::string more = client.Recv(1);
                if (more.empty()) break;
                request_ += more;
            }
            // The 20 ms pause makes separate reads on the client side likely, so a split header
            // end is really exercised.
            for (const std::string& piece : pieces) {
                client.Send(piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (end == End::kReset) client.Reset();
            if (end == End::kStall) client.WaitForEnd();
        });
    }
    // Joins here as well, so a kStall server holds the destructor until the client ends the
    // connection.
    ~TinyHttpServer() {
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    // What the client sent; call after the download.
    std::string Request() {
        // Blocks until the server thread is done; calling it before the download has finished
        // would wait on the server.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    int port_;
    RawSocket listener_;
    std::string request_;
    std::thread thread_;
};

// Passes HttpGetFile's result straight through: the tests expect 1.0 on success and 0.0 on every
// failure.
double Download(const std::string& host, const std::string& path, int port, const std::string& file) {
    return HttpGetFile(String(host.c_str()), String(path.c_str()), port, String(file.c_str()));
}

// Sorted names without "." and ".."; an unopenable directory gives an empty list. Tests compare it
// with the single target name to show no other file was left behind.
std::vector<std::string> Listing(const TempDir& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each pair 0 <= i <= j <= n cuts the reply into three chunks, some of them empty: (n+1)(n+2)/2
// splits, e.g. 6 for "\n\n" with n = 2.
TEST(HttpReplyReaderTest, HeaderIsSkippedForEverySplitIntoThreeReads) {
    struct Case {
        std::string reply;
        std::string body;
    };
    // In the first case the blank line inside the body stays in the body: only the first header
    // end counts.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", "body\r\n\r\nmore"},
        {"HTTP/1.0 200 OK\nA: b\n\nabc", "abc"},
        {"X\r\r\n\r\r\nz", "z"},
        {"\n\n", ""},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", ""},  // the header never ends
    };
    for (const Case& c : cases) {
        const size_t n = c.reply.size();
        for (size_t i = 0; i <= n; ++i) {
            for (size_t j = i; j <= n; ++j) {
                HttpReplyReader reader;
                std::string body;
                for (std::string chunk : {c.reply.substr(0, i), c.reply.substr(i, j - i), c.reply.substr(j)}) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
                    // BodyStart gives the offset within this chunk where the body begins, and the
                    // reader carries its state across calls, so a header end spread over two
                    // chunks is still found; a chunk that is all header contributes nothing.
                    size_t start = reader.BodyStart(bytes, chunk.size());
                    body.append(chunk, start, std::string::npos);
                }
                ASSERT_EQ(body, c.body) << "split at " << i << ", " << j << " of " << c.reply;
            }
        }
    }
}

TEST(HttpDownloadTest, RequestTextAndBodyStored) {
    TempDir dir;
    TinyHttpServer server({"HTTP/1.0 200 OK\r\n\r\nabc"});
    // The request line and headers are compared byte for byte below, including "Host:" with no
    // space.
    EXPECT_EQ(Download("127.0.0.1", "/files/data.bin", server.port(), dir / "data.bin"), 1.0);
    EXPECT_EQ(server.Request(),
              "GET /files/data.bin HTTP/1.0\r\nHost:127.0.0.1\r\nAccept: */*\r\nUser-Agent: Vantor game\r\n\r\n");
    EXPECT_EQ(dir.Read("data.bin"), "abc");
}

// The older file is longer than every body, so a leftover tail would show if the file were
// overwritten in place instead of replaced.
TEST(HttpDownloadTest, BodyStoredWhateverTheReadsLookLike) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string body;
    };
    // Built with an explicit length because of the NUL byte; its own "\r\n\r\n" comes after the
    // header and must stay in the body.
    const std::string binary("\x00\x01\r\n\r\n\xff", 7);
    const Case cases[] = {
        {"line feeds alone", {"HTTP/1.0 200 OK\nServer: tiny\n\nabc"}, "abc"},
        {"header ends with a read", {"HTTP/1.0 200 OK\r\n\r\n", "abc"}, "abc"},
        {"header end split", {"HTTP/1.0 200 OK\r\n", "\r", "\n", "ab", "c"}, "abc"},
        {"an error page is a body", {"HTTP/1.0 404 Not Found\r\n\r\nnope"}, "nope"},
        {"binary", {"HTTP/1.0 200 OK\r\n\r\n", binary}, binary},
        {"empty", {"HTTP/1.0 204 No Content\r\n\r\n"}, ""},
        {"large", {"HTTP/1.0 200 OK\r\n\r\n", std::string(100000, 'L'), "end"}, std::string(100000, 'L') + "end"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("out", "older and longer content");
        TinyHttpServer server(c.pieces);
        EXPECT_EQ(Download("127.0.0.1", "/", server.port(), dir / "out"), 1.0) << c.what;
        EXPECT_EQ(dir.Read("out"), c.body) << c.what;
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"out"}) << c.what;
    }
}

// The existing file is matched by name regardless of letter case and keeps its spelling.
TEST(HttpDownloadTest, FileOfThatNameInAnotherLetterCaseIsReplaced) {
    TempDir dir;
    dir.Write("Data.TXT", "old");
    TinyHttpServer server({"HTTP/1.0 200 OK\r\n\r\nnew"});
    EXPECT_EQ(Download("127.0.0.1", "/", server.port(), dir / "data.txt"), 1.0);
    EXPECT_EQ(dir.Read("Data.TXT"), "new");
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"Data.TXT"});
}

TEST(HttpDownloadTest, FailuresGiveZeroAndLeaveTheOlderFile) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        TinyHttpServer::End end;
        std::string host;
        std::string path;
    };
    // 5001 characters starting with '/', enough to make the request too long.
    std::string longPath(5001, 'p');
    longPath[0] = '/';
    const Case cases[] = {
        {"reset connection", {"HTTP/1.0 200 OK\r\n\r\npartial"}, TinyHttpServer::End::kReset, "127.0.0.1", "/"},
        {"header never ends", {"HTTP/1.0 200 OK\r\n"}, TinyHttpServer::End::kClose, "127.0.0.1", "/"},
        {"read times out", {"HTTP/1.0 200 OK\r\n\r\nslow"}, TinyHttpServer::End::kStall, "127.0.0.1", "/"},
        {"line break in the path", {}, TinyHttpServer::End::kClose, "127.0.0.1", "/a\r\nX-Injected: 1"},
        {"line feed in the host", {}, TinyHttpServer::End::kClose, "127.0.0.1\nX-Injected: 1", "/"},
        {"request too long", {}, TinyHttpServer::End::kClose, "127.0.0.1", longPath},
    };
    // Shortens the network timeout for every case, so the stalled server costs about 300 ms.
    setenv("VANTOR_NET_TIMEOUT_MS", "300", 1);
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("keep.dat", "older file");
        TinyHttpServer server(c.pieces, c.end);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Download(c.host, c.path, server.port(), dir / "keep.dat"), 0.0) << c.what;
        // Far beyond the 300 ms, and far below what the stalled server would wait for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        EXPECT_EQ(dir.Read("keep.dat"), "older file") << c.what;
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"keep.dat"}) << c.what;
        // The download must refuse these before connecting or sending, so the server, after its
        // short accept wait, has received nothing.
        if (c.pieces.empty()) {
            EXPECT_EQ(server.Request(), "") << c.what;  // nothing was sent
        }
    }
    unsetenv("VANTOR_NET_TIMEOUT_MS");
}

TEST(HttpDownloadTest, DeadlineAndSizeCapEndRepliesThatDoNotEnd) {
    struct Case {
        const char* what;
        const char* setting;
        const char* value;
        int pauseMs;       // between the pieces of the body
        // e.g. 65536-byte pieces against a cap of 100000: the second piece brings 131072 bytes and
        // passes the cap, so the download must stop there.
        std::string piece;  // sent until the client goes (at most 2,000 times)
        long minimumMs;
    };
    const Case cases[] = {
        {"a byte every second", "VANTOR_HTTP_DEADLINE_MS", "2500", 1000, "d", 2500},
        {"an endless body", "VANTOR_HTTP_MAX_BYTES", "100000", 0, std::string(65536, 'e'), 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("keep.dat", "older file");
        int port = FreeLoopbackPort();
        RawSocket listener = RawSocket::Listen(port);
        // Send fails once the client has gone, which ends the loop long before 2,000 pieces.
        std::thread server([&] {
            RawSocket client = listener.Accept();
            client.Recv(1);
            if (!client.Send("HTTP/1.0 200 OK\r\n\r\n")) return;
            for (int i = 0; i < 2000 && client.Send(c.piece); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
        });
        // Set just for this download and unset right after, so the next case runs under its own
        // setting alone.
        setenv(c.setting, c.value, 1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Download("127.0.0.1", "/", port, dir / "keep.dat"), 0.0) << c.what;
        auto took = std::chrono::steady_clock::now() - start;
        unsetenv(c.setting);
        // Joined before the checks; the loop only ends once the client has closed, so this cannot
        // hang on a passing run.
        server.join();
        EXPECT_GE(took, std::chrono::milliseconds(c.minimumMs)) << c.what;
        EXPECT_LT(took, std::chrono::milliseconds(kPatienceMs)) << c.what;  // the server would go on far longer
        EXPECT_EQ(dir.Read("keep.dat"), "older file") << c.what;
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"keep.dat"}) << c.what;
    }
}

TEST(HttpDownloadTest, ClosedPortGivesZeroAndLeavesTheOlderFile) {
    TempDir dir;
    dir.Write("keep.dat", "older file");
    EXPECT_EQ(Download("127.0.0.1", "/", FreeLoopbackPort(), dir / "keep.dat"), 0.0);
    EXPECT_EQ(dir.Read("keep.dat"), "older file");
}

TEST(HttpDownloadTest, WriteFailureGivesZeroAndLeavesTheOlderFile) {
    TempDir dir;
    dir.Write("keep.dat", "older file");
    std::string file = dir / "keep.dat";
    // Fork copies only the calling thread, so other threads must be gone first; the server is
    // built inside the child for the same reason.
    ASSERT_TRUE(WaitUntilSingleThreaded());
    ChildResult r = RunInChild([&] {
        TinyHttpServer server({"HTTP/1.0 200 OK\r\n\r\n", std::string(100000, 'B')});
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing
        // the child, so the download must notice the failed write.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};  // files of at most 1,000 bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        std::printf("result %g\n", Download("127.0.0.1", "/", server.port(), file));
    });
    // The result comes back through the child's output, since the child's return value is not
    // inspected.
    EXPECT_NE(r.out.find("result 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("keep.dat"), "older file");
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"keep.dat"});
}

TEST(HttpDownloadTest, UnwritableTargetGivesZero) {
    TempDir dir;
    TinyHttpServer server({"HTTP/1.0 200 OK\r\n\r\nabc"});
    testing::internal::CaptureStdout();
    // The subdirectory does not exist, so the file cannot be opened for writing; the printed
    // messages are checked instead of a file.
    std::string file = dir / "missing/out.dat";
    EXPECT_EQ(Download("127.0.0.1", "/", server.port(), file), 0.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ok, write mode - simply fopen now (0)\ncan't write to file: " + file + "\n"), std::string::npos)
        << out;
}

}  // namespace
