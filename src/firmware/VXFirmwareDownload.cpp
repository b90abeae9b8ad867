#include "firmware/VXFirmwareDownload.h"

#include "core/ControlCharacters.h"
#include "core/SystemLog.h"
#include "firmware/HttpTransfer.h"
#include "firmware/PayloadFile.h"
#include "firmware/SavedFirmwareCopy.h"
#include "formats/ContainerFile.h"
#include "formats/FirmwareContainer.h"
#include "formats/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QVariantMap>

#include <cerrno>

// Files on disk and downloads are held to the same limit.
static_assert(static_cast<qint64>(vornix::firmware::kMaxContainerFileBytes) ==
              HttpTransfer::kMaxBodyBytes);

namespace {

// A release's address as alerts show it. It is built from catalogue rows,
// and QUrl leaves C1 controls (U+0080-U+009F) decoded in its text form, so
// control characters are made visible; an ordinary address reads as it is.
QString shownAddress(const QUrl& url) {
    return ControlCharacters::escaped(url.toString());
}

std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            static_cast<std::size_t>(data.size())};
}

QString textOf(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

FirmwareInfo infoOf(const vornix::firmware::DecodedContainer& decoded) {
    return {textOf(decoded.info.productName), textOf(decoded.info.version),
            textOf(decoded.info.date)};
}

} // namespace

VXFirmwareDownload::VXFirmwareDownload(QObject* parent)
    : QObject(parent), idleTimeoutMs_(HttpTransfer::kDefaultIdleTimeoutMs) {}

VXFirmwareDownload::VXFirmwareDownload(const QUrl& firmwareURL, QObject* parent)
    : VXFirmwareDownload(parent) {
    setFirmwareURL(firmwareURL);
    setPhase(Phase::Initialized);
}

VXFirmwareDownload::~VXFirmwareDownload() = default;

QNetworkAccessManager* VXFirmwareDownload::manager() {
    if (!manager_)
        manager_ = new QNetworkAccessManager(this);
    return manager_;
}

void VXFirmwareDownload::start() {
    setPhase(Phase::Started);
    dropTransfer();
    signature_.clear();
    setReceivedData(QByteArray());
    if (!HttpTransfer::canRequest(firmwareURL_)) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Problem initializing connection to server"));
        setReceivedData(QVariant());
        return;
    }
    transfer_ = new HttpTransfer(manager(), firmwareURL_, idleTimeoutMs_, deadlineMs_, this);
    connect(transfer_, &HttpTransfer::responseReceived, this,
            &VXFirmwareDownload::didReceiveResponse);
    connect(transfer_, &HttpTransfer::dataReceived, this, &VXFirmwareDownload::didReceiveData);
    connect(transfer_, &HttpTransfer::failed, this, &VXFirmwareDownload::didFailWithError);
    connect(transfer_, &HttpTransfer::finished, this, &VXFirmwareDownload::didFinishLoading);
}

void VXFirmwareDownload::stop() {
    setPhase(Phase::Stopped);
    // Stop means stop: a transfer still under way is dropped here, not at its
    // next chunk, so no late response, chunk, failure or time-out of it can
    // reach the state, the flashing input, the saved copy or an alert.
    if (transfer_) {
        dropTransfer();
        setReceivedData(QVariant());
    }
}

void VXFirmwareDownload::dropTransfer() {
    if (!transfer_)
        return;
    transfer_->cancel();
    transfer_->deleteLater();
    transfer_ = nullptr;
}

void VXFirmwareDownload::didReceiveResponse(qint64 expectedLength) {
    // No announced length is -1, which the unsigned property holds as all bits set.
    setExpectedBytes(static_cast<quint64>(expectedLength));
    setPhase(Phase::Downloading);
    receivedData_.clear();
}

void VXFirmwareDownload::didReceiveData(const QByteArray& chunk) {
    receivedData_.append(chunk);
    setReceivedBytes(static_cast<quint64>(receivedData_.size()));
}

void VXFirmwareDownload::didFailWithError(const QString& error) {
    VX_LOG_ERROR(vornixFirmware, QStringLiteral("Error receiving response: %1").arg(error));
    setPhase(Phase::ConnectionFailed);
    setAlert({error, shownAddress(firmwareURL_)});
}

void VXFirmwareDownload::didFinishLoading() {
    if (signingKeys_.required())
        fetchSignature();
    else
        decodeDownload();
}

