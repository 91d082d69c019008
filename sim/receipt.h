// The paper as a person would read it, rebuilt from the commands the printer received: lines of
// text with [bold] and [double] marks, "---- cut ----" at each cut, a one-line placeholder for each
// bar code and image with its size, and the images themselves as PNG files beside the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/output_folder.h"
#include "sim/commands.h"
#include "sim/raster.h"

namespace sim {

class Receipt {
public:
    explicit Receipt(int printerType = kDefaultPrinterType) : m_type(printerType) {}

    // The file that Write writes when it is given none (krvsim --receipt).
    void SetPath(std::string path) { m_path = std::move(path); }
    const std::string& Path() const { return m_path; }

    // Adds one decoded item; true when the paper changed.
    bool Add(const DecodedItem& item);
    // Records an item that arrived while the printer could not print it (paper out, cover open):
    // one line "[not printed] " and the item as Describe writes it. True (the file changed).
    bool AddNotPrinted(const DecodedItem& item);
    // Ends an image that is still being received (the stream paused or ended).
    bool Finish();

    // The text, the images named as Write names them beside `path`.
    std::string Text(const std::string& path = {}) const;
    size_t ImageCount() const { return m_images.size(); }
    const RasterPage& Image(size_t index) const { return m_images.at(index); }
    // The name of image `index` (0-based) beside the text file `path`: "<path less .txt>-<n>.png".
    static std::string ImageName(const std::string& path, size_t index);

    // Writes the text to `path` and the images not written there yet beside it, each through a new
    // file renamed into place (a link there is replaced, never written through); false with errno.
    // A folder that another user owns or may write, or below one, is refused (errno EPERM, `why`
    // says why). The folder is judged at its first write (or by Hold) and held: later writes to
    // it go through the folder judged, never by its path again.
    bool Write(const std::string& path, std::string* why = nullptr);
    // Judges and holds the folder of `path` for the writes to come; "" or why it is refused.
    std::string Hold(const std::string& path);

private:
    struct Line {
        std::string text;
        long image = -1; // an image placeholder: index into m_images
    };
    struct Attributes {
        bool bold = false;
        bool dbl = false;
        bool operator==(const Attributes&) const = default;
    };

    void Put(char c);
    void EndLine();
    void Placeholder(std::string text, long image = -1);
    bool ImageItem(const DecodedItem& item) const;

    int m_type;
    std::string m_path;
    std::vector<Line> m_lines;
    std::string m_current;  // the line being printed
    Attributes m_attr;      // as the commands set them
    Attributes m_marked;    // as the marks in m_current stand
    uint8_t m_barcodeHeight = 162;
    uint8_t m_barcodeWidth = 3;
    std::vector<uint8_t> m_alignment; // the last alignment command (an image's justification)
    std::vector<uint8_t> m_downloads; // the stored-image downloads (a later print prints them)
    size_t m_qrData = 0;              // the QR code's data stored for its print
    std::vector<uint8_t> m_run;       // the bytes of the image being received
    bool m_runPrints = false;         // the run holds a command that prints
    std::vector<RasterPage> m_images;
    std::string m_writtenFor;         // the path the images were written beside
    size_t m_written = 0;             // how many of them
    // the folder judged first (Hold, or the first write), held (shared by copies of the receipt)
    std::shared_ptr<plat::OutputFolder> m_folder;
};

// A picture of the page (dots black on white) as a PNG file's bytes.
std::vector<uint8_t> Png(const RasterPage& page);

} // namespace sim
