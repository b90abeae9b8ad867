#include "app/DesktopFileChooser.h"

#include "core/Logging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal's filter types: a(sa(us)), a name with glob (0) or MIME (1)
// patterns.
struct PortalPattern {
    uint kind = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalPattern> patterns;
};

QDBusArgument& operator<<(QDBusArgument& out, const PortalPattern& pattern) {
    out.beginStructure();
    out << pattern.kind << pattern.pattern;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalPattern& pattern) {
    in.beginStructure();
    in >> pattern.kind >> pattern.pattern;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& filter) {
    out.beginStructure();
    out << filter.name << filter.patterns;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& filter) {
    in.beginStructure();
    in >> filter.name >> filter.patterns;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

void registerPortalTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalPattern>();
        qDBusRegisterMetaType<QList<PortalPattern>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

QString firmwareFilterName() {
    return QCoreApplication::translate("DesktopFileChooser", "Firmware files");
}

// The portal names a request's object after the caller's unique bus name and
// a token of the caller's choosing, so the answer can be listened for before
// the request is made.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// How long the portal may take to answer OpenFile, including its start by
// the bus when it is only activatable: beyond that Qt's dialog asks instead.
// The dialog itself may stay open as long as the user likes; its answer comes
// later, as a signal.
constexpr int kPortalAnswerMs = 10000;

// The parent window as the portal identifies it, so that its dialog is modal
// to the updater's window: "x11:<window id>" on X11. On Wayland the portal
// wants a handle exported through xdg-foreign, which Qt 6.4 offers no public
// way to make, so the dialog goes without a parent there; elsewhere none.
QString parentWindowId(const QWidget* parent) {
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:%1").arg(quintptr(parent->window()->winId()), 0, 16);
}

} // namespace

// One OpenFile request: listens for its Response, hands the chosen file on,
// and goes. Should the portal refuse the call, Qt's dialog is opened instead.
class PortalFileRequest : public QObject {
    Q_OBJECT
public:
    PortalFileRequest(const QDBusConnection& bus, QWidget* parent, const QString& title,
                      std::function<void(const QString&)> chosen)
        : bus_(bus), parent_(parent), title_(title), chosen_(std::move(chosen)) {}

    void start() {
        static int serial = 0;
        const QString token = QStringLiteral("vornix_open_%1").arg(++serial);
        listenAt(requestPath(bus_, token));
        QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kFileChooser, QStringLiteral("OpenFile"));
        const QVariantMap options{
            {QStringLiteral("handle_token"), token},
            {QStringLiteral("modal"), true},
            {QStringLiteral("multiple"), false},
            {QStringLiteral("filters"), DesktopFileChooser::firmwareFilters()},
        };
        call << parentWindowId(parent_) << title_ << options;
        // The bus starts a portal that is installed but not yet running.
        call.setAutoStartService(true);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kPortalAnswerMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) { requestMade(w); });
    }

public slots:
    void response(uint code, const QVariantMap& results) {
        deleteLater();
        if (code != 0)
            return; // cancelled, or the dialog ended otherwise
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.first());
        if (url.isLocalFile() && chosen_)
            chosen_(url.toLocalFile());
    }

private:
    // Listens for the Response on `path` only; none when it is empty.
    void listenAt(const QString& path) {
        if (path == listening_)
            return;
        if (!listening_.isEmpty())
            bus_.disconnect(kPortalService, listening_, kRequest, QStringLiteral("Response"), this,
                            SLOT(response(uint, QVariantMap)));
        listening_ = path;
        if (!path.isEmpty())
            bus_.connect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap)));
    }

    void requestMade(QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            // No portal on this desktop is usual; one that fails is not.
            if (error.type() == QDBusError::ServiceUnknown)
                qCDebug(vornixApp).noquote()
                    << QStringLiteral("No desktop portal: %1").arg(error.message());
            else
                qCWarning(vornixApp).noquote()
                    << QStringLiteral("The desktop portal did not open a file chooser: %1")
                           .arg(error.message());
            // A portal that answers after all must not open a second dialog
            // beside Qt's: its request is closed, and its answer ignored.
            if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
                QDBusMessage close = QDBusMessage::createMethodCall(
                    kPortalService, listening_, kRequest, QStringLiteral("Close"));
                close.setAutoStartService(false);
                bus_.send(close);
            }
            listenAt(QString());
            deleteLater();
            openWithFileDialog(parent_, title_, chosen_);
            return;
        }
        // An older portal may answer on another object than the one foretold.
        listenAt(reply.value().path());
    }

    QDBusConnection bus_;
    QPointer<QWidget> parent_;
    QString title_;
    std::function<void(const QString&)> chosen_;
    QString listening_;
};

DesktopFileChooser::DesktopFileChooser(const QDBusConnection& bus) : bus_(bus) {}

QVariant DesktopFileChooser::firmwareFilters() {
    registerPortalTypes();
    const QList<PortalFilter> filters{
        {firmwareFilterName(), {{0, QStringLiteral("*.fir")}}},
    };
    return QVariant::fromValue(filters);
}

void DesktopFileChooser::chooseFirmwareFile(QWidget* parent, const QString& title,
                                            std::function<void(const QString& path)> chosen) {
    // Whether a portal runs, or the bus would start one, is learnt from the
    // request itself: the bus refuses it at once when there is none.
    if (!bus_.isConnected()) {
        openWithFileDialog(parent, title, std::move(chosen));
        return;
    }
    auto* request = new PortalFileRequest(bus_, parent, title, std::move(chosen));
    request->start();
}

void openWithFileDialog(QWidget* parent, const QString& title,
                        std::function<void(const QString& path)> chosen) {
    auto* dialog = new QFileDialog(parent, title, QString(),
                                   firmwareFilterName() + QStringLiteral(" (*.fir)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) {
                         if (chosen && !path.isEmpty())
                             chosen(path);
                     });
    dialog->open();
}

#include "DesktopFileChooser.moc"
