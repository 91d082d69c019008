// krvreg: the registry store's tool.
//   krvreg [-u] library.so   registers an in-process server library (calls its DllRegisterServer), or
//                            unregisters it with -u (DllUnregisterServer)
//   krvreg --import FILE.reg merges the keys and values of a .reg file into the store, and removes
//                            the keys ([-KEY]) and values ("Name"=-) it names for removal; warns
//                            of the values that the services will not read (com/config_names.h)
//   krvreg --export [FILE]   writes the whole store as .reg text (to standard output without FILE)
//   krvreg --list            shows the OPOS device entries
// The store is $KRV_REGISTRY, else /var/lib/krv/registry.reg. Every failure names the store and the
// reason; a missing store folder is reported with what to create, never made here.
//
// Exit status: 0 done, 1 the library cannot be loaded, the call failed or the store cannot be read
// or written (--list: or does not exist), 2 wrong usage.
#include "com/config_names.h"
#include "platform/format.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "platform/registry_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace reg = plat::reg;

namespace {

constexpr char kUsage[] =
    "usage: krvreg [-u] path/to/library.so\n"
    "       krvreg --import FILE.reg | --export [FILE] | --list\n"
    "  library.so      registers an in-process server library: loads it and calls its DllRegisterServer\n"
    "  -u              unregisters it instead (DllUnregisterServer)\n"
    "  --import FILE   merges the keys and values of a .reg file into the store (existing keys and\n"
    "                  values not named in the file stay); [-KEY] removes a key with everything\n"
    "                  below it, \"Name\"=- a value. It warns of a device entry's value that no\n"
    "                  service reads (with the name meant, when one is near) and of a number that\n"
    "                  is no decimal text, naming the file's line, and imports it all the same\n"
    "  --export [FILE] writes the whole store as .reg text to FILE, or to standard output\n"
    "  --list          shows the OPOS device entries (class, name, service, port settings)\n"
    "  --help          shows this text\n"
    "The registry store is $KRV_REGISTRY, else /var/lib/krv/registry.reg.\n"
    "Exit status: 0 done, 1 the library cannot be loaded, the call failed or the store cannot be\n"
    "read or written (--list: or does not exist), 2 wrong usage.\n";

constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

// A message, built with plat::PrintableFormat: a name or value from the store or a file can neither
// steer the terminal nor make up a line. This pass keeps the message's own line feeds and is a second
// guard for controls.
void Say(FILE* to, const std::string& text)
{
    std::fputs(plat::Printable(text, plat::LineFeeds::Kept).c_str(), to);
}

int Usage()
{
    Say(stderr, kUsage);
    return 2;
}

// The loader searches the system's library folders for a bare file name; a file named on the
// command line is meant where it stands.
std::string LoadPath(const std::string& arg)
{
    std::error_code ec;
    if (std::filesystem::exists(arg, ec)) {
        const std::filesystem::path absolute = std::filesystem::absolute(arg, ec);
        if (!ec)
            return absolute.string();
    }
    return arg;
}

// A store whose folder is missing cannot be written: say what to create instead of making it with
// whatever owner and mode this process has. True when the folder exists.
bool StoreFolderExists(const std::string& store)
{
    std::filesystem::path folder = std::filesystem::path(store).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    Say(stderr, plat::PrintableFormat(
                    "krvreg: the registry store %s cannot be written: its folder %s does not exist.\n"
                    "  Create it for the users who run the POS application, for example a group krv:\n"
                    "    sudo groupadd -f krv && sudo install -d -o root -g krv -m 2770 %s\n"
                    "  (then add the POS users to krv: sudo adduser pos krv), or point $KRV_REGISTRY at\n"
                    "  a store in a folder you may write.\n",
                    store, folder.string(), folder.string()));
    return false;
}

// The reason the store failed, as the platform layer recorded it (path and system text).
std::string StoreReason()
{
    const std::string why = reg::LastStoreError();
    return why.empty() ? "the store refused the change" : why;
}

int Register(const std::string& library, bool unregister)
{
    const std::string path = LoadPath(library);
    std::string error;
    plat::HRESULT hr = plat::S_OK;
    const auto lib = plat::InprocLibrary::Load(path, &error, &hr);
    if (!lib && hr == plat::E_ACCESSDENIED) { // the error names the file and why it is refused
        Say(stderr, plat::PrintableFormat("krvreg: %s (0x%08X)\n", error, static_cast<uint32_t>(hr)));
        return 1;
    }
    if (!lib) {
        Say(stderr, plat::PrintableFormat("krvreg: cannot load %s: %s (0x%08X)\n", path, error,
                                          static_cast<uint32_t>(hr)));
        return 1;
    }
    const std::string store = reg::StorePath();
    if (!StoreFolderExists(store))
        return 1;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    hr = unregister ? lib->UnregisterServer() : lib->RegisterServer();
    if (plat::Failed(hr)) {
        std::string reason = hr == plat::E_NOTIMPL ? "the library does not export it" : StoreReason();
        Say(stderr, plat::PrintableFormat("krvreg: %s of %s failed: 0x%08X (registry store %s: %s)\n", entry,
                                          path, static_cast<uint32_t>(hr), store, reason));
        return 1;
    }
    Say(stdout, plat::PrintableFormat("krvreg: %s %s in %s (%s succeeded)\n",
                                      unregister ? "unregistered" : "registered", path, store, entry));
    return 0;
}

// What the services will not read of a value that an imported file sets, or "": a name under a device
// entry (or its Trace, station and font subkeys) that no service of its class reads, with the nearest
// name it reads when one is near, and a number that does not parse.
std::string Unread(const std::string& file, const reg::TextValue& v)
{
    const std::string prefix = std::string("HKEY_LOCAL_MACHINE\\") + kServiceRoot + "\\";
    if (v.name.empty() || v.key.size() <= prefix.size() || !SameConfigName(v.key.substr(0, prefix.size()), prefix))
        return "";
    const std::string_view below = v.key.substr(prefix.size()); // class\device[\subkey]
    const size_t cut = below.find('\\');
    if (cut == below.npos)
        return ""; // a class key
    const std::string_view deviceClass = below.substr(0, cut);
    const size_t deviceEnd = below.find('\\', cut + 1);
    const std::string_view subkey = deviceEnd == below.npos ? std::string_view() : below.substr(deviceEnd + 1);
    const ConfigKey* key = nullptr;
    for (const ConfigKey& k : DeviceConfigKeys(deviceClass))
        if (SameConfigName(k.subkey, subkey))
            key = &k;
    if (!key)
        return "";
    const std::string where = plat::PrintableFormat("krvreg: %s:%d: ", file, v.line);
    const ConfigName* known = FindConfigName(key->tables, v.name);
    if (!known) {
        const std::string nearest = NearestConfigName(key->tables, v.name);
        return where + plat::PrintableFormat("no %s service reads \"%s\"%s%s\n", deviceClass, v.name,
                                             subkey.empty() ? "" : " in its " + std::string(subkey) + " key",
                                             nearest.empty() ? "" : ": did you mean \"" + nearest + "\"?");
    }
    if (v.type != reg::kTypeString || ConfigTextFits(known->kind, v.data))
        return "";
    const bool real = known->kind == ConfigKind::kReal;
    return where + plat::PrintableFormat("\"%s\"=\"%s\" is no %s: %s are decimal text, such as \"%s\"\n", v.name,
                                         v.data, real ? "real number" : "number", real ? "real numbers" : "numbers",
                                         real ? "0.125" : "9600");
}

int Import(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Say(stderr, plat::PrintableFormat("krvreg: cannot read %s: %s\n", file, std::strerror(errno)));
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string store = reg::StorePath();
    if (!StoreFolderExists(store))
        return 1;
    reg::ImportCounts counts;
    std::string error;
    std::string warnings;
    const int32_t rc = reg::ImportStoreText(text.str(), file, &counts, &error,
                                            [&](const reg::TextValue& v) { warnings += Unread(file, v); });
    if (rc == reg::kBadStore && error.starts_with(file)) {
        Say(stderr, plat::PrintableFormat("krvreg: nothing imported: %s\n", error));
        return 1;
    }
    if (rc != reg::kOk) {
        Say(stderr, plat::PrintableFormat("krvreg: cannot import %s into the registry store %s: %s\n", file,
                                          store, error.empty() ? StoreReason() : error));
        return 1;
    }
    std::fputs(warnings.c_str(), stderr); // made printable where each was made
    std::string removed;
    if (counts.removedKeys + counts.removedValues > 0)
        removed = plat::Format("; removed %lu keys, %lu values", static_cast<unsigned long>(counts.removedKeys),
                               static_cast<unsigned long>(counts.removedValues));
    Say(stdout, plat::PrintableFormat("krvreg: imported %s into %s (%lu keys, %lu values%s)\n", file, store,
                                      static_cast<unsigned long>(counts.keys),
                                      static_cast<unsigned long>(counts.values), removed));
    return 0;
}

int Export(const std::string& file)
{
    std::string text;
    if (reg::ExportStoreText(&text) != reg::kOk) {
        Say(stderr, plat::PrintableFormat("krvreg: cannot read the registry store %s: %s\n", reg::StorePath(),
                                          StoreReason()));
        return 1;
    }
    if (file.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout); // the store's text as it is, for a file
        return 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
        Say(stderr, plat::PrintableFormat("krvreg: cannot write %s: %s\n", file, std::strerror(errno)));
        return 1;
    }
    Say(stdout, plat::PrintableFormat("krvreg: exported %s to %s\n", reg::StorePath(), file));
    return 0;
}

