/*
 * Implements forget-catalogue-time. It picks an address from --url, from Info.json's catalogue
 * address, or none for --all, and asks SavedFirmwareCopy to drop the accepted signing time kept
 * for it. Then it prints each time that was dropped. An empty address is what --all passes on, and
 * the messages read it as every address.
 */
#include "ForgetCatalogueTimeCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "PrintableText.h"
#include "firmware/AcceptedCatalogueTimes.h"
#include "firmware/FirmwareServer.h"
#include "firmware/SavedFirmwareCopy.h"

#include <cstdio>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool forget-catalogue-time [--url URL | --all]\n"
    "The updater and the releases command keep the signing time of the newest\n"
    "catalogue accepted from each address (in\n"
    "~/.vornix-updater-files/catalogue-accepted-time) and refuse a catalogue from\n"
    "there that was signed before it. This forgets the time kept for URL (default:\n"
    "the catalogue address of Info.json), so that the next catalogue from there\n"
    "counts whatever its signing time, as long as its signature holds. Use it when\n"
    "the vendor says its catalogue's signing time went back on purpose. --all\n"
    "forgets the times of every address. Prints each time forgotten.\n";

} // namespace

int forgetCatalogueTimeCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--url"}, {"--all"});
    // Positional words, or --url together with --all, are a usage error; showUsage is told whether
    // help was asked so that --help is not reported as a failure.
    if (!args || args->help || !args->positional.empty() ||
        (args->options.count("--url") && args->flags.count("--all")))
        return showUsage(kUsage, args && args->help);
    HeadlessSession session;
    const QUrl vendorAddress = FirmwareServer::catalogueUrl();
    QUrl address;
    if (const auto url = args->options.find("--url"); url != args->options.end()) {
        address = QUrl(QString::fromStdString(url->second));
        if (!address.isValid() || address.isEmpty()) {
            std::fprintf(stderr, "vornix-fwtool: --url %s is not an address\n",
                         qUtf8Printable(printableText(QString::fromStdString(url->second))));
            return kExitUsage;
        }
    } else if (!args->flags.count("--all")) {
        address = vendorAddress;
        if (address.isEmpty()) {
            std::fputs("vornix-fwtool: Info.json names no catalogue address; give --url URL\n",
                       stderr);
            return kExitUsage;
        }
    }

    QMap<QString, quint64> forgotten;
    QString error;
    if (!SavedFirmwareCopy::forgetAcceptedCatalogueTime(address, vendorAddress, &forgotten,
                                                        &error)) {
        // The error is printed as returned, and the exit status is kExitFailed.
        std::fprintf(stderr, "vornix-fwtool: %s\n", qUtf8Printable(error));
        return kExitFailed;
    }
    // Finding nothing to forget is not an error: the command still exits with kExitOk.
    if (forgotten.isEmpty())
        std::printf("No signing time was kept for %s\n",
                    address.isEmpty() ? "any catalogue address"
                                      : qUtf8Printable(printableText(address.toString())));
    // QMap iterates in key order, so the addresses print sorted; each key is made printable
    // because it may have come from a file or from --url.
    for (auto entry = forgotten.cbegin(); entry != forgotten.cend(); ++entry)
        std::printf("Forgot %s, kept for %s\n",
                    qUtf8Printable(AcceptedCatalogueTimes::timeText(entry.value())),
                    qUtf8Printable(printableText(entry.key())));
    return kExitOk;
}

} // namespace vornix::fwtool
