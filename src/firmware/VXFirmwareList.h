#pragma once

// Fetches the vendor's release catalogue and keeps the lines of one product.
//
// Every property notifies its observers on every set, also with an unchanged
// value. Nil is an invalid QVariant: `receivedData` (a QByteArray) is nil when
// no request could be made, `productFirmwareList` is nil before the first
// completed fetch, and a null QString (`productName` before it is set,
// `receivedDataString` for a body that is not UTF-8) reaches observers as nil.
//
// `productFirmwareList` holds a QVariantList of rows, each row a QStringList
// of product web name, firmware version and release date.
//
// state: "Initialized" -> "Started" -> "Connected" -> "Downloading"... ->
// "Succeeded" | "Failed", the names of the phases (Phase) that `phaseChanged`
// carries; `stateChanged` comes first, then `phaseChanged`, on every set.
// When a fetch succeeds the list is published before "Succeeded", so
// observers of the state find it in place; `releasesPublished` carries the
// rows right after `productFirmwareListChanged`. An error status
// from the server, a body that is not UTF-8 text and a transfer that runs
// out of time all end "Failed", and the previous list stays.
//
// `alert` (an AlertMessage) is what the user should be told about a failure:
// published right after "Failed", never shown here. Nil until the first one.
// `alertRaised` carries it right after `alertChanged`.
//
// With signing keys set, a catalogue counts only with a valid signature from
// the same directory ("FirmwareLists.txt.minisig"), fetched once the body is
// complete, whose trusted comment names the catalogue's file and carries its
// signing time. A catalogue signed before the newest one accepted from the
// same address is refused, so an old catalogue cannot be served again to hide
// newer releases; its alert gives both times and the command that forgets
// the time kept. The time kept per address (AcceptedCatalogueTimes) moves on
// only with catalogues signed by the vendor's own keys, never by a key given
// for one run, and never to a time more than a day ahead of the clock (such
// a catalogue is used, but its time is not kept). Every refusal ends
// "Failed" with an alert, and the previous list stays.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "core/AlertPresenter.h"
#include "firmware/HttpTransfer.h"
#include "firmware/SigningKeys.h"
class QNetworkAccessManager;

class VXFirmwareList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl firmwareListURL READ firmwareListURL WRITE setFirmwareListURL NOTIFY
                   firmwareListURLChanged)
    Q_PROPERTY(QString productName READ productName WRITE setProductName NOTIFY productNameChanged)
    Q_PROPERTY(
        QVariant receivedData READ receivedData WRITE setReceivedData NOTIFY receivedDataChanged)
    Q_PROPERTY(QString receivedDataString READ receivedDataString WRITE setReceivedDataString NOTIFY
                   receivedDataStringChanged)
    Q_PROPERTY(QVariant productFirmwareList READ productFirmwareList WRITE setProductFirmwareList
                   NOTIFY productFirmwareListChanged)
    Q_PROPERTY(QVariant alert READ alert NOTIFY alertChanged)

public:
    // Where a fetch stands. Downloading is set again for every chunk.
    enum class Phase { Initialized, Started, Connected, Downloading, Failed, Succeeded };
    Q_ENUM(Phase)

    // The text of `state` for each phase: the only place these are spelled.
    static constexpr QLatin1StringView stateName(Phase phase) {
        switch (phase) {
        case Phase::Initialized:
            return QLatin1StringView("Initialized");
        case Phase::Started:
            return QLatin1StringView("Started");
        case Phase::Connected:
            return QLatin1StringView("Connected");
        case Phase::Downloading:
            return QLatin1StringView("Downloading");
        case Phase::Failed:
            return QLatin1StringView("Failed");
        case Phase::Succeeded:
            return QLatin1StringView("Succeeded");
        }
        return {}; // not a Phase
    }

    // Keeps the catalogue's address; state "Initialized".
    explicit VXFirmwareList(const QUrl& url, QObject* parent = nullptr);
    ~VXFirmwareList() override;

    // Starts one fetch of the catalogue. A fetch still under way is abandoned.
    void checkFirmwareList();

    // The rows of `product`, in file order; empty (never nil) when none
    // qualifies, when `text` is not UTF-8, or when `product` is null.
    static QList<QStringList> csvToArray(const QString& text, const QString& product);

    // The keys the catalogue must be signed with; none: no signature needed.
    void setSigningKeys(const SigningKeys& keys) { signingKeys_ = keys; }

    // How long a fetch may receive nothing before it fails (default 30 s).
    void setIdleTimeout(int milliseconds) { idleTimeoutMs_ = milliseconds; }
    // How long a whole transfer may take, redirects included (default 5 min).
    void setDeadline(int milliseconds) { deadlineMs_ = milliseconds; }

    Phase phase() const { return phase_; }
    void setPhase(Phase phase);
    QString state() const { return QString(stateName(phase_)); }
    QUrl firmwareListURL() const { return firmwareListURL_; }
    void setFirmwareListURL(const QUrl& value);
    QString productName() const { return productName_; }
    void setProductName(const QString& value);
    QVariant receivedData() const;
    void setReceivedData(const QVariant& value);
    QString receivedDataString() const { return receivedDataString_; }
    void setReceivedDataString(const QString& value);
    QVariant productFirmwareList() const { return productFirmwareList_; }
    void setProductFirmwareList(const QVariant& value);
    QVariant alert() const { return alert_; }
    void setAlert(const AlertMessage& message);

signals:
    void stateChanged();
    void firmwareListURLChanged();
    void productNameChanged();
    void receivedDataChanged();
    void receivedDataStringChanged();
    void productFirmwareListChanged();
    void alertChanged();
    void phaseChanged(VXFirmwareList::Phase phase);
    void alertRaised(const AlertMessage& alert);
    void releasesPublished(const QVariantList& rows);

private:
    void didReceiveResponse();
    void didReceiveData(const QByteArray& chunk);
    void didFailWithError(const QString& error);
    void didFinishLoading();
    void fetchSignature();
    void didReceiveSignature(const QByteArray& signature);
    void refuse(const QString& reason);
    void refuseAsOlder(quint64 signedAt, quint64 accepted);
    void publishCatalogue(const QByteArray& body);

    // Made at the first request: a window that never fetches anything
    // keeps no network manager.
    QNetworkAccessManager* manager();
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<HttpTransfer> transfer_;
    SigningKeys signingKeys_;
    int idleTimeoutMs_;
    int deadlineMs_ = HttpTransfer::kDefaultDeadlineMs;

    Phase phase_ = Phase::Initialized;
    QUrl firmwareListURL_;
    QString productName_;
    QByteArray receivedData_;
    bool receivedDataNil_ = true;
    QString receivedDataString_;
    QVariant productFirmwareList_;
    QVariant alert_;
};
