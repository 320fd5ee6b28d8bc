// kx4pack.exe: write, list, verify and unpack the package appended to
// kx4.exe, with the commands, options, output and package bytes of
// tools/kx4pack.py; and set the executable's icon and version.
//
//   kx4pack build --exe kx4.exe --from FOLDER [--manifest M.json] [--time MS]
//                 [--replace] [--icon FILE.ico] [--file-version V]
//                 [--product-version V] [--company TEXT] [--product-name TEXT]
//                 [--description TEXT] -o OUT.exe
//   kx4pack resources --exe kx4.exe [--icon ...] [...] -o OUT.exe
//   kx4pack list PACKAGED.exe
//   kx4pack verify PACKAGED.exe
//   kx4pack extract PACKAGED.exe NAME [-o FILE]
//
// Exit codes: 0 success, 1 the command failed, 2 a usage error.
#include "files.h"
#include "manifest.h"
#include "pack_format.h"
#include "resources.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace kx4pack;

namespace {

const char *kUsage =
    "usage: kx4pack build --exe EXE --from FOLDER [--manifest MANIFEST] [--time MS] [--replace]\n"
    "                     [--icon ICO] [--file-version V] [--product-version V] [--company TEXT]\n"
    "                     [--product-name TEXT] [--description TEXT] -o OUT\n"
    "       kx4pack resources --exe EXE [--icon ICO] [--file-version V] ... -o OUT\n"
    "       kx4pack list FILE\n"
    "       kx4pack verify FILE\n"
    "       kx4pack extract FILE NAME [-o FILE]\n";

struct UsageError {
    std::string message;
};

struct Args {
    std::string command;
    std::map<std::string, std::string> options;  // "--exe" -> value; flags -> ""
    std::vector<std::string> positional;
    bool has(const char *name) const { return options.count(name) != 0; }
    std::string get(const char *name) const {
        auto it = options.find(name);
        return it == options.end() ? "" : it->second;
    }
};

void say(FILE *stream, const std::string &text) {
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
}

void warn(const std::string &msg) { say(stderr, "kx4pack: warning: " + msg + "\n"); }

Args parseArgs(const std::vector<std::string> &argv) {
    static const std::map<std::string, std::vector<std::string>> valued = {
        {"build", {"--exe", "--from", "--manifest", "--time", "-o", "--icon", "--file-version", "--product-version",
                   "--company", "--product-name", "--description"}},
        {"resources", {"--exe", "-o", "--icon", "--file-version", "--product-version", "--company",
                       "--product-name", "--description"}},
        {"list", {}},
        {"verify", {}},
        {"extract", {"-o"}},
    };
    static const std::map<std::string, std::vector<std::string>> flags = {
        {"build", {"--replace", "--lower"}}};
    static const std::map<std::string, std::vector<std::string>> required = {
        {"build", {"--exe", "--from", "-o"}}, {"resources", {"--exe", "-o"}}};
    static const std::map<std::string, std::vector<std::string>> positionals = {
        {"list", {"file"}}, {"verify", {"file"}}, {"extract", {"file", "name"}}, {"build", {}}, {"resources", {}}};

    Args args;
    if (argv.empty()) throw UsageError{"the following arguments are required: COMMAND"};
    args.command = argv[0];
    if (!valued.count(args.command))
        throw UsageError{"argument COMMAND: invalid choice: '" + args.command +
                         "' (choose from 'build', 'resources', 'list', 'verify', 'extract')"};
    const auto &names = valued.at(args.command);
    auto isFlag = [&](const std::string &a) {
        auto f = flags.find(args.command);
        return f != flags.end() && std::find(f->second.begin(), f->second.end(), a) != f->second.end();
    };
    std::vector<std::string> unknown;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        std::string name = a, value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            inlineValue = true;
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            if (!inlineValue) {
                // a value may look like a negative number, not like an option
                bool number = i + 1 < argv.size() && argv[i + 1].size() > 1 && argv[i + 1][0] == '-' &&
                              argv[i + 1].find_first_not_of("0123456789", 1) == std::string::npos;
                if (i + 1 >= argv.size() || (argv[i + 1][0] == '-' && argv[i + 1].size() > 1 && !number))
                    throw UsageError{"argument " + name + ": expected one argument"};
                value = argv[++i];
            }
            args.options[name] = value;
        } else if (isFlag(a)) {
            args.options[a] = "";
        } else if (a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) != std::string::npos) {
            unknown.push_back(a);
        } else if (args.positional.size() < positionals.at(args.command).size()) {
            args.positional.push_back(a);
        } else {
            unknown.push_back(a);
        }
    }
    std::vector<std::string> missing;
    auto req = required.find(args.command);
    if (req != required.end())
        for (const auto &r : req->second)
            if (!args.has(r.c_str())) missing.push_back(r);
    const auto &pos = positionals.at(args.command);
    for (size_t i = args.positional.size(); i < pos.size(); i++) missing.push_back(pos[i]);
    if (!missing.empty()) {
        std::string list;
        for (const auto &m : missing) list += (list.empty() ? "" : ", ") + m;
        throw UsageError{"the following arguments are required: " + list};
    }
    if (!unknown.empty()) {
        std::string list;
        for (const auto &u : unknown) list += (list.empty() ? "" : " ") + u;
        throw UsageError{"unrecognized arguments: " + list};
    }
    if (args.has("--time")) {
        const std::string t = args.get("--time");
        bool digits = !t.empty() && t.find_first_not_of("0123456789", t[0] == '-' ? 1 : 0) == std::string::npos &&
                      t != "-";
        if (!digits) throw UsageError{"argument --time: invalid int value: '" + t + "'"};
        if (t[0] == '-') throw UsageError{"--time must not be negative"};
    }
    for (const char *v : {"--file-version", "--product-version"}) {
        unsigned parts[4];
        if (args.has(v) && !parseVersion(args.get(v), parts))
            throw UsageError{std::string("argument ") + v + ": invalid version '" + args.get(v) +
                             "' (1 to 4 numbers from 0 to 65535, as 1.2.3.4)"};
    }
    return args;
}

