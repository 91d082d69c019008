// The .reg texts a user is handed are whole files that krvreg --import takes: every file of
// share/krv/ and every ```reg block of the Markdown pages (README.md and docs/, whichever pages
// there are when the test runs). Each is imported into a store of its own, and every key and value
// it names is then in that store, as krvreg --export writes it. .reg text in a code block that is
// not fenced as ```reg (so a reader cannot tell it is a whole file, and this test would not try it)
// is a fault of its own. krvreg warns of no value in them.
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";
const fs::path kSources = KRV_SOURCE_DIR;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LinesOf(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool IsSection(std::string_view line)
{
    line = Trimmed(line);
    return line.starts_with("[HKEY_") && line.ends_with("]");
}

bool IsValue(std::string_view line)
{
    line = Trimmed(line);
    return (line.starts_with("\"") || line.starts_with("@")) && line.find('=') != std::string_view::npos;
}

// .reg text: a key's section line followed by one of its values.
bool LooksLikeReg(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (IsSection(lines[i]) && IsValue(lines[i + 1]))
            return true;
    return false;
}

struct Block {
    std::string where; // file:line
    std::string text;
};

struct Page {
    std::vector<Block> reg;         // the ```reg blocks
    std::vector<std::string> loose; // where .reg text stands in another code block
};

// The code blocks of a Markdown page: fenced (``` or ~~~, with a language word or none) and
// indented ones. Shell blocks may hold .reg text in a here-document: that is shell, not a file.
Page ReadPage(const fs::path& page)
{
    const std::string name = fs::relative(page, kSources).string();
    const std::vector<std::string> lines = LinesOf(ReadFile(page));
    Page found;
    auto judge = [&](const std::string& language, size_t first, const std::vector<std::string>& body) {
        const std::string where = name + ":" + std::to_string(first + 1);
        if (language == "reg") {
            std::string text;
            for (const std::string& line : body)
                text += line + "\n";
            found.reg.push_back({where, text});
        } else if (language != "sh" && language != "bash" && language != "shell" && language != "console" &&
                   LooksLikeReg(body)) {
            found.loose.push_back(where + (language.empty() ? " (not fenced as reg)"
                                                            : " (fenced as " + language + ")"));
        }
    };
    for (size_t i = 0; i < lines.size();) {
        const std::string_view line = lines[i];
        const std::string_view open = Trimmed(line);
        if (open.starts_with("```") || open.starts_with("~~~")) {
            const char mark = open[0];
            const size_t width = open.find_first_not_of(mark) == std::string_view::npos
                                     ? open.size()
                                     : open.find_first_not_of(mark);
            std::string_view info = Trimmed(open.substr(width));
            const std::string language(info.substr(0, info.find_first_of(" \t{")));
            std::vector<std::string> body;
            size_t k = i + 1;
            for (; k < lines.size(); ++k) {
                const std::string_view close = Trimmed(lines[k]);
                if (close.size() >= width && close.find_first_not_of(mark) == std::string_view::npos)
                    break;
                body.push_back(lines[k]);
            }
            judge(language, i, body);
            i = k + 1;
            continue;
        }
        if (line.starts_with("    ") || line.starts_with("\t")) {
            std::vector<std::string> body;
            size_t k = i;
            for (; k < lines.size() && (lines[k].starts_with("    ") || lines[k].starts_with("\t")); ++k)
                body.push_back(lines[k]);
            judge("", i, body);
            i = k;
            continue;
        }
        ++i;
    }
    return found;
}

// README.md and the other pages at the top, and every page under docs/.
std::vector<fs::path> Pages()
{
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(kSources))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            pages.push_back(entry.path());
    if (fs::is_directory(kSources / "docs"))
        for (const auto& entry : fs::recursive_directory_iterator(kSources / "docs"))
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Runs krvreg with `args` on the store `store`; its exit status, what it said in *said.
int Krvreg(const std::string& store, const std::string& args, std::string* said)
{
    const std::string out = krvtest::TestDir() + "/krvreg.out";
    const int raw =
        std::system(("KRV_REGISTRY=" + store + " " + kKrvreg + " " + args + " >" + out + " 2>&1").c_str());
    *said = ReadFile(out);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Imports `file` into a store of its own and checks that each of its keys is in the store with
// each of its values, as written (a value continued on the next line: by its name), and that krvreg
// warned of none (each names a value that a service reads, a number as a number).
void ImportsWhole(const std::string& file, const std::string& store)
{
    std::string said;
    ASSERT_EQ(Krvreg(store, "--import " + file, &said), 0) << said;
    for (const std::string& line : LinesOf(said))
        EXPECT_TRUE(line.starts_with("krvreg: imported ")) << "krvreg warned: " << line;
    const std::string exported = store + ".export";
    ASSERT_EQ(Krvreg(store, "--export " + exported, &said), 0) << said;
    const std::vector<std::string> stored = LinesOf(ReadFile(exported));

    size_t keys = 0;
    std::vector<std::string>::const_iterator section = stored.end();
    for (const std::string& raw : LinesOf(ReadFile(file))) {
        const std::string_view line = Trimmed(raw);
        if (IsSection(line)) {
            ++keys;
            section = std::find(stored.begin(), stored.end(), line);
            EXPECT_NE(section, stored.end()) << line << " is not in the store";
            continue;
        }
        if (!IsValue(line) || section == stored.end())
            continue;
        const std::string_view wanted = line.ends_with("\\") ? line.substr(0, line.find('=') + 1) : line;
        bool found = false;
        for (auto k = section + 1; k != stored.end() && !k->empty() && !IsSection(*k) && !found; ++k)
            found = std::string_view(*k).starts_with(wanted);
        EXPECT_TRUE(found) << wanted << " is not under " << *section;
    }
    EXPECT_GT(keys, 0u) << "no key in it";
}

TEST(RegFiles, EveryShippedEntryAndEveryRegBlockOfTheDocsImportsWhole)
{
    std::vector<fs::path> shipped;
    for (const auto& entry : fs::directory_iterator(kSources / "share" / "krv"))
        if (entry.is_regular_file())
            shipped.push_back(entry.path());
    std::sort(shipped.begin(), shipped.end());
    // the pages send a user to the trace entry
    const fs::path trace = kSources / "share" / "krv" / "trace.reg";
    EXPECT_NE(std::find(shipped.begin(), shipped.end(), trace), shipped.end()) << "no " << trace;

    const std::string folder = krvtest::TestDir() + "/reg-files";
    fs::create_directories(folder);
    int n = 0;
    for (const fs::path& file : shipped) {
        SCOPED_TRACE(fs::relative(file, kSources).string());
        ImportsWhole(file.string(), folder + "/store" + std::to_string(++n) + ".reg");
    }

    size_t blocks = 0;
    for (const fs::path& page : Pages()) {
        const Page found = ReadPage(page);
        for (const std::string& where : found.loose)
            ADD_FAILURE() << where << ": .reg text outside a ```reg block";
        for (const Block& block : found.reg) {
            SCOPED_TRACE(block.where);
            const std::string file = folder + "/block" + std::to_string(++n) + ".reg";
            std::ofstream(file) << block.text;
            ImportsWhole(file, folder + "/store" + std::to_string(n) + ".reg");
            ++blocks;
        }
    }
    // docs/devices.md shows the trace entry as a whole file
    EXPECT_GT(blocks, 0u);
}

} // namespace
