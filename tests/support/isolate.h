// Every test process gets its own registry file, kernel-object namespace, device folder and drive
// folder (for configured Windows file names), so that tests running in parallel never meet and
// leave nothing behind. Set before main() runs; tests read them from here.
#pragma once

#include <string>

namespace krvtest {

// The private folder of this test process (removed at exit).
const std::string& TestDir();

} // namespace krvtest
