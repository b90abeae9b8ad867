/*
 * Fetches the firmware catalogue over HTTP, optionally checks its signature and signing time, and
 * publishes the catalogue rows for one product. checkFirmwareList() starts an HttpTransfer whose
 * signals move the phase through Started, Connected and Downloading while the body collects in
 * receivedData_. When the transfer ends and signing keys are required, a second transfer fetches
 * the signature, and didReceiveSignature() checks it before publishCatalogue() parses the CSV. A
 * transfer failure or a refusal sets phase Failed and raises an alert, and leaves the published
 * release list as it was.
 */
#include "firmware/VXFirmwareList.h"

#include "core/SystemLog.h"
#include "firmware/AcceptedCatalogueTimes.h"
#include "firmware/FirmwareServer.h"
#include "firmware/HttpTransfer.h"
#include "firmware/SavedFirmwareCopy.h"
#include "formats/FirmwareCatalogue.h"

#include <QDateTime>
#include <QNetworkAccessManager>

#include <algorithm>
#include <optional>

VXFirmwareList::VXFirmwareList(const QUrl& url, QObject* parent)
    : QObject(parent), idleTimeoutMs_(HttpTransfer::kDefaultIdleTimeoutMs) {
    setFirmwareListURL(url);
    setPhase(Phase::Initialized);
}

VXFirmwareList::~VXFirmwareList() = default;

QNetworkAccessManager* VXFirmwareList::manager() {
    if (!manager_)
        manager_ = new QNetworkAccessManager(this);
    return manager_;
}

void VXFirmwareList::checkFirmwareList() {
    // A new check abandons the transfer under way. It is cancelled and scheduled for deletion, and
    // transfer_ is cleared before the new transfer is made, so only the newest transfer drives the
    // handlers below.
    if (transfer_) {
        transfer_->cancel();
        transfer_->deleteLater();
        transfer_ = nullptr;
    }
    // An empty, non-nil value while a request is made; the else branch makes it nil when no
    // request could be made.
    setReceivedData(QByteArray());
    if (HttpTransfer::canRequest(firmwareListURL_)) {
        transfer_ = new HttpTransfer(manager(), firmwareListURL_, idleTimeoutMs_, deadlineMs_, this);
        connect(transfer_, &HttpTransfer::responseReceived, this,
                &VXFirmwareList::didReceiveResponse);
        connect(transfer_, &HttpTransfer::dataReceived, this, &VXFirmwareList::didReceiveData);
        connect(transfer_, &HttpTransfer::failed, this, &VXFirmwareList::didFailWithError);
        connect(transfer_, &HttpTransfer::finished, this, &VXFirmwareList::didFinishLoading);
    } else {
        qCWarning(vornixFirmware).noquote()
            << QStringLiteral("Problem initializing connection to server");
        setReceivedData(QVariant());
    }
    setPhase(Phase::Started);
}

QList<QStringList> VXFirmwareList::csvToArray(const QString& text, const QString& product) {
    QList<QStringList> rows;
    // A null text or a null product name gives no rows, so a product name that was never set
    // publishes an empty list.
    if (text.isNull() || product.isNull())
        return rows;
    // Both strings go to the parser as UTF-8 bytes with explicit lengths, and each field comes
    // back converted to a QString.
    const QByteArray bytes = text.toUtf8();
    const QByteArray name = product.toUtf8();
    for (const auto& row : vornix::firmware::csvToArray(
             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
             std::string_view(name.constData(), static_cast<std::size_t>(name.size())))) {
        QStringList fields;
        for (const std::string& field : row)
            fields << QString::fromStdString(field);
        rows << fields;
    }
    return rows;
}

// Each response starts the body afresh, so bytes from an earlier response are not kept with the
// new one.
void VXFirmwareList::didReceiveResponse() {
    setPhase(Phase::Connected);
    receivedData_.clear();
}

// The body collects in the same buffer that backs the receivedData property, and no
// receivedDataChanged is emitted for each chunk.
void VXFirmwareList::didReceiveData(const QByteArray& chunk) {
    setPhase(Phase::Downloading);
    receivedData_.append(chunk);
}

// The alert takes the error as its title and the catalogue address as its detail.
void VXFirmwareList::didFailWithError(const QString& error) {
    setPhase(Phase::Failed);
    qWarning().noquote() << QStringLiteral("Error receiving response: %1").arg(error);
    setAlert({error, firmwareListURL_.toString()});
}