int List()
{
    const std::string store = reg::StorePath();
    reg::HKey root = 0;
    const int32_t rc = reg::OpenKey(reg::kLocalMachine, kServiceRoot, &root);
    std::error_code ec;
    if (rc == reg::kNotFound && !std::filesystem::exists(store, ec)) {
        Say(stderr, plat::PrintableFormat(
                        "krvreg: the registry store %s does not exist (import device entries to make it: "
                        "krvreg --import FILE.reg; $KRV_REGISTRY names another store)\n",
                        store));
        return 1;
    }
    if (rc == reg::kNotFound) {
        Say(stdout, plat::PrintableFormat(
                        "krvreg: no device entries in %s (import some: krvreg --import FILE.reg)\n", store));
        return 0;
    }
    if (rc != reg::kOk) {
        Say(stderr,
            plat::PrintableFormat("krvreg: cannot read the registry store %s: %s\n", store, StoreReason()));
        return 1;
    }
    Say(stdout, plat::PrintableFormat("device entries in %s:\n", store));
    size_t count = 0;
    for (const std::string& cls : reg::SubKeyNames(root)) {
        reg::HKey classKey = 0;
        if (reg::OpenKey(root, cls, &classKey) != reg::kOk)
            continue;
        for (const std::string& name : reg::SubKeyNames(classKey)) {
            reg::HKey device = 0;
            if (reg::OpenKey(classKey, name, &device) != reg::kOk)
                continue;
            std::string line = plat::PrintableFormat("  %s\\%s", cls, name);
            std::string text;
            line += plat::PrintableFormat("  %s", reg::GetString(device, "", &text) ? "\"" + text + "\""
                                                                                    : "(no service)");
            for (const char* value : {"Uses", "PrinterType", "Protocol", "Port", "Address", "Baudrate"})
                if (reg::GetString(device, value, &text))
                    line += plat::PrintableFormat("  %s=%s", value, text);
            Say(stdout, line + "\n");
            ++count;
            reg::CloseKey(device);
        }
        reg::CloseKey(classKey);
    }
    reg::CloseKey(root);
    if (count == 0)
        Say(stdout, "  (none)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    const std::string_view first = args[0];
    if (first == "--help" || first == "-h") {
        Say(stdout, kUsage);
        return 0;
    }
    if (first == "--import")
        return args.size() == 2 ? Import(std::string(args[1])) : Usage();
    if (first == "--export")
        return args.size() <= 2 ? Export(args.size() == 2 ? std::string(args[1]) : std::string()) : Usage();
    if (first == "--list")
        return args.size() == 1 ? List() : Usage();

    bool unregister = false;
    std::string library;
    for (const std::string_view arg : args) {
        if (arg == "-u")
            unregister = true;
        else if (arg.starts_with("-") || !library.empty())
            return Usage();
        else
            library = std::string(arg);
    }
    return library.empty() ? Usage() : Register(library, unregister);
}
