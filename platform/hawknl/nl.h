// The network library of the message service and the HTTP download: sockets, socket groups,
// addresses, threads and mutexes, over POSIX sockets, poll and pthreads.
//
// Connection types:
//   NL_RELIABLE          a plain TCP stream.
//   NL_RELIABLE_PACKETS  a TCP stream on which every nlWrite is one packet, framed as the bytes
//                        'N', 'L', the payload length as a 16-bit big-endian number and the payload
//                        (at most NL_MAX_PACKET_LENGTH bytes); every nlRead returns one whole packet.
//                        A reader that meets any other frame header has lost sync (NL_PACKET_SYNC).
//
// Sockets are non-blocking unless NL_BLOCKING_IO was enabled when they were opened (accepted
// sockets take the mode of their listener). Every wait of a blocking call, every connect and every
// write that the peer does not take in is bounded by the network timeout (VANTOR_NET_TIMEOUT_MS,
// 10 seconds by default); a write that times out leaves the peer for gone, so a frame is never
// split. A write that fails leaves nothing of its own in the outgoing queue. Writing never raises
// SIGPIPE. A connection that failed (its peer reset it, say) still reads what the system took in
// from the peer before, then reports the end; one whose peer was given up for taking nothing in
// reports it at once.
//
// Writes of packets on a non-blocking socket never wait while the socket's outgoing queue is
// short: what the system does not take at once waits in that queue, in order, and goes out as the
// peer takes it in (on later writes and in nlGroupWait). A peer that takes nothing in for the
// network timeout, or whose queue passes NL_MAX_OUTGOING bytes, counts as gone; except that a
// write on a connected (not accepted) socket whose queue is full first waits, at most the network
// timeout, for it to drain, so that a program that sends faster than its host reads is slowed down
// rather than cut off.
//
// nlInit and nlShutdown are counted: the last nlShutdown closes every socket and group; an
// nlShutdown without an nlInit does nothing. Errors are kept per thread (nlGetError).
#pragma once

#include <cstdint>

typedef int8_t NLbyte;
typedef uint8_t NLubyte;
typedef int16_t NLshort;
typedef uint16_t NLushort;
typedef int32_t NLint;
typedef uint32_t NLuint;
typedef int32_t NLlong;
typedef uint32_t NLulong;
typedef char NLchar;
typedef NLubyte NLboolean;
typedef NLuint NLenum;
typedef NLint NLsocket;

#define NL_INVALID (-1)
#define NL_FALSE ((NLboolean)0)
#define NL_TRUE ((NLboolean)1)

#define NL_MAX_STRING_LENGTH 256
#define NL_MAX_PACKET_LENGTH 16384
#define NL_MAX_OUTGOING (256 * 1024)

// Networks (nlSelectNetwork).
#define NL_IP 0x0003

// Connection types (nlOpen).
#define NL_RELIABLE 0x0010
#define NL_RELIABLE_PACKETS 0x0011

// Options (nlEnable).
#define NL_BLOCKING_IO 0x0040
#define NL_TCP_NO_DELAY 0x0041

// Socket states (nlPollGroup).
#define NL_READ_STATUS 0x0050
#define NL_WRITE_STATUS 0x0051
#define NL_ERROR_STATUS 0x0052

// Errors (nlGetError).
#define NL_NO_ERROR 0x0000
#define NL_NO_NETWORK 0x0101
#define NL_OUT_OF_MEMORY 0x0102
#define NL_INVALID_ENUM 0x0103
#define NL_INVALID_SOCKET 0x0104
#define NL_INVALID_PORT 0x0105
#define NL_SYSTEM_ERROR 0x0106
#define NL_SOCK_DISCONNECT 0x0107
#define NL_NOT_LISTEN 0x0108
#define NL_CON_REFUSED 0x0109
#define NL_NO_PENDING 0x010a
#define NL_BAD_ADDR 0x010b
#define NL_MESSAGE_END 0x010c
#define NL_NULL_POINTER 0x010d
#define NL_INVALID_GROUP 0x010e
#define NL_OUT_OF_GROUPS 0x010f
#define NL_OUT_OF_GROUP_SOCKETS 0x0110
#define NL_BUFFER_SIZE 0x0111
#define NL_PACKET_SIZE 0x0112
#define NL_WRONG_TYPE 0x0113
#define NL_CON_PENDING 0x0114
#define NL_SELECT_NET_ERROR 0x0115
#define NL_PACKET_SYNC 0x0116

// An IPv4 address and port; valid is NL_TRUE once it holds one.
typedef struct {
    NLubyte addr[32];
    NLboolean valid;
} NLaddress;

typedef void* (*NLThreadFunc)(void* data);
typedef void* NLthreadID;  // (NLthreadID)NL_INVALID when a thread could not be started
typedef struct NLmutexImpl* NLmutex;

// Library.
NLboolean nlInit(void);
void nlShutdown(void);
NLboolean nlSelectNetwork(NLenum network);
NLboolean nlEnable(NLenum name);
NLenum nlGetError(void);

