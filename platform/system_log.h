// What an administrator must hear of: a refusal or a warning that the library says once (a trace file
// not written, a library not loaded, the store, a lock or a named object refused, a listen port not
// held). It goes to the debugger output, as every message of the library, and to the system log
// (LOG_WARNING, ident "krv", as `journalctl -t krv` shows it) whatever $KRV_DEBUG_OUTPUT says: a POS
// application runs as a service, and its administrator looks there.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Says `text` (one line, without its line end; the device's name in it where there is one) on the
// debugger output and in the system log, as printable text (platform/format.h AppendPrintable: control
// characters as \xNN), so the entry is one line. Never blocks: a system
// log that is missing or full loses the entry.
void ReportToAdministrator(std::string_view text);

// The system log's socket: `path` (a datagram socket of the test's own), or the system's (/dev/log)
// when empty.
void SetSystemLogSocket(std::string path);

} // namespace plat