Stamp stampOf(const Args &args) {
    Stamp s;
    s.icon = args.get("--icon");
    s.fileVersion = args.get("--file-version");
    s.productVersion = args.get("--product-version");
    s.company = args.get("--company");
    s.productName = args.get("--product-name");
    s.description = args.get("--description");
    return s;
}

// A signed executable cannot take a package: appended after its
// certificate table, the package lies outside the signature, and the
// runtime refuses it.
void refuseSigned(const std::string &exe, const std::string &exePath) {
    long long tableStart;
    if (certificateTable(exe, &tableStart))
        throw PackageError(exePath + " is signed (its certificate table begins at offset " +
                           std::to_string(tableStart) +
                           "): the runtime refuses a package appended after the signature; pack the unsigned "
                           "kx4.exe, then sign the packed file");
}

// The executable without a package, or an error if it has one and
// --replace was not given.
std::string programImage(const std::string &exe, const std::string &exePath, bool replace) {
    refuseSigned(exe, exePath);
    long long t;
    if (!findTrailer(exe, &t)) return exe;
    Package pkg;
    try {
        pkg = readPackage(exe);
    } catch (const PackageError &e) {
        if (t == (long long)exe.size() - 8)
            throw PackageError(exePath + " ends with a package trailer but its package is damaged (" + e.what() +
                               "); cannot tell where the program ends");
        // A stray AB CD AB CD in the program's last bytes: the new trailer,
        // at the very end, is what the runtime will probe first.
        warn(exePath + ": ignoring AB CD AB CD at offset " + std::to_string(t) + ", not a package trailer");
        return exe;
    }
    if (!replace)
        throw PackageError(exePath + " already has a package (" + count((long long)pkg.entries.size(), "entry",
                                                                         "entries") +
                           " at offset " + std::to_string(pkg.start) + "); use --replace to strip it first");
    return exe.substr(0, size_t(pkg.start));
}

// The image with its icon and version set: through a file, since the
// system updates resources in place.
std::string stamped(const std::string &image, const Stamp &stamp, const std::string &besideOf) {
    std::string tmp = temporaryBeside(besideOf);
    try {
        replaceFile(tmp, image);
        applyStamp(tmp, stamp);
        std::string out = readFile(tmp);
        DeleteFileW(widen(tmp).c_str());
        return out;
    } catch (...) {
        DeleteFileW(widen(tmp).c_str());
        throw;
    }
}

