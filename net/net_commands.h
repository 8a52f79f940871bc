// The engine commands of the message service. They run on the main thread and talk to the network
// thread through the connection's lists and queues. Ids and numbers that arrive as text are read
// with strtod and truncated. Every failure shows in the result; nothing is printed.
#pragma once

#include "net/net_connection.h"
#include "runtime/string.h"

// Hosts a session on the port (text; 26000 when its value is not above 0 or gives port 0).
// 1 when the session runs, else 0.
double NetHost(const String& port);

// Joins the session of the host at address (the local machine when empty). 1 when the host
// answered, else 0.
double NetJoin(const String& address, const String& port);

// Registers a local player; its id as number text, or the text of -1 when none came.
String NetRegisterPlayer(const String& name);

// Sends a text message; target 0 means every player. 1 when sent, 0 when writing failed.
double NetSendText(const String& sender, const String& target, const String& message);

// Asks the host to remove a player (nothing is sent for a negative id). Always 1.
double NetRemovePlayer(const String& id);

// The oldest message of a local player, or the empty text.
String NetPopMessage(const String& player);

// The sender id of the last message NetPopMessage returned ("%d"); 0 before any.
String NetLastSender();

// Number of visible players; 0 without an answer.
double NetPlayerCount();

// Id of the visible player at index as number text; "0" without an answer.
String NetPlayerId(double index);

// The player's name; "NO_DATA" without an answer.
String NetPlayerName(const String& id);

// This machine's addresses joined by "|" (ends any session).
String NetLocalAddresses();

// Sends a request to the host and waits for the answer of the same type, which it copies over
// request. 1 when an answer came, else 0.
int NetRequestAwait(NetConnection& connection, NetMessage& request);