void VXFirmwareList::didFinishLoading() {
    // Without required keys the body is published as received; with them, nothing is published
    // until the signature arrives and holds.
    if (signingKeys_.required())
        fetchSignature();
    else
        publishCatalogue(receivedData_);
}

void VXFirmwareList::fetchSignature() {
    // The catalogue's transfer has ended; the signature's replaces it, so
    // a new fetch or the worker's end abandons it the same way.
    transfer_->deleteLater();
    const QUrl url = HttpTransfer::signatureUrl(firmwareListURL_);
    // The signature file is read whole and only up to kMaxSignatureFileBytes. A fetch failure
    // becomes a refusal that names the signature address.
    transfer_ = HttpTransfer::fetchWhole(
        manager(), url, vornix::signing::kMaxSignatureFileBytes, idleTimeoutMs_, deadlineMs_, this,
        [this](const QByteArray& signature) { didReceiveSignature(signature); },
        [this, url](const QString& error) {
            refuse(tr("its signature %1 could not be fetched: %2").arg(url.toString(), error));
        });
}

void VXFirmwareList::didReceiveSignature(const QByteArray& signature) {
    // The signature must name the catalogue's own file; an address without
    // one leaves nothing to compare, so nothing is accepted from it.
    const QString file = firmwareListURL_.fileName();
    if (file.isEmpty()) {
        refuse(tr("its address names no file that a signature could name"));
        return;
    }
    // The catalogue's file name goes to the check, which compares it with the file the signature
    // names.
    const SigningKeys::Check check = signingKeys_.check(receivedData_, signature, file);
    if (!check.ok) {
        refuse(check.error);
        return;
    }
    // Without a signing time, the signature cannot be compared with the kept floor, so the
    // catalogue is refused.
    if (!check.timestamp) {
        refuse(tr("its signature carries no signing time"));
        return;
    }
    // The floor is the time kept for this very address, unless it lies so
    // far ahead of the clock that no good catalogue could reach it (kept by
    // an updater that took any time).
    const quint64 signedAt = *check.timestamp;
    // A clock before the epoch counts as 0, so the unsigned time never wraps.
    const auto now = static_cast<quint64>(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch()));
    const quint64 latestFloor = now + AcceptedCatalogueTimes::kMaxClockLeadSeconds;
    const QUrl vendorAddress = FirmwareServer::catalogueUrl();
    const std::optional<quint64> kept =
        SavedFirmwareCopy::acceptedCatalogueTimes(vendorAddress).time(firmwareListURL_);
    // For example, with a kept time of 500, a signature at 400 is refused as older; one at 600
    // passes, and 600 may then be stored. A kept time beyond now plus the allowed clock lead is
    // ignored, which leaves the floor at 0.
    quint64 acceptedFloor = 0; // no catalogue is older than none
    if (kept && *kept > latestFloor)
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("The signing time kept for the catalogue %1, %2, is far ahead "
                                    "of this computer's clock; it is not used")
                         .arg(firmwareListURL_.toString(), AcceptedCatalogueTimes::timeText(*kept)));
    else if (kept)
        acceptedFloor = *kept;
    if (signedAt < acceptedFloor) {
        refuseAsOlder(signedAt, acceptedFloor);
        return;
    }
    publishCatalogue(receivedData_);
    // publishCatalogue() fails a body that is not UTF-8, and then no signing time is stored.
    if (phase_ != Phase::Succeeded)
        return;
    // A catalogue signed far ahead of the clock is still taken: its
    // signature holds, and refusing it would lock out a person whose clock
    // runs behind. Its time is not kept, so it cannot become a floor that
    // every correctly signed catalogue falls below. A key given for one run
    // moves no floor either.
    if (!check.byVendorKey || signedAt <= acceptedFloor)
        return;
    if (signedAt > latestFloor) {
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("The catalogue %1 was signed at %2, more than a day ahead of "
                                    "this computer's clock; it is used, but its signing time is "
                                    "not kept")
                         .arg(firmwareListURL_.toString(), AcceptedCatalogueTimes::timeText(signedAt)));
        return;
    }
    QString error;
    // A failure to store the time is only logged; the catalogue already published stays in use.
    if (!SavedFirmwareCopy::storeAcceptedCatalogueTime(firmwareListURL_, signedAt, vendorAddress,
                                                       &error))
        VX_LOG_ERROR(vornixFirmware,
                     QStringLiteral("Signing time of the catalogue not kept: %1").arg(error));
}

