/*
 * Downloads one release of a product with the updater's own downloader, which verifies it and
 * saves it as the product's saved copy. The command then checks that the saved file holds exactly
 * the bytes received. The product's web name is first mapped to its device name in the device
 * table, and the downloader requires the firmware to carry that name. A Qt event loop runs while
 * the request is out. Signal handlers print progress and alerts on stderr and quit the loop once a
 * final phase is reached, and a process-wide message handler keeps log lines off the progress
 * line.
 */
#include "DownloadCommand.h"

#include "CommandLine.h"
#include "HeadlessSession.h"
#include "PrintableText.h"
#include "SigningKeyOptions.h"
#include "core/AppResources.h"
#include "core/AlertPresenter.h"
#include "firmware/FirmwareServer.h"
#include "firmware/SavedFirmwareCopy.h"
#include "firmware/VXFirmwareDownload.h"
#include "formats/ContainerFile.h"
#include "usb/DeviceTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariantMap>

#include <cstdio>
#include <limits>

namespace vornix::fwtool {

namespace {

constexpr const char* kUsage =
    "usage: vornix-fwtool download NAME VERSION [--server URL] [--key KEY]...\n"
    "Downloads release VERSION of product NAME from the firmware directory URL\n"
    "(default: the firmware directory address of Info.json), decodes it and keeps\n"
    "it as the product's saved copy in ~/.vornix-updater-files. NAME is a product's\n"
    "\"Web Name\" in the device table; a release holding firmware for another\n"
    "product is refused. Progress goes to stderr; the saved copy's path and the\n"
    "firmware's name, version and date to stdout.\n"
    "With signing keys (Info.json's \"FirmwareSigningKeys\" and every KEY given: the\n"
    "Base64 line of a minisign public key or the path of a .pub file) the release\n"
    "counts only with a valid signature (its address followed by .minisig) whose\n"
    "trusted comment names its file, and is saved with that signature beside it.\n"
    "A release that fails verification is not saved: the reason goes to stderr and\n"
    "the tool exits 1.\n";

// True while the progress line on stderr has no line end yet.
bool progressLineOpen = false;
// Set from qInstallMessageHandler's return value. logHandler forwards every message to it, and it
// is installed again after the event loop.
QtMessageHandler defaultHandler = nullptr;

// Log lines start on a line of their own, below the progress line.
void logHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Ending the open progress line first keeps a line such as "received 512 of 2048 bytes" from
    // being followed on the same line by a log message.
    if (progressLineOpen) {
        std::fputc('\n', stderr);
        progressLineOpen = false;
    }
    defaultHandler(type, context, message);
}

void printProgress(quint64 received, quint64 expected) {
    // An expected size equal to the quint64 maximum is treated as unknown, so only the received
    // count is shown. The leading carriage return redraws the same line in place.
    if (expected == std::numeric_limits<quint64>::max())
        std::fprintf(stderr, "\rreceived %llu bytes", static_cast<unsigned long long>(received));
    else
        std::fprintf(stderr, "\rreceived %llu of %llu bytes",
                     static_cast<unsigned long long>(received),
                     static_cast<unsigned long long>(expected));
    std::fflush(stderr);
    progressLineOpen = true;
}

} // namespace

