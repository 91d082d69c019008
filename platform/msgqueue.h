// Per-thread message queues and windows, in place of the system's window messaging.
//
// Every thread that creates a window (or asks for its queue's descriptor) gets a message queue. A
// window is an opaque handle (never 0, never reused in a process) that belongs to the thread that
// created it and carries a window procedure. Any thread may post a message to a window; the message
// waits in the owning thread's queue until that thread takes it (PeekMessage) and hands it to the
// window procedure (DispatchMessage), on its own thread.
//
// A host loop watches QueueFd(): the descriptor is readable exactly while messages wait in the
// calling thread's queue, so Qt's socket notifier or a poll() can wake the thread to pump.
//
// Posting to a window that was destroyed, or whose thread has exited, fails harmlessly (false). A
// thread's queue, its windows and their pending messages go away when the thread exits. A queue
// holds at most kMaxPendingMessages; a post beyond that fails, so a thread that never pumps cannot
// make memory grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

using Hwnd = uint32_t; // 0: no window

// Message numbers with their published values.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

constexpr size_t kMaxPendingMessages = 10000;

struct Msg
{
    Hwnd hwnd = 0; // 0 for a thread message (WM_QUIT)
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// A window procedure: called on the owning thread by DispatchMessage.
using WndProc = std::function<intptr_t(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Creates a window owned by the calling thread (creating the thread's queue when needed). 0 when
// `proc` is empty.
Hwnd CreateWindow(WndProc proc);

// Destroys a window (any thread may do so); its pending messages are dropped from its thread's
// queue. A procedure that is running on the owner thread finishes its call. False for a handle that
// is not a live window.
bool DestroyWindow(Hwnd hwnd);

// True while `hwnd` is a live window.
bool IsWindow(Hwnd hwnd);

// Queues a message for the window's thread; false when the window is gone or its queue is full.
bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Queues WM_QUIT (wParam = exitCode) as a thread message on the calling thread's queue.
void PostQuitMessage(int exitCode);

// Filter of PeekMessage and RemoveMessages. hwnd 0 matches every message of the calling thread,
// thread messages included; a window matches only that window's messages. The range is inclusive;
// first = last = 0 matches every number. WM_QUIT matches any range (as the system does).
struct MsgFilter
{
    Hwnd hwnd = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

enum class Peek
{
    NoRemove,
    Remove,
};

// Looks at the calling thread's queue for the oldest message that matches; copies it to *msg (may be
// null) and, with Peek::Remove, takes it off the queue. False when none matches. Never waits.
bool PeekMessage(Msg* msg, MsgFilter filter, Peek mode);

// Calls the procedure of msg.hwnd on the calling thread and answers its result. Answers 0 and calls
// nothing for a thread message, a window that is gone, or a window of another thread.
intptr_t DispatchMessage(const Msg& msg);

// The default procedure: does nothing and answers 0.
intptr_t DefWindowProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Takes every matching message off the calling thread's queue; answers how many.
size_t RemoveMessages(MsgFilter filter);

// The calling thread's queue descriptor (an eventfd, created with the queue): readable exactly while
// messages wait. It belongs to the queue and is closed when the thread exits; callers only poll it.
// -1 after the thread's queue has been torn down (thread exit).
int QueueFd();

// Messages waiting in the calling thread's queue.
size_t PendingMessages();

} // namespace plat
