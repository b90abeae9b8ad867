#pragma once

// Obtains the firmware about to be flashed and leaves it decoded in a payload
// file: either a container downloaded from the firmware server (kept also as
// the product's saved copy) or a container file already on disk.
//
// Every property notifies its observers on every set, also with an unchanged
// value. Nil is an invalid QVariant: `receivedData` (a QByteArray, the bytes
// as stored) is nil before a download, when no request could be made and after
// a stopped transfer; `lastDownloadedFwInfo` (a QVariantMap with "ProductName",
// "Version" and "Date", the map form of firmwareInfo()) is nil until a decode
// succeeds; `dlstate` is a null QString (delivered as nil) until a state is
// set.
//
// dlstate values: "Initialized", "Started", "Downloading", "Stopped",
// "ConnecError", "Firmware Downloaded", "File corrupted", "EmFile decoded",
// "EmFile corrupted": the names of the phases (Phase) that `phaseChanged`
// carries; `dlstateChanged` comes first, then `phaseChanged`, on every set.
//
// `alert` (an AlertMessage) is what the user should be told about a failure;
// it is published, never shown here, and is nil until the first one.
// `alertRaised` carries it right after `alertChanged`. A failed
// transfer publishes it after "ConnecError", firmware for another product
// after "File corrupted"; a save directory that cannot be made publishes it
// before the "Firmware Downloaded" of that download.
//
// With signing keys set, a downloaded release counts only with a valid
// signature from the same directory ("<file>.minisig"), fetched once the
// container is complete, whose trusted comment names the file that was asked
// for; otherwise it ends "File corrupted" with an alert, is not decoded and
// not saved. Its saved copy keeps the signature beside it and is verified
// again whenever it is loaded. A file on disk that is installed (the shipped
// firmware) is trusted as installed, but a signature beside it must hold.
//
// The flashing input (`firmwareFileURL` with `lastDownloadedFwInfo`) changes
// only when a decode has succeeded completely; any failure leaves the
// previous one in place. Payload files are removed when replaced and when the
// downloader goes.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

namespace vornix::firmware {
struct DecodedContainer;
}

#include "core/AlertPresenter.h"
#include "firmware/FirmwareInfo.h"
#include "firmware/HttpTransfer.h"
#include "firmware/SigningKeys.h"
class QNetworkAccessManager;

class VXFirmwareDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl firmwareURL READ firmwareURL WRITE setFirmwareURL NOTIFY firmwareURLChanged)
    Q_PROPERTY(
        QVariant receivedData READ receivedData WRITE setReceivedData NOTIFY receivedDataChanged)
    Q_PROPERTY(
        quint64 expectedBytes READ expectedBytes WRITE setExpectedBytes NOTIFY expectedBytesChanged)
    Q_PROPERTY(
        quint64 receivedBytes READ receivedBytes WRITE setReceivedBytes NOTIFY receivedBytesChanged)
    Q_PROPERTY(QUrl firmwareFileURL READ firmwareFileURL WRITE setFirmwareFileURL NOTIFY
                   firmwareFileURLChanged)
    Q_PROPERTY(QString dlstate READ dlstate NOTIFY dlstateChanged)
    Q_PROPERTY(
        QVariant lastDownloadedFwInfo READ lastDownloadedFwInfo NOTIFY lastDownloadedFwInfoChanged)
    Q_PROPERTY(QVariant alert READ alert NOTIFY alertChanged)

