// Windows file names as the library's configuration gives them ("C:\logs\trace.log") mapped to
// POSIX paths, only at the moment a file is opened, renamed or removed; all name logic (such as the
// rotation name of a trace file) works on the Windows text as given.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Backslashes become '/'. A drive "X:" at the start is placed under $KRV_DRIVES as the folder of its
// lower-case letter ("C:\logs\a" -> "$KRV_DRIVES/c/logs/a"); without $KRV_DRIVES the drive is
// dropped ("C:\logs\a" -> "/logs/a", "C:a" -> "a"). Anything else is kept, so POSIX paths and
// relative names pass through unchanged.
std::string PosixPath(std::string_view windowsPath);

} // namespace plat
