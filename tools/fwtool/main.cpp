// vornix-fwtool: packs, inspects and converts firmware files.

#include "CommandLine.h"
#include "FormatCommands.h"
#include "QtModule.h"
#include "SigningCommands.h"

#include <cstdio>
#include <cstring>

namespace {

// A command word, the handler that receives the arguments after that word, and the one-line
// summary shown in the usage list.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// These commands run through their `run` with argc and argv moved past the program name and the
// command word. For "vornix-fwtool info a.fir", run gets argc 1 and an argv that starts at
// "a.fir".
constexpr Command kCommands[] = {
    {"pack", vornix::fwtool::packCommand, "pack an Intel HEX file into a firmware container"},
    {"info", vornix::fwtool::infoCommand, "show a container's product, version and date"},
    {"unpack", vornix::fwtool::unpackCommand, "write a container's Intel HEX payload"},
    {"hexinfo", vornix::fwtool::hexinfoCommand, "load an Intel HEX file as the HID route does"},
    {"hex2bin", vornix::fwtool::hex2binCommand, "convert an Intel HEX file to a binary image"},
    {"keygen", vornix::fwtool::keygenCommand, "make a key pair for signing releases"},
    {"publish", vornix::fwtool::publishCommand,
     "pack, sign and publish a release in the server's firmware folder"},
};

// Commands that run in the Qt module; their `run` is not used.
constexpr Command kQtCommands[] = {
    {"releases", nullptr, "list a product's releases from the firmware catalogue"},
    {"download", nullptr, "download a release and keep it as the saved copy"},
    {"devices", nullptr, "list the compatible devices plugged in now"},
    {"flash-hid", nullptr, "flash a container into a device with the HID bootloader"},
    {"flash-dfu", nullptr, "flash a container through the DFU programmer tools"},
    {"station", nullptr, "flash every compatible device plugged in, all at once"},
    {"verify", nullptr, "check a release or the catalogue against its signature"},
    {"forget-catalogue-time", nullptr,
     "forget the signing time kept for a catalogue address"},
};

void printUsage(std::FILE* out) {
    std::fputs("usage: vornix-fwtool COMMAND [ARGS...]\n\ncommands:\n", out);
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    // Entries with an empty name are skipped. A name over ten characters, such as
    // "forget-catalogue-time", would push its summary out of the column, so the summary goes on
    // the next line after an empty name field.
    for (const Command& c : kQtCommands) {
        // A name longer than the column gets a line of its own.
        if (std::strlen(c.name) > 10)
            std::fprintf(out, "  %s\n  %-10s %s\n", c.name, "", c.summary);
        else if (*c.name)
            std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    }
    std::fputs("\n'vornix-fwtool COMMAND --help' describes a command.\n", out);
}

} // namespace

// Without a command word the usage goes to stderr with the usage exit code. --help or -h sends it
// to stdout with exit 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return vornix::fwtool::kExitUsage;
    }
    const char* word = argv[1];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        printUsage(stdout);
        return vornix::fwtool::kExitOk;
    }
    if (std::strcmp(word, "--version") == 0) {
        std::printf("vornix-fwtool %s\n", VORNIX_VERSION);
        return vornix::fwtool::kExitOk;
    }
    // Plain commands are matched first; a match returns the handler's result as the exit code.
    for (const Command& c : kCommands)
        if (std::strcmp(word, c.name) == 0)
            return c.run(argc - 2, argv + 2);
    // runQtCommand gets argv from the command word on (argc - 1), unlike the plain commands. A
    // negative result is not taken as an exit code: the search goes on, and with no later match
    // the word is reported as unknown.
    for (const Command& c : kQtCommands)
        if (std::strcmp(word, c.name) == 0) {
            const int code = vornix::fwtool::runQtCommand(argc - 1, argv + 1);
            if (code >= 0)
                return code;
        }
    std::fprintf(stderr, "vornix-fwtool: unknown command '%s'\n\n", word);
    printUsage(stderr);
    return vornix::fwtool::kExitUsage;
}