public:
    // Where a download or the decoding of a file on disk stands.
    enum class Phase {
        None, // nothing set yet (a downloader made without an address)
        Initialized,
        Started,
        Downloading,
        Stopped,
        ConnectionFailed,
        Downloaded,
        // Not decoded, not verified, for another product, or its payload not written.
        DownloadCorrupted,
        LocalFileDecoded,
        LocalFileCorrupted,
    };
    Q_ENUM(Phase)

    // The text of `dlstate` for each phase: the only place these are
    // spelled. None has the null text.
    static constexpr QLatin1StringView stateName(Phase phase) {
        switch (phase) {
        case Phase::None:
            return {};
        case Phase::Initialized:
            return QLatin1StringView("Initialized");
        case Phase::Started:
            return QLatin1StringView("Started");
        case Phase::Downloading:
            return QLatin1StringView("Downloading");
        case Phase::Stopped:
            return QLatin1StringView("Stopped");
        case Phase::ConnectionFailed:
            return QLatin1StringView("ConnecError");
        case Phase::Downloaded:
            return QLatin1StringView("Firmware Downloaded");
        case Phase::DownloadCorrupted:
            return QLatin1StringView("File corrupted");
        case Phase::LocalFileDecoded:
            return QLatin1StringView("EmFile decoded");
        case Phase::LocalFileCorrupted:
            return QLatin1StringView("EmFile corrupted");
        }
        return {}; // not a Phase
    }

    // Where a file on disk comes from, which decides what its signature must
    // prove when signing keys are set.
    enum class FileOrigin {
        Installed, // shipped with the updater: a signature beside it is checked
        Saved,     // the saved copy of a download: it must carry its signature
        Opened,    // opened by the user: it must carry its signature
        // Opened by the user, who chose to use it without a signature: a
        // signature beside it is still checked.
        OpenedUnsigned,
    };

    // What a container file the user opened holds, read without changing
    // anything here: whether it decodes, which product it is for, and how it
    // stands with the signing keys.
    struct FileExamination {
        enum class Signature {
            NotRequired, // no signing keys are set
            Valid,       // "<file>.minisig" beside it holds
            Missing,     // there is no signature beside it
            Invalid,     // the signature beside it does not hold
        };
        QString error; // why it is no usable container; empty when it is one
        QString productName;
        QString version;
        Signature signature = Signature::NotRequired;
        QString signatureProblem; // with Invalid: why
    };
    FileExamination examineFile(const QString& path) const;

    // All properties empty; phase None, so no dlstate text.
    explicit VXFirmwareDownload(QObject* parent = nullptr);
    // Keeps the address; dlstate "Initialized".
    explicit VXFirmwareDownload(const QUrl& firmwareURL, QObject* parent = nullptr);
    ~VXFirmwareDownload() override;

    // Downloads `firmwareURL`. A download still under way is abandoned.
    void start();
    // dlstate "Stopped"; a transfer under way is abandoned at once and
    // nothing of it is reported any more.
    void stop();
    // Decodes a container file; true when its payload file was written. A
    // file whose signature does not hold ends "EmFile corrupted", and so
    // does a file the user opened that is for another product than the
    // expected one (below).
    bool useEmbededFirmwareFile(const QString& path,
                                FileOrigin origin = FileOrigin::Installed);
    // Stores `receivedData` as the saved copy of the product named in
    // `lastDownloadedFwInfo`; true when written.
    bool saveFirmwareFile();
    // Decodes `data` and writes its payload to `outputFile`; only when both
    // succeeded is `lastDownloadedFwInfo` replaced. True then.
    bool decr(const QByteArray& data, const QUrl& outputFile);

    // The product a download must be for (the connected device's "Device
    // Name"). A downloaded container naming another product ends "File
    // corrupted" with an alert, and is neither saved nor made the flashing
    // input. Empty: any product.
    void setExpectedProductName(const QString& name) { expectedProductName_ = name; }
    QString expectedProductName() const { return expectedProductName_; }

    // Makes sure the flashing input's payload file is on disk before a flash
    // reads it. One that has gone since it was written (a temporary-files
    // cleaner removed it, or its whole directory) is written anew, decoded
    // again from the very container it came from, which is kept in memory
    // for this: the same firmware, checked and shown, and nothing read from
    // disk again. The details (`lastDownloadedFwInfo`) and `dlstate` stay as
    // they are; `firmwareFileURL` names the new file. True when the payload
    // file is there; false when there is no flashing input or the file could
    // not be written again.
    bool restoreFirmwareFile();

    // Keeps the current payload file on disk while the handle lives, also
    // after a later decode has replaced it: a flash reads the file after
    // UPDATE has been pressed. Replaced payload files are removed otherwise.
    std::shared_ptr<const void> holdFirmwareFile() const;

    // The keys releases must be signed with; none: no signature needed.
    void setSigningKeys(const SigningKeys& keys) { signingKeys_ = keys; }

    // How long a download may receive nothing before it fails (default 30 s).
    void setIdleTimeout(int milliseconds) { idleTimeoutMs_ = milliseconds; }
    // How long a whole transfer may take, redirects included (default 5 min).
    void setDeadline(int milliseconds) { deadlineMs_ = milliseconds; }

    QUrl firmwareURL() const { return firmwareURL_; }
    void setFirmwareURL(const QUrl& value);
    QVariant receivedData() const;
    void setReceivedData(const QVariant& value);
    quint64 expectedBytes() const { return expectedBytes_; }
    void setExpectedBytes(quint64 value);
    quint64 receivedBytes() const { return receivedBytes_; }
    void setReceivedBytes(quint64 value);
    QUrl firmwareFileURL() const { return firmwareFileURL_; }
    void setFirmwareFileURL(const QUrl& value);
    Phase phase() const { return phase_; }
    void setPhase(Phase phase);
    QString dlstate() const { return QString(stateName(phase_)); }
    // The details of the flashing input; none until a decode succeeds.
    std::optional<FirmwareInfo> firmwareInfo() const { return firmwareInfo_; }
    // firmwareInfo() as a map of "ProductName", "Version" and "Date"; nil
    // when there is none.
    QVariant lastDownloadedFwInfo() const;
    QVariant alert() const { return alert_; }
    void setAlert(const AlertMessage& message);