void VXFirmwareDownload::fetchSignature() {
    // The container's transfer has ended; the signature's replaces it, so
    // stop() and a new start() abandon it the same way.
    transfer_->deleteLater();
    const QUrl url = HttpTransfer::signatureUrl(firmwareURL_);
    transfer_ = HttpTransfer::fetchWhole(
        manager(), url, vornix::signing::kMaxSignatureFileBytes, idleTimeoutMs_, deadlineMs_, this,
        [this](const QByteArray& signature) {
            signature_ = signature;
            didReceiveSignature();
        },
        [this, url](const QString& error) {
            refuseRelease(
                tr("its signature %1 could not be fetched: %2").arg(shownAddress(url), error));
        });
}

void VXFirmwareDownload::didReceiveSignature() {
    // The signature must name the file asked for: a release signed for
    // another version or product is not this one, however valid.
    const SigningKeys::Check check =
        signingKeys_.check(receivedData_, signature_, firmwareURL_.fileName());
    if (!check.ok) {
        refuseRelease(check.error);
        return;
    }
    decodeDownload();
}

void VXFirmwareDownload::refuseRelease(const QString& reason) {
    const QString text = tr("The release %1 could not be verified: %2. It was neither saved nor "
                            "offered for flashing.")
                             .arg(shownAddress(firmwareURL_), reason);
    VX_LOG_ERROR(vornixFirmware, text);
    setPhase(Phase::DownloadCorrupted);
    setAlert({tr("The release could not be verified"), text});
}

void VXFirmwareDownload::decodeDownload() {
    const auto decoded = vornix::firmware::decodeContainer(bytesOf(receivedData_));
    if (!decoded) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Corrupted file"));
        setPhase(Phase::DownloadCorrupted);
        return;
    }
    // Firmware for another product must never reach this device, nor replace
    // that other product's saved copy: it is refused like a wrong file.
    const QString product = textOf(decoded->info.productName);
    if (!expectedProductName_.isEmpty() && product != expectedProductName_) {
        // The name came from the server: the alert and the log show its
        // control characters made visible.
        const QString shownProduct = ControlCharacters::escaped(product);
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Firmware for another product: The release %1 holds firmware "
                                    "for \"%2\", not for \"%3\". It was neither saved nor "
                                    "offered for flashing.")
                         .arg(shownAddress(firmwareURL_), shownProduct, expectedProductName_));
        setPhase(Phase::DownloadCorrupted);
        setAlert({tr("The downloaded firmware is for another product"),
                  tr("The release %1 holds firmware for \"%2\", not for \"%3\". It was neither "
                     "saved nor offered for flashing.")
                      .arg(shownAddress(firmwareURL_), shownProduct, expectedProductName_)});
        return;
    }
    const QUrl payload = PayloadFile::createFresh();
    if (!publishDecoded(*decoded, payload)) {
        PayloadFile::remove(payload);
        setPhase(Phase::DownloadCorrupted);
        return;
    }
    replaceFirmwareFile(payload, receivedData_);
    saveFirmwareFile();
    setPhase(Phase::Downloaded);
}

bool VXFirmwareDownload::useEmbededFirmwareFile(const QString& path, FileOrigin origin) {
    // A file larger than any download may be counts as unreadable.
    const auto file = vornix::firmware::readContainerFile(QFile::encodeName(path).toStdString());
    if (!file.ok) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Can't open embedded firmware file: %1")
                                         .arg(QString::fromStdString(file.error)));
        return false;
    }
    const QByteArray data(reinterpret_cast<const char*>(file.bytes.data()),
                          static_cast<qsizetype>(file.bytes.size()));
    if (signingKeys_.required() && !fileSignatureHolds(path, origin, data)) {
        setPhase(Phase::LocalFileCorrupted);
        return false;
    }
    // The flashing input changes only when the new one is complete: a file
    // that fails to decode leaves the previous payload in place.
    const auto decoded = vornix::firmware::decodeContainer(bytesOf(data));
    bool ok = false;
    const bool opened = origin == FileOrigin::Opened || origin == FileOrigin::OpenedUnsigned;
    if (!decoded) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Corrupted file"));
    } else if (opened && !expectedProductName_.isEmpty() &&
               textOf(decoded->info.productName) != expectedProductName_) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Firmware file %1 not used: it is for \"%2\", not for \"%3\"")
                         .arg(path, textOf(decoded->info.productName), expectedProductName_));
    } else {
        const QUrl payload = PayloadFile::createFresh();
        ok = publishDecoded(*decoded, payload);
        if (ok)
            replaceFirmwareFile(payload, data);
        else
            PayloadFile::remove(payload);
    }
    setPhase(ok ? Phase::LocalFileDecoded : Phase::LocalFileCorrupted);
    return ok;
}

