/*
 * Implements releases. It builds the signing keys and points a VXFirmwareList at the catalogue URL
 * and product. It runs the event loop until the list reaches Succeeded or Failed, then prints each
 * release row with its fields tab-separated and made printable. Alerts from the list go to the
 * current AlertPresenter, which the session sets to print on stderr.
 */
#include "ReleasesCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "PrintableText.h"
#include "SigningKeyOptions.h"
#include "core/AlertPresenter.h"
#include "firmware/FirmwareServer.h"
#include "firmware/VXFirmwareList.h"

#include <QCoreApplication>

#include <cstdio>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool releases --product NAME [--catalogue URL] [--key KEY]...\n"
    "Fetches the firmware catalogue and prints the releases of product NAME, one\n"
    "per line: product, version and release date separated by tabs. URL defaults\n"
    "to the catalogue address of Info.json. Control characters from the server are\n"
    "shown as \\xNN. Exits 1 when the catalogue cannot be fetched or read.\n"
    "With signing keys (Info.json's \"FirmwareSigningKeys\" and every KEY given: the\n"
    "Base64 line of a minisign public key or the path of a .pub file) the catalogue\n"
    "counts only with a valid signature at URL.minisig whose trusted comment names\n"
    "its file and was signed no earlier than the newest catalogue accepted from URL\n"
    "(by this tool or the updater); otherwise the reason goes to stderr and the tool\n"
    "exits 1. Only a catalogue signed by a key of Info.json keeps its signing time as\n"
    "the one to compare with; forget-catalogue-time forgets it.\n";

} // namespace

int releasesCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--product", "--catalogue", "--key"});
    // A missing --product is a usage error; --help prints the usage on stdout and exits 0,
    // anything else prints it on stderr and exits with kExitUsage.
    if (!args || args->help || !args->positional.empty() || !args->options.count("--product")) {
        const bool help = args && args->help;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    HeadlessSession session;
    // On a bad --key, signingKeysWith has already printed why, so only the exit code is left to
    // return.
    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;

    const auto catalogue = args->options.find("--catalogue");
    // Without --catalogue the address is Info.json's, read through FirmwareServer.
    const QUrl url = catalogue != args->options.end()
                         ? QUrl(QString::fromStdString(catalogue->second))
                         : FirmwareServer::catalogueUrl();
    VXFirmwareList list(url);
    list.setProductName(QString::fromStdString(args->options.at("--product")));
    list.setSigningKeys(*keys);

    // Starts as failed, so a loop that ends without reaching either final phase is still reported
    // as a failure.
    int exitCode = kExitFailed;
    // The catalogue publishes its failures; the tool prints them.
    QObject::connect(&list, &VXFirmwareList::alertRaised, &list,
                     [](const AlertMessage& alert) { AlertPresenter::current().showAlert(alert); });
    // Intermediate phases are ignored. quit is queued, so it takes effect even when the final
    // phase comes before exec has started, and the loop ends after this slot returns. exitCode is
    // captured by reference and read only after exec.
    QObject::connect(&list, &VXFirmwareList::phaseChanged, &list, [&](VXFirmwareList::Phase phase) {
        if (phase != VXFirmwareList::Phase::Succeeded && phase != VXFirmwareList::Phase::Failed)
            return;
        exitCode = phase == VXFirmwareList::Phase::Succeeded ? kExitOk : kExitFailed;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    list.checkFirmwareList();
    // Without a request no answer will come.
    if (list.receivedData().isValid())
        session.exec();

    // The list's state is printed in quotes after the address, to say where the fetch stopped.
    if (exitCode != kExitOk) {
        std::fprintf(stderr, "vornix-fwtool: fetching %s ended in state \"%s\"\n",
                     qUtf8Printable(printableText(url.toString())), qUtf8Printable(list.state()));
        return kExitFailed;
    }
    // Each row is a list of strings (product, version, release date per the usage text). Every
    // field is escaped before joining, so a tab or newline from the server cannot make an extra
    // column or line.
    for (const QVariant& row : list.productFirmwareList().toList()) {
        QStringList fields;
        for (const QString& field : row.toStringList())
            fields << printableText(field);
        std::printf("%s\n", qUtf8Printable(fields.join(QLatin1Char('\t'))));
    }
    return kExitOk;
}

} // namespace vornix::fwtool
