// A folder that a program writes its outputs into (pictures, a receipt, a run's files) when it may
// run as root in a place other users can reach (/tmp): the folder is judged once, held open, and
// every file is written beside it through a new file of its own renamed into place, so that
// nothing is ever written through a link or into a file that another user prepared.
//
// A folder is fit when it is owned by the effective user or root and neither its group (unless the
// group holds only its owner) nor others may write it, or when it is root's folder with the sticky bit
// (as /tmp): there others may make entries but neither replace nor remove ours. Every folder above it
// must be fit as well, and a link on the way is followed only inside a fit folder (in a sticky one,
// only a link of root's or of the effective user): platform/trusted_path.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

class OutputFolder
{
  public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens `path`, made first when `make` and it is missing (with its missing parents, as
    // mkdir -p makes them; `mode` for each, which the umask can only narrow). Empty when the folder
    // is fit; else why not, a sentence that begins with the path ("/tmp/shots is owned by uid 1000,
    // neither root nor the effective user (uid 0)"), and nothing is open.
    std::string Open(const std::string& path, bool make = false, uint32_t mode = 0755);
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Writes `bytes` as the file `name` (a plain name, no '/') in the folder: into a new file of
    // a name of its own (created exclusively, mode 0666 less the umask), renamed over `name` (a link
    // there is replaced, never followed). False with errno.
    bool Write(const std::string& name, std::string_view bytes) const;

  private:
    int m_fd = -1;
    std::string m_path;
};

// `path`'s folder and file name ("a/b.txt" -> "a", "b.txt"; "b.txt" -> ".", "b.txt").
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

} // namespace plat