VXFirmwareDownload::SignatureVerdict
VXFirmwareDownload::signatureBeside(const QStringList& candidates, const QByteArray& data) const {
    SignatureVerdict verdict;
    for (const QString& candidate : candidates) {
        // Only a regular file is read: a FIFO put beside the firmware must
        // not hold the window.
        const auto file = vornix::firmware::readRegularFile(
            QFile::encodeName(candidate).toStdString(), vornix::signing::kMaxSignatureFileBytes,
            "more than a signature file can be");
        if (!file.ok && file.errorNumber == ENOENT)
            continue;
        if (!file.ok) {
            verdict.problems << tr("%1 cannot be read: %2")
                                    .arg(candidate, QString::fromStdString(file.error));
            continue;
        }
        const QByteArray signature(reinterpret_cast<const char*>(file.bytes.data()),
                                   static_cast<qsizetype>(file.bytes.size()));
        const SigningKeys::Check check = signingKeys_.check(data, signature);
        if (check.ok) {
            verdict.ok = true;
            return verdict;
        }
        verdict.problems << QStringLiteral("%1: %2").arg(candidate, check.error);
    }
    return verdict;
}

bool VXFirmwareDownload::fileSignatureHolds(const QString& path, FileOrigin origin,
                                            const QByteArray& data) {
    // A saved copy may carry its signature under a second name when the
    // store that wrote it did not finish; any other file has one name.
    QStringList candidates = SavedFirmwareCopy::signaturePaths(path);
    if (origin != FileOrigin::Saved)
        candidates = candidates.mid(0, 1);
    SignatureVerdict verdict = signatureBeside(candidates, data);
    if (verdict.ok)
        return true;
    QStringList& problems = verdict.problems;
    // Trusted as installed, or as the user chose.
    if (problems.isEmpty() &&
        (origin == FileOrigin::Installed || origin == FileOrigin::OpenedUnsigned))
        return true;
    if (problems.isEmpty())
        problems << tr("it has no signature (%1)").arg(candidates.first());
    VX_LOG_ERROR(vornixFirmware, QStringLiteral("Firmware file %1 not used, its signature does not "
                                                "hold: %2")
                                     .arg(path, problems.join(QStringLiteral("; "))));
    return false;
}

VXFirmwareDownload::FileExamination VXFirmwareDownload::examineFile(const QString& path) const {
    FileExamination result;
    const auto file = vornix::firmware::readContainerFile(QFile::encodeName(path).toStdString());
    if (!file.ok) {
        result.error = QString::fromStdString(file.error);
        return result;
    }
    const auto decoded = vornix::firmware::decodeContainer(file.bytes);
    if (!decoded) {
        result.error = tr("%1 is not a firmware container, or it is damaged").arg(path);
        return result;
    }
    result.productName = textOf(decoded->info.productName);
    result.version = textOf(decoded->info.version);
    if (!signingKeys_.required())
        return result;
    const QByteArray data(reinterpret_cast<const char*>(file.bytes.data()),
                          static_cast<qsizetype>(file.bytes.size()));
    const SignatureVerdict verdict =
        signatureBeside(SavedFirmwareCopy::signaturePaths(path).mid(0, 1), data);
    using Signature = FileExamination::Signature;
    if (verdict.ok)
        result.signature = Signature::Valid;
    else if (verdict.problems.isEmpty())
        result.signature = Signature::Missing;
    else {
        result.signature = Signature::Invalid;
        result.signatureProblem = verdict.problems.join(QStringLiteral("; "));
    }
    return result;
}

bool VXFirmwareDownload::saveFirmwareFile() {
    const QString productName = firmwareInfo_ ? firmwareInfo_->productName : QString();
    QString error;
    switch (SavedFirmwareCopy::store(productName, receivedData_, &error, signature_)) {
    case SavedFirmwareCopy::StoreResult::Stored:
        return true;
    case SavedFirmwareCopy::StoreResult::NameRefused:
        // The name comes from the downloaded file; one that could leave the
        // save directory is not used as a file name at all.
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Firmware copy not saved: %1").arg(error));
        return false;
    case SavedFirmwareCopy::StoreResult::DirectoryUnusable:
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Failed creating firmware save directory : %1").arg(error));
        setAlert({tr("Failed creating firmware save directory"), error});
        return false;
    case SavedFirmwareCopy::StoreResult::WriteFailed:
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Problem saving firmware copy: %1").arg(error));
        return false;
    }
    return false;
}

bool VXFirmwareDownload::decr(const QByteArray& data, const QUrl& outputFile) {
    const auto decoded = vornix::firmware::decodeContainer(bytesOf(data));
    if (!decoded) {
        VX_LOG_ERROR(vornixFirmware, QStringLiteral("Corrupted file"));
        return false;
    }
    return publishDecoded(*decoded, outputFile);
}

