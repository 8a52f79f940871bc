#include "net/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/lookup.h"
#include "net/net_connection.h"
#include "platform/hawknl/nl.h"
#include "runtime/convert.h"

namespace {

constexpr const char* kRequestFormat =
    "GET %s HTTP/1.0\r\nHost:%s\r\nAccept: */*\r\nUser-Agent: Vantor game\r\n\r\n";
constexpr size_t kRequestBufferSize = 4096;
constexpr NLint kReadSize = 4095;

// The download's output: written under a temporary name in the target's directory and renamed
// over the target only when complete, so a failed transfer leaves an older file as it was.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { Discard(); }

    bool Open(const std::string& target) {
        if (target.empty()) return false;
        size_t slash = target.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string temp = dir + "/.download-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
            int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            struct stat old{};
            if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
            file_ = fdopen(fd, "wb");
            if (file_ == nullptr) {
                close(fd);
                unlink(temp.c_str());
                return false;
            }
            target_ = target;
            temp_ = temp;
            return true;
        }
        return false;
    }

    bool Write(const uint8_t* data, size_t size) {
        return size == 0 || std::fwrite(data, 1, size, file_) == size;
    }

    bool Commit() {
        bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
        if (!ok) unlink(temp_.c_str());
        temp_.clear();
        return ok;
    }

    void Discard() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        if (!temp_.empty()) unlink(temp_.c_str());
        temp_.clear();
    }

private:
    FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
};

// The output file goes where an existing file of that name lies, whatever its letter case.
bool OpenLocalFile(ReplacingFile& file, const char* name) {
    char found[kLookupBufferSize];
    if (std::strlen(name) < sizeof found && GetNoCaseName4Input(name, found) && file.Open(found)) return true;
    bool opened = file.Open(name);
    std::printf("ok, write mode - simply fopen now (%d)\n", opened ? 1 : 0);
    if (!opened && !file.Open(name)) {
        std::printf("can't write to file: %s\n", name);
        return false;
    }
    return true;
}

int Transfer(const char* host, const char* path, int32_t port, const char* localFile) {
    NLaddress address;
    if (!nlGetAddrFromName(host, &address) || !nlSetAddrPort(&address, static_cast<NLushort>(port))) return 0;
    NLsocket s = nlOpen(0, NL_RELIABLE);
    if (s == NL_INVALID) return 0;
    if (!nlConnect(s, &address)) {
        nlClose(s);
        return 0;
    }
    ReplacingFile file;
    char request[kRequestBufferSize];
    int length = std::snprintf(request, sizeof request, kRequestFormat, path, host);
    // A request that does not fit is refused rather than sent cut short.
    bool ok = OpenLocalFile(file, localFile) && length > 0 && static_cast<size_t>(length) < sizeof request &&
              nlWrite(s, request, length) == length;

    HttpReplyReader reader;
    uint8_t chunk[kReadSize + 1];
    while (ok) {
        NLint n = nlRead(s, chunk, kReadSize);
        if (n < 0) {
            // The server closing the connection ends the transfer; a reply whose header never
            // ended holds no body to store.
            ok = nlGetError() == NL_MESSAGE_END && reader.InBody();
            break;
        }
        size_t start = reader.BodyStart(chunk, static_cast<size_t>(n));
        ok = file.Write(chunk + start, static_cast<size_t>(n) - start);
    }
    nlClose(s);
    return ok && file.Commit() ? 1 : 0;
}

}  // namespace

size_t HttpReplyReader::BodyStart(const uint8_t* chunk, size_t size) {
    if (InBody()) return 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = chunk[i];
        if (b == '\n') {
            if (++lineFeeds_ == 2) return i + 1;
        } else if (b != '\r') {
            lineFeeds_ = 0;
        }
    }
    return size;
}

int HttpDownload(NetConnection*, const char* host, const char* path, int32_t port, const char* localFile) {
    if (host == nullptr || path == nullptr || localFile == nullptr) return 0;
    // A line break would end the request line or the Host line early and start a line of the
    // caller's choosing.
    if (std::strpbrk(host, "\r\n") != nullptr || std::strpbrk(path, "\r\n") != nullptr) return 0;
    if (!nlInit()) return 0;
    nlSelectNetwork(NL_IP);
    nlEnable(NL_TCP_NO_DELAY);
    nlEnable(NL_BLOCKING_IO);
    int result = Transfer(host, path, port, localFile);
    nlShutdown();
    return result;
}

double HttpGetFile(const String& host, const String& path, double port, const String& localFile) {
    return HttpDownload(NetConnectionInstance, StringCStr(host), StringCStr(path), ToInt32(port), StringCStr(localFile));
}
