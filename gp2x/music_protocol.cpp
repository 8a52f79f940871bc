/*
 * Sends and receives fixed-size messages over a packet socket without blocking, with up to
 * kMostFiles open descriptors carried alongside them. Send attaches the descriptors, and Receive
 * takes them back and refuses a message of the wrong size. ReceiveReport reads reports, closing
 * any descriptors that came with them and skipping malformed messages. Both retry a call cut short
 * by a signal.
 */
#include "gp2x/music_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace music_wire {

namespace {

// The union gives the control buffer the alignment of a cmsghdr, with room for kMostFiles
// descriptors.
union Control {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int) * kMostFiles)];
};

}  // namespace

// True only when the whole message went; a short send sets EMSGSIZE. MSG_NOSIGNAL turns a closed
// peer into EPIPE instead of a signal.
bool Send(int socket, const void* message, size_t size, const int* files, int count) {
    if (count < 0 || count > kMostFiles) {
        errno = EINVAL;
        return false;
    }
    iovec part{const_cast<void*>(message), size};
    msghdr out{};
    out.msg_iov = &part;
    out.msg_iovlen = 1;
    Control control{};
    if (count > 0) {
        out.msg_control = control.bytes;
        out.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&out);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(header), files, sizeof(int) * count);
    }
    ssize_t n;
    while ((n = sendmsg(socket, &out, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n >= 0 && static_cast<size_t>(n) != size) errno = EMSGSIZE;
    return n >= 0 && static_cast<size_t>(n) == size;
}

// Returns 0 when the peer has closed, and -1 with errno (EAGAIN when nothing waits) otherwise.
ssize_t ReceiveReport(int socket, HelperReport& report) {
    for (;;) {
        int files[kMostFiles];
        int count = 0;
        const ssize_t n = Receive(socket, &report, sizeof report, files, count);
        for (int i = 0; i < count; ++i) close(files[i]);
        if (n < 0 && errno == EBADMSG) continue;
        return n;
    }
}

// Stops at size or the first NUL, and turns bytes outside 0x20 to 0x7E into '?': "a\tb" gives
// "a?b".
std::string PrintableText(const char* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

ssize_t Receive(int socket, void* message, size_t size, int* files, int& count) {
    count = 0;
    iovec part{message, size};
    msghdr in{};
    in.msg_iov = &part;
    in.msg_iovlen = 1;
    Control control{};
    in.msg_control = control.bytes;
    in.msg_controllen = sizeof control.bytes;
    ssize_t n;
    while ((n = recvmsg(socket, &in, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return n;
    int got[kMostFiles];
    int gotCount = 0;
    bool allFiles = (in.msg_flags & MSG_CTRUNC) == 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&in); header != nullptr; header = CMSG_NXTHDR(&in, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The descriptor count comes from the header's length: a header of CMSG_LEN(12) carries
        // three.
        const size_t carried = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < carried; ++i) {
            int file;
            std::memcpy(&file, CMSG_DATA(header) + i * sizeof(int), sizeof file);
            if (gotCount < kMostFiles) {
                got[gotCount++] = file;
            } else {
                close(file);
                allFiles = false;
            }
        }
    }
    // A wrong-sized message fails with EBADMSG. A right-sized one whose descriptors were cut short
    // returns with count -1, and every descriptor it did bring is closed.
    if ((in.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) != size || !allFiles) {
        for (int i = 0; i < gotCount; ++i) close(got[i]);
        if ((in.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) != size) {
            errno = EBADMSG;
            return -1;
        }
        count = -1;
        return n;
    }
    for (int i = 0; i < gotCount; ++i) files[i] = got[i];
    count = gotCount;
    return n;
}

}  // namespace music_wire
