// The debugger output of the library: a sink that goes nowhere unless $KRV_DEBUG_OUTPUT names
// "stderr" or a file; tests capture it.
#pragma once

#include <functional>
#include <string_view>

namespace plat {

// Sends one text to the debugger output as printable text (platform/format.h AppendPrintable): its
// line feeds stay, every other control character is written \xNN. Callers add their own line ends,
// and build a message that carries text from outside with PrintableFormat, so that a line feed in a
// value cannot make up a line.
void OutputDebugText(std::string_view text);

// Routes every later text (made printable) to `sink` instead of the configured target; an empty function
// restores the configured target. For tests, and for a program that reports the library's errors itself
// (examples/print_line). The sink runs on the tracing thread and must not trace.
using DebugSink = std::function<void(std::string_view)>;
void SetDebugCapture(DebugSink sink);

// Re-reads $KRV_DEBUG_OUTPUT (it is read once on first use otherwise).
void ReloadDebugOutputTarget();

} // namespace plat