signals:
    void firmwareURLChanged();
    void receivedDataChanged();
    void expectedBytesChanged();
    void receivedBytesChanged();
    void firmwareFileURLChanged();
    void dlstateChanged();
    void lastDownloadedFwInfoChanged();
    void alertChanged();
    void phaseChanged(VXFirmwareDownload::Phase phase);
    void alertRaised(const AlertMessage& alert);

private:
    void setFirmwareInfo(const FirmwareInfo& info);
    void didReceiveResponse(qint64 expectedLength);
    void didReceiveData(const QByteArray& chunk);
    void didFailWithError(const QString& error);
    void didFinishLoading();
    void fetchSignature();
    void didReceiveSignature();
    void refuseRelease(const QString& reason);
    bool fileSignatureHolds(const QString& path, FileOrigin origin, const QByteArray& data);
    struct SignatureVerdict {
        bool ok = false;     // one of the candidates holds
        QStringList problems; // of the candidates that are there and do not hold
    };
    SignatureVerdict signatureBeside(const QStringList& candidates, const QByteArray& data) const;
    void decodeDownload();
    void dropTransfer();
    bool publishDecoded(const vornix::firmware::DecodedContainer& decoded, const QUrl& outputFile);
    void replaceFirmwareFile(const QUrl& payload, const QByteArray& container);

    class PayloadLease;
    std::shared_ptr<PayloadLease> payloadLease_;
    QString expectedProductName_;
    // The container the flashing input was decoded from, for
    // restoreFirmwareFile().
    QByteArray inputContainer_;

    // Made at the first request: a window that never fetches anything
    // keeps no network manager.
    QNetworkAccessManager* manager();
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<HttpTransfer> transfer_;
    SigningKeys signingKeys_;
    QByteArray signature_; // of the download under way or just decoded
    int idleTimeoutMs_;
    int deadlineMs_ = HttpTransfer::kDefaultDeadlineMs;

    QUrl firmwareURL_;
    QByteArray receivedData_;
    bool receivedDataNil_ = true;
    quint64 expectedBytes_ = 0;
    quint64 receivedBytes_ = 0;
    QUrl firmwareFileURL_;
    Phase phase_ = Phase::None;
    std::optional<FirmwareInfo> firmwareInfo_;
    QVariant alert_;
};