// Sockets.
NLsocket nlOpen(NLushort port, NLenum type);
NLboolean nlListen(NLsocket socket);
NLsocket nlAcceptConnection(NLsocket socket);
NLboolean nlConnect(NLsocket socket, const NLaddress* address);
NLboolean nlClose(NLsocket socket);
NLint nlRead(NLsocket socket, void* buffer, NLint nbytes);
NLint nlWrite(NLsocket socket, const void* buffer, NLint nbytes);
// This layer's own addition: count packets written on an NL_RELIABLE_PACKETS socket in order,
// each in its own frame, as count nlWrite calls would write them, but handed to the system in
// one piece. buffer holds the packets one after another, sizes[i] bytes the i-th. Returns count,
// or NL_INVALID when they could not be written (the socket is then given up, as after a failed
// nlWrite).
NLint nlWritePackets(NLsocket socket, const void* buffer, const NLint* sizes, NLint count);

// Addresses.
NLboolean nlGetLocalAddr(NLsocket socket, NLaddress* address);
NLboolean nlGetRemoteAddr(NLsocket socket, NLaddress* address);
NLboolean nlAddrCompare(const NLaddress* address1, const NLaddress* address2);
NLaddress* nlGetAllLocalAddr(NLint* count);
NLboolean nlGetAddrFromName(const NLchar* name, NLaddress* address);
NLboolean nlSetAddrPort(NLaddress* address, NLushort port);
NLchar* nlAddrToString(const NLaddress* address, NLchar* string);

// Socket groups.
NLint nlGroupCreate(void);
NLboolean nlGroupDestroy(NLint group);
NLboolean nlGroupAddSocket(NLint group, NLsocket socket);
NLboolean nlGroupDeleteSocket(NLint group, NLsocket socket);
NLint nlPollGroup(NLint group, NLenum name, NLsocket* sockets, NLint number, NLint timeout);

// This layer's own additions, for a thread that waits on its sockets instead of polling them:
// nlGroupWait waits at most timeout milliseconds (-1: no limit) until a member is readable (a
// listening member: a connection is pending; a member whose peer is gone: its read reports it),
// or until nlGroupWake is called for the group from any thread (a wake-up with no wait pending
// ends the next wait at once). Meanwhile it sends the outgoing queues of its members as their
// peers take them in; while a queue waits, the wait lasts at most 100 ms, so that a peer that
// takes nothing in is found out. Returns the number of readable members, listed in sockets (at
// most number of them), or NL_INVALID.
NLint nlGroupWait(NLint group, NLsocket* sockets, NLint number, NLint timeout);
NLboolean nlGroupWake(NLint group);
// The bytes written on the socket that wait in its outgoing queue, or NL_INVALID.
NLint nlGetOutgoing(NLsocket socket);
// For the end of a connection: sends what waits in the socket's outgoing queue and waits until the
// peer's system has acknowledged every byte written on the socket, at most timeout milliseconds
// (0: no waiting). Returns 0 when it has; else the bytes still queued or not yet acknowledged, or
// NL_INVALID when the peer is gone or the socket unknown (nlGetError says which). An nlClose
// drops what is still queued then.
NLint nlFlush(NLsocket socket, NLint timeout);
// The packets in the outgoing queue of an NL_RELIABLE_PACKETS socket that have not gone out whole
// (what an nlClose would drop) and that counted accepts, each given its payload; every one when
// counted is null. 0 for another type of socket, NL_INVALID for an unknown one.
typedef NLboolean (*NLPacketTest)(const void* packet, NLint size);
NLint nlCountOutgoing(NLsocket socket, NLPacketTest counted);
// For the end of a connection, one look (call it again while it gives 1 and there is time):
// sends what waits in the outgoing queue; once all of it is written, ends the sending side, so
// that the peer reads the end after the last packet; reads and throws away whatever comes in.
// Waits at most timeout milliseconds (0: no waiting). 0 once waiting can change nothing: the peer
// ended its side after this one (it has read everything written on the socket), or ended its side
// first or reset the connection (this side then ends too), or, on a socket given up, the peer's
// system has acknowledged everything. 1 while that is still to come; NL_INVALID for an unknown
// socket or a listening or blocking one. Close the socket with nlCloseCounting.
NLint nlEndGently(NLsocket socket, NLint timeout);
// Closes a socket, in order when nlEndGently saw the peer end its side after this one's end.
// Otherwise with a reset, which drops at once what waits in the outgoing queue and what this
// machine's system holds that the peer's system has not acknowledged; returns how many of those
// packets counted accepts, each given its payload (every one when counted is null; 0 for a socket
// that is not NL_RELIABLE_PACKETS), or NL_INVALID for an unknown socket. The peer's system keeps
// what it acknowledged, and this layer's reads on the peer's side still give it.
NLint nlCloseCounting(NLsocket socket, NLPacketTest counted);
// The network timeout in milliseconds.
NLint nlGetTimeout(void);
// NL_TRUE when the socket was given up because its peer stopped taking in what was written (it
// took nothing in for the network timeout, or its outgoing queue passed NL_MAX_OUTGOING).
NLboolean nlPeerStalled(NLsocket socket);

// Threads and mutexes.
NLthreadID nlThreadCreate(NLThreadFunc func, void* data, NLboolean joinable);
NLboolean nlThreadJoin(NLthreadID threadID, void** status);
NLboolean nlMutexInit(NLmutex* mutex);
NLboolean nlMutexLock(NLmutex* mutex);
NLboolean nlMutexUnlock(NLmutex* mutex);
NLboolean nlMutexDestroy(NLmutex* mutex);
