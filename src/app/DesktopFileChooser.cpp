#include "app/DesktopFileChooser.h"

#include "core/Logging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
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

// The parent window as the portal identifies it (X11 only; elsewhere none).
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
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser,
                                           QStringLiteral("OpenFile"));
        const QVariantMap options{
            {QStringLiteral("handle_token"), token},
            {QStringLiteral("modal"), true},
            {QStringLiteral("multiple"), false},
            {QStringLiteral("filters"), DesktopFileChooser::firmwareFilters()},
        };
        call << parentWindowId(parent_) << title_ << options;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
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
    void listenAt(const QString& path) {
        if (path == listening_)
            return;
        if (!listening_.isEmpty())
            bus_.disconnect(kPortalService, listening_, kRequest, QStringLiteral("Response"), this,
                            SLOT(response(uint, QVariantMap)));
        listening_ = path;
        bus_.connect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                     SLOT(response(uint, QVariantMap)));
    }

    void requestMade(QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCWarning(vornixApp).noquote()
                << QStringLiteral("The desktop portal did not open a file chooser: %1")
                       .arg(reply.error().message());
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
    const bool portal = bus_.isConnected() && bus_.interface() &&
                        bus_.interface()->isServiceRegistered(kPortalService).value();
    if (!portal) {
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
