// The network thread of the message service.
//
// On every machine it sends the registrations of new local players, reads what the host sends,
// delivers text messages to local players, hands registration answers and request answers to the
// waiting commands and removes players that gave up. On the host it also accepts connections,
// reads every connected machine, keeps the player directory and answers requests.
#pragma once

#include "net/net_connection.h"

// At most this many accepted connections take part; further ones are accepted and closed.
inline constexpr int kNetMaxConnections = 100;
// At most this many packets are read from one connection in one pass, so that the others are
// served in between and what was read is dispatched.
inline constexpr int kNetReadsPerPass = 64;
// What the host's dispatch writes to one connection in a pass goes out in one write at the end of
// the dispatch, or earlier once this many bytes wait, so that a pass's burst does not pile up.
inline constexpr size_t kNetWriteBatchBytes = 16384;
// In the last pass, how long the host waits at a time for its own connection to bring in what the
// program wrote.
inline constexpr int kNetLastPassWaitMs = 10;

// The thread's body; data is the NetConnection. Started not joinable by NetStartThread. Once the
// stop flag is set it makes a last pass that delivers what the program sent before (see
// NetStopThread), and ends.
void* NetHostThread(void* data);

// Sets the running flag and clears the stop flag, then starts the thread. False (flags back) when
// it could not be started.
bool NetStartThread(NetConnection& connection);

// Reads what the host sent on the own socket into the incoming queue, by the receiving rules,
// until a read gives no packet or kNetReadsPerPass packets were read: a host that never pauses
// cannot keep a pass from dispatching (and freeing) what was read. The number of packets queued;
// *lastRead is what the last read returned (NL_INVALID when it failed; nlGetError says why).
int NetReadOwnSocket(NetConnection& connection, NetMessage& buffer, int32_t* lastRead);

// One pass's handling of the incoming queue, with the lock held except around sends: the ids
// that registration answers bring; local delivery of text messages; on the host (listening socket
// open) the dispatch of what came on accepted connections; the answers to requests; the queue
// ends empty.
void NetDispatchIncoming(NetConnection& connection);