int cmdBuild(const Args &args) {
    if (args.has("--lower"))
        throw PackageError("--lower needs Node.js and its compiler: pack with tools/kx4pack.py build --lower");
    std::string exePath = args.get("--exe"), output = args.get("-o");
    std::string exe = readFile(exePath);
    std::string image = programImage(exe, exePath, args.has("--replace"));
    Manifest manifest;
    if (args.has("--manifest")) manifest = loadManifest(args.get("--manifest"), readFile(args.get("--manifest")));
    long long time = args.has("--time") ? std::stoll(args.get("--time")) : -1;
    std::vector<Entry> entries = collectEntries(args.get("--from"), manifest, time, {output}, warn);
    std::string package = writePackage(entries);
    Stamp stamp = stampOf(args);
    if (stamp.any()) image = stamped(image, stamp, output);
    if ((long long)(image.size() + package.size()) > kMaxFileLen)
        throw PackageError(std::to_string(image.size() + package.size()) + " bytes in all; the runtime reads at most " +
                           std::to_string(kMaxFileLen));
    replaceFile(output, image + package);
    say(stdout, output + ": " + count((long long)entries.size(), "entry", "entries") + ", package of " +
                    std::to_string(package.size()) + " bytes at offset " + std::to_string(image.size()) + "\n");
    return 0;
}

int cmdResources(const Args &args) {
    std::string exePath = args.get("--exe"), output = args.get("-o");
    std::string exe = readFile(exePath);
    refuseSigned(exe, exePath);
    long long t;
    if (findTrailer(exe, &t) && t == (long long)exe.size() - 8)
        throw PackageError(exePath + " has a package: set the resources with build, which appends the package after");
    Stamp stamp = stampOf(args);
    replaceFile(output, stamp.any() ? stamped(exe, stamp, output) : exe);
    say(stdout, output + ": resources set\n");
    return 0;
}

int cmdList(const Args &args) {
    std::string data = readFile(args.positional[0]);
    Package pkg = readPackage(data);
    char line[512];
    snprintf(line, sizeof line, "P=%lld L=%lld C=%lld U=%lld trailer=%lld file=%lld entries=%zu\n", pkg.start,
             pkg.length, pkg.csize, pkg.usize, pkg.trailer, pkg.fileLen, pkg.entries.size());
    std::string out = line;
    if (!pkg.entries.empty()) {
        snprintf(line, sizeof line, "%10s %10s %10s %14s  %s\n", "pos", "size", "csize", "time", "name [attributes]");
        out += line;
    }
    for (const DirEntry &e : pkg.entries) {
        std::string time = e.hasTime ? show(e.time) : "-";
        std::string extra;
        for (const auto &a : e.attrs) extra += " " + a.first + ":" + show(a.second);
        snprintf(line, sizeof line, "%10lld %10lld %10lld %14s  ", e.pos, e.size, e.csize, time.c_str());
        out += line + displayName(e.name) + extra + "\n";
    }
    say(stdout, out);
    return 0;
}

int cmdVerify(const Args &args) {
    std::string data = readFile(args.positional[0]);
    Package pkg = readPackage(data, false);
    checkEntryOrder(pkg);
    // Entry by entry, so that a wrong csize is blamed on its own entry.
    for (const DirEntry &e : pkg.entries) {
        checkEntryExtent(pkg, e);
        inflateEntry(data, e);
    }
    checkStreamsEnd(pkg);
    say(stdout, "ok: " + std::to_string(pkg.entries.size()) + " entries\n");
    return 0;
}

int cmdExtract(const Args &args) {
    const std::string &file = args.positional[0], &name = args.positional[1];
    std::string data = readFile(file);
    Package pkg = readPackage(data);
    const DirEntry *e = pkg.entry(name);
    if (!e) throw PackageError("no entry " + jsString(name) + " in " + file);
    std::string content = inflateEntry(data, *e);
    if (args.has("-o")) {
        makeFolderOf(args.get("-o"));
        FILE *f = _wfopen(widen(args.get("-o")).c_str(), L"wb");
        if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
            throw PackageError("cannot write " + args.get("-o"));
    } else {
        say(stdout, content);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **wargv) {
    // Output as Python writes it on Linux: bytes as they are, "\n" line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> argv;
    for (int i = 1; i < argc; i++) argv.push_back(narrow(wargv[i]));
    Args args;
    try {
        args = parseArgs(argv);
    } catch (const UsageError &e) {
        say(stderr, std::string(kUsage) + "kx4pack: error: " + e.message + "\n");
        return 2;
    }
    try {
        if (args.command == "build") return cmdBuild(args);
        if (args.command == "resources") return cmdResources(args);
        if (args.command == "list") return cmdList(args);
        if (args.command == "verify") return cmdVerify(args);
        return cmdExtract(args);
    } catch (const PackageError &e) {
        say(stderr, "kx4pack: " + args.command + ": " + e.what() + "\n");
        return 1;
    } catch (const std::exception &e) {
        say(stderr, "kx4pack: " + args.command + ": " + e.what() + "\n");
        return 1;
    }
}
