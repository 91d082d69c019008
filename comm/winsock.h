// The Windows Sockets 1.1 helpers of the Ethernet channel. A socket is a handle of this process that
// owns a TCP socket descriptor; the invalid socket value is the invalid handle value. Every
// successful start-up is balanced by one clean-up (AxWinsockClose does it after closing).
// Trace lines go to the process trace (topic 61).
#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "platform/serial.h"

using AxSocket = plat::Handle;
constexpr AxSocket kInvalidAxSocket = plat::kInvalidHandle;

// The socket error of a name that cannot be resolved.
constexpr int WSAEINVAL = 10022;

// Starts the sockets layer (version 1.1); true on success.
bool AxWinsockStartup();
// Balances one start-up.
void AxWinsockCleanup();
// Start-ups not yet balanced by a clean-up (diagnostics).
int32_t AxWinsockStartupCount();

// Starts the sockets layer and creates a TCP stream socket; the invalid socket value on failure.
AxSocket AxWinsockCreate();
// Connects to a dotted decimal address or, failing that, a host name (its first address). The
// connect is bounded (plat::kDefaultConnectTimeoutMs). An unresolvable name sets the socket error to
// WSAEINVAL.
bool AxWinsockConnect(AxSocket s, const char* address, uint32_t port);
// Copies the five time-outs into the process-wide socket time-outs.
bool AxWinsockSetCommTimeouts(const plat::COMMTIMEOUTS& t);
plat::COMMTIMEOUTS AxWinsockGetCommTimeouts();
// Timed read: waits T = 10 x (length x ReadTotalTimeoutMultiplier + ReadTotalTimeoutConstant) ms
// at a time for data until `length` bytes came or T has passed since the start; stops at once when
// the peer closed or the receive failed. True when at least one byte was read.
bool AxWinsockRead(AxSocket s, void* buf, uint32_t length, uint32_t* count);
// The same with the given time-outs instead of the process-wide ones.
bool AxWinsockReadWith(AxSocket s, void* buf, uint32_t length, uint32_t* count, const plat::COMMTIMEOUTS& t);
// Discards whatever is waiting; true.
bool AxWinsockDrain(AxSocket s);
// Sends all bytes; count is the number sent (0 on error); true when all were sent. The send waits
// for room at most WriteTotalTimeoutMultiplier x length + WriteTotalTimeoutConstant ms of the
// socket time-outs (both 0: no limit), so a peer that stops reading cannot hold the writer forever.
bool AxWinsockWrite(AxSocket s, const void* data, uint32_t length, uint32_t* count);
bool AxWinsockWriteWith(AxSocket s, const void* data, uint32_t length, uint32_t* count,
                        const plat::COMMTIMEOUTS& t);
// Waits without limit until the socket can be written.
bool AxWinsockWaitWritable(AxSocket s);
// Closes the socket unless it is the invalid value, then cleans up once.
void AxWinsockClose(AxSocket s);
// The calling thread's last socket error (an errno value, or WSAEINVAL for an unresolvable name).
int AxWinsockGetLastError();
// Sets the calling thread's last error (0 before a call whose failure is to be told apart).
void AxWinsockSetLastError(int error);
