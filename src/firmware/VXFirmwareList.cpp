#include "firmware/VXFirmwareList.h"

#include "core/SystemLog.h"
#include "firmware/HttpTransfer.h"
#include "formats/FirmwareCatalogue.h"

#include <QNetworkAccessManager>

VXFirmwareList::VXFirmwareList(const QUrl& url, QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)),
      idleTimeoutMs_(HttpTransfer::kDefaultIdleTimeoutMs) {
    setFirmwareListURL(url);
    setState(State::Initialized);
}

VXFirmwareList::~VXFirmwareList() = default;

void VXFirmwareList::checkFirmwareList() {
    if (transfer_) {
        transfer_->cancel();
        transfer_->deleteLater();
        transfer_ = nullptr;
    }
    setReceivedData(QByteArray());
    if (HttpTransfer::canRequest(firmwareListURL_)) {
        transfer_ = new HttpTransfer(manager_, firmwareListURL_, idleTimeoutMs_, deadlineMs_, this);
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
    setState(State::Started);
}

QList<QStringList> VXFirmwareList::csvToArray(const QString& text, const QString& product) {
    QList<QStringList> rows;
    if (text.isNull() || product.isNull())
        return rows;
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

void VXFirmwareList::didReceiveResponse() {
    setState(State::Connected);
    receivedData_.clear();
}

void VXFirmwareList::didReceiveData(const QByteArray& chunk) {
    setState(State::Downloading);
    receivedData_.append(chunk);
}

void VXFirmwareList::didFailWithError(const QString& error) {
    setState(State::Failed);
    qWarning().noquote() << QStringLiteral("Error receiving response: %1").arg(error);
    setAlert({error, firmwareListURL_.toString()});
}

void VXFirmwareList::didFinishLoading() {
    const QByteArray body = receivedData_;
    // A body that is not UTF-8 is not a catalogue: reading it as one would
    // turn a damaged answer into "no releases" and hide the failure.
    if (!vornix::firmware::isValidUtf8(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())))) {
        setReceivedDataString(QString());
        didFailWithError(tr("The firmware catalogue from %1 is not UTF-8 text")
                             .arg(firmwareListURL_.toString()));
        return;
    }
    const QString text = body.isEmpty() ? QStringLiteral("") : QString::fromUtf8(body);
    setReceivedDataString(text);
    QVariantList rows;
    for (const QStringList& row : csvToArray(text, productName_))
        rows << QVariant(row);
    setProductFirmwareList(rows);
    setState(State::Succeeded);
    VX_LOG_INFO(vornixFirmware,
                QStringLiteral("Download ok : Received %1 bytes of data").arg(body.size()));
}

void VXFirmwareList::setState(const QString& value) {
    state_ = value;
    emit stateChanged();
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
}

void VXFirmwareList::setAlert(const AlertMessage& message) {
    alert_ = QVariant::fromValue(message);
    emit alertChanged();
}