// The phase becomes Failed and an alert is raised, while the product list and the received text
// keep their earlier values.
void VXFirmwareList::refuseAsOlder(quint64 signedAt, quint64 accepted) {
    // The address as the time is kept under it: one word, ready for a shell.
    const QString address = AcceptedCatalogueTimes::addressKey(firmwareListURL_);
    const QString text =
        tr("The firmware catalogue %1 was signed at %2, before the catalogue accepted from "
           "there last (signed at %3). An old catalogue may be served again to hide newer "
           "releases, so the list of releases was not changed. If the vendor says its "
           "catalogue's signing time went back on purpose, the command \"vornix-fwtool "
           "forget-catalogue-time --url %1\" forgets the time kept.")
            .arg(address, AcceptedCatalogueTimes::timeText(signedAt),
                 AcceptedCatalogueTimes::timeText(accepted));
    setPhase(Phase::Failed);
    VX_LOG_ERROR(vornixFirmware, text);
    setAlert({tr("The firmware catalogue is older than one accepted before"), text});
}

void VXFirmwareList::refuse(const QString& reason) {
    const QString text = tr("The firmware catalogue %1 could not be verified: %2")
                             .arg(firmwareListURL_.toString(), reason);
    setPhase(Phase::Failed);
    VX_LOG_ERROR(vornixFirmware, text);
    setAlert({tr("The firmware catalogue could not be verified"), text});
}

void VXFirmwareList::publishCatalogue(const QByteArray& body) {
    // A body that is not UTF-8 is not a catalogue: reading it as one would
    // turn a damaged answer into "no releases" and hide the failure.
    if (!vornix::firmware::isValidUtf8(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        // The published text becomes a null string, so observers see no catalogue text. Failing
        // through didFailWithError gives phase Failed and an alert that names this address.
        setReceivedDataString(QString());
        didFailWithError(tr("The firmware catalogue from %1 is not UTF-8 text")
                             .arg(firmwareListURL_.toString()));
        return;
    }
    // An empty body gives an empty, non-null string, which differs from the null string set for a
    // body that is not UTF-8.
    const QString text = body.isEmpty() ? QStringLiteral("") : QString::fromUtf8(body);
    setReceivedDataString(text);
    QVariantList rows;
    for (const QStringList& row : csvToArray(text, productName_))
        rows << QVariant(row);
    setProductFirmwareList(rows);
    setPhase(Phase::Succeeded);
    VX_LOG_INFO(vornixFirmware,
                QStringLiteral("Download ok : Received %1 bytes of data").arg(body.size()));
}

// Every set notifies, even with an unchanged phase: stateChanged comes first, then phaseChanged.
void VXFirmwareList::setPhase(Phase phase) {
    phase_ = phase;
    emit stateChanged();
    emit phaseChanged(phase);
}

void VXFirmwareList::setFirmwareListURL(const QUrl& value) {
    firmwareListURL_ = value;
    emit firmwareListURLChanged();
}

void VXFirmwareList::setProductName(const QString& value) {
    productName_ = value;
    emit productNameChanged();
}

QVariant VXFirmwareList::receivedData() const {
    // Nil when no request could be made; otherwise the bytes, which may be empty.
    return receivedDataNil_ ? QVariant() : QVariant(receivedData_);
}

void VXFirmwareList::setReceivedData(const QVariant& value) {
    receivedDataNil_ = !value.isValid();
    receivedData_ = value.toByteArray();
    emit receivedDataChanged();
}

void VXFirmwareList::setReceivedDataString(const QString& value) {
    receivedDataString_ = value;
    emit receivedDataStringChanged();
}

void VXFirmwareList::setProductFirmwareList(const QVariant& value) {
    productFirmwareList_ = value;
    emit productFirmwareListChanged();
    // releasesPublished is emitted only for a valid, non-null value, and it carries that value as
    // a list.
    if (value.isValid() && !value.isNull())
        emit releasesPublished(value.toList());
}

void VXFirmwareList::setAlert(const AlertMessage& message) {
    // The message is stored before alertChanged, and alertRaised follows, so handlers of either
    // signal read the new alert.
    alert_ = QVariant::fromValue(message);
    emit alertChanged();
    emit alertRaised(message);
}