int downloadCommand(int argc, char** argv) {
    const auto args = parseArguments(argc, argv, {"--server", "--key"});
    // Exactly two positionals are needed: NAME and VERSION.
    if (!args || args->help || args->positional.size() != 2) {
        const bool help = args && args->help;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    HeadlessSession session;
    // An unusable key list ends the command with the usage exit code before any network work.
    const auto keys = signingKeysWith(*args);
    if (!keys)
        return kExitUsage;

    // The firmware must name the product as the device table does, exactly
    // as the updater checks it against the connected device.
    const QString webName = QString::fromStdString(args->positional[0]);
    QString deviceName;
    // The first entry with a matching web name wins. An entry whose device name is empty counts as
    // no match.
    for (const DeviceRecord& device : DeviceTable::read()) {
        if (device.webName == webName) {
            deviceName = device.deviceName;
            break;
        }
    }
    if (deviceName.isEmpty()) {
        std::fprintf(stderr, "vornix-fwtool: no product with the web name \"%s\" in the device table %s\n",
                     qUtf8Printable(printableText(webName)),
                     qUtf8Printable(AppResources::resourcePath(QStringLiteral("Info.json"))));
        return kExitFailed;
    }

    const auto server = args->options.find("--server");
    // --server replaces only the directory. The release address is still built from NAME and
    // VERSION within it.
    const QUrl directory = server != args->options.end()
                               ? QUrl(QString::fromStdString(server->second))
                               : FirmwareServer::directoryUrl();
    const QUrl url =
        FirmwareServer::releaseUrl(directory, QString::fromStdString(args->positional[0]),
                                   QString::fromStdString(args->positional[1]));
    VXFirmwareDownload download(url);
    download.setExpectedProductName(deviceName);
    download.setSigningKeys(*keys);

    defaultHandler = qInstallMessageHandler(logHandler);
    // The download is the connection's context, so the lambda lives only as long as it does. Each
    // change in the byte count redraws the progress line.
    QObject::connect(&download, &VXFirmwareDownload::receivedBytesChanged, &download, [&download] {
        printProgress(download.receivedBytes(), download.expectedBytes());
    });
    // The downloader publishes its failures; the tool prints them.
    QObject::connect(&download, &VXFirmwareDownload::alertRaised, &download,
                     [](const AlertMessage& alert) {
                         if (progressLineOpen) {
                             std::fputc('\n', stderr);
                             progressLineOpen = false;
                         }
                         AlertPresenter::current().showAlert(alert);
                     });
    // Only the three final phases end the loop, and the quit is queued so the current signal
    // delivery finishes first. Any other phase keeps the loop running.
    QObject::connect(&download, &VXFirmwareDownload::phaseChanged, &download,
                     [](VXFirmwareDownload::Phase phase) {
                         using Phase = VXFirmwareDownload::Phase;
                         if (phase == Phase::Downloaded || phase == Phase::DownloadCorrupted ||
                             phase == Phase::ConnectionFailed)
                             QMetaObject::invokeMethod(QCoreApplication::instance(),
                                                       &QCoreApplication::quit,
                                                       Qt::QueuedConnection);
                     });
    download.start();
    // Without a request no answer will come.
    if (download.receivedData().isValid())
        session.exec();
    // Restored before the results are printed, so later messages no longer touch the progress
    // flag.
    qInstallMessageHandler(defaultHandler);
    if (progressLineOpen)
        std::fputc('\n', stderr);

    // Every phase but Downloaded is a failure, including a corrupted download or a failed
    // connection. The downloader's own state string says which one.
    if (download.phase() != VXFirmwareDownload::Phase::Downloaded) {
        std::fprintf(stderr, "vornix-fwtool: downloading %s ended in state \"%s\"\n",
                     qUtf8Printable(printableText(url.toString())), qUtf8Printable(download.dlstate()));
        return kExitFailed;
    }
    const QVariantMap info = download.lastDownloadedFwInfo().toMap();
    const QString saved =
        SavedFirmwareCopy::path(info.value(QStringLiteral("ProductName")).toString());
    // For an empty saved path no file is read, and a default-constructed content is checked below
    // instead.
    const auto copy = saved.isEmpty() ? firmware::ContainerFileContent{}
                                      : firmware::readContainerFile(QFile::encodeName(saved).toStdString());
    const QByteArray received = download.receivedData().toByteArray();
    // Success needs the saved copy to be readable and byte-for-byte equal to the received data.
    // Otherwise the command exits 1 even though the download itself finished.
    if (!copy.ok || QByteArray(reinterpret_cast<const char*>(copy.bytes.data()),
                               static_cast<qsizetype>(copy.bytes.size())) != received) {
        std::fprintf(stderr, "vornix-fwtool: the firmware was downloaded but not saved\n");
        return kExitFailed;
    }
    // Prints the saved path on one line, then name, version and date separated by tabs, each
    // passed through printableText.
    std::printf("%s\n%s\t%s\t%s\n", qUtf8Printable(printableText(saved)),
                qUtf8Printable(printableText(info.value(QStringLiteral("ProductName")).toString())),
                qUtf8Printable(printableText(info.value(QStringLiteral("Version")).toString())),
                qUtf8Printable(printableText(info.value(QStringLiteral("Date")).toString())));
    return kExitOk;
}

} // namespace vornix::fwtool