bool VXFirmwareDownload::publishDecoded(const vornix::firmware::DecodedContainer& decoded,
                                        const QUrl& outputFile) {
    VX_LOG_INFO(vornixFirmware, QStringLiteral("Date : %1").arg(textOf(decoded.info.date)));
    // The details shown beside UPDATE must be those of the payload that will
    // be flashed, so they change only once that payload is on disk.
    if (!PayloadFile::write(outputFile.toLocalFile(), decoded.payload)) {
        qCWarning(vornixFirmware).noquote() << QStringLiteral("Problem writing firmware to disk");
        return false;
    }
    setFirmwareInfo(infoOf(decoded));
    VX_LOG_INFO(vornixFirmware, QStringLiteral("Firmware downloaded successfully"));
    return true;
}

// Removes a payload file once nobody holds it any more.
class VXFirmwareDownload::PayloadLease {
public:
    explicit PayloadLease(const QUrl& url) : url_(url) {}
    ~PayloadLease() { PayloadFile::remove(url_); }
    PayloadLease(const PayloadLease&) = delete;
    PayloadLease& operator=(const PayloadLease&) = delete;

private:
    QUrl url_;
};

void VXFirmwareDownload::replaceFirmwareFile(const QUrl& payload, const QByteArray& container) {
    inputContainer_ = container;
    setFirmwareFileURL(payload);
    // The replaced file goes now, unless a flash still holds it.
    payloadLease_ = std::make_shared<PayloadLease>(payload);
}

bool VXFirmwareDownload::restoreFirmwareFile() {
    if (firmwareFileURL_.isEmpty() || inputContainer_.isEmpty())
        return false;
    const QString gone = firmwareFileURL_.toLocalFile();
    if (QFileInfo::exists(gone))
        return true;
    // The container decoded once and passed every check then; decoding is
    // deterministic, so this is the payload that was shown. Should it differ
    // all the same, it is not used.
    const auto decoded = vornix::firmware::decodeContainer(bytesOf(inputContainer_));
    if (!decoded || infoOf(*decoded) != firmwareInfo_) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Payload file %1 is gone and its container no longer decodes "
                                    "to the firmware shown")
                         .arg(gone));
        return false;
    }
    const QUrl payload = PayloadFile::createFresh();
    if (!PayloadFile::write(payload.toLocalFile(), decoded->payload)) {
        PayloadFile::remove(payload);
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Payload file %1 is gone and could not be written again to %2")
                         .arg(gone, payload.toLocalFile()));
        return false;
    }
    VX_LOG_INFO(vornixFirmware,
                QStringLiteral("Payload file %1 was gone; the firmware was decoded again into %2")
                    .arg(gone, payload.toLocalFile()));
    replaceFirmwareFile(payload, inputContainer_);
    return true;
}

std::shared_ptr<const void> VXFirmwareDownload::holdFirmwareFile() const {
    return payloadLease_;
}

void VXFirmwareDownload::setFirmwareURL(const QUrl& value) {
    firmwareURL_ = value;
    emit firmwareURLChanged();
}

QVariant VXFirmwareDownload::receivedData() const {
    return receivedDataNil_ ? QVariant() : QVariant(receivedData_);
}

void VXFirmwareDownload::setReceivedData(const QVariant& value) {
    receivedDataNil_ = !value.isValid();
    receivedData_ = value.toByteArray();
    emit receivedDataChanged();
}

void VXFirmwareDownload::setExpectedBytes(quint64 value) {
    expectedBytes_ = value;
    emit expectedBytesChanged();
}

void VXFirmwareDownload::setReceivedBytes(quint64 value) {
    receivedBytes_ = value;
    emit receivedBytesChanged();
}

void VXFirmwareDownload::setFirmwareFileURL(const QUrl& value) {
    firmwareFileURL_ = value;
    emit firmwareFileURLChanged();
}

void VXFirmwareDownload::setPhase(Phase phase) {
    phase_ = phase;
    emit dlstateChanged();
    emit phaseChanged(phase);
}

QVariant VXFirmwareDownload::lastDownloadedFwInfo() const {
    if (!firmwareInfo_)
        return {};
    return QVariantMap{
        {QStringLiteral("ProductName"), firmwareInfo_->productName},
        {QStringLiteral("Version"), firmwareInfo_->version},
        {QStringLiteral("Date"), firmwareInfo_->date},
    };
}

void VXFirmwareDownload::setFirmwareInfo(const FirmwareInfo& info) {
    firmwareInfo_ = info;
    emit lastDownloadedFwInfoChanged();
}

void VXFirmwareDownload::setAlert(const AlertMessage& message) {
    alert_ = QVariant::fromValue(message);
    emit alertChanged();
    emit alertRaised(message);
}
