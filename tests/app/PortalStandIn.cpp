// A desktop portal's file chooser that a test's private bus starts on demand
// (D-Bus activation, from a .service file), as a desktop starts its portal:
// it takes the portal's name, answers every OpenFile with the file named on
// its command line, and appends each call's parent window and title to the
// record file, one "PARENT<TAB>TITLE" line each. It ends with its bus.
//
//   app_portal_stand_in RECORD_FILE CHOSEN_URI

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTimer>

#include <cstdio>

class StandInFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    StandInFileChooser(const QDBusConnection& bus, QString record, QString chosen)
        : bus_(bus), record_(std::move(record)), chosen_(std::move(chosen)) {}

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title,
                             const QVariantMap& options, const QDBusMessage& message) {
        QFile record(record_);
        if (record.open(QIODevice::Append))
            record.write((parentWindow + QLatin1Char('\t') + title + QLatin1Char('\n')).toUtf8());
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        // The answer comes once the call has returned, as the portal's does
        // when its dialog closes.
        QTimer::singleShot(0, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << 0u << QVariantMap{{QStringLiteral("uris"), QStringList{chosen_}}};
            bus_.send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    QString record_;
    QString chosen_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_portal_stand_in RECORD_FILE CHOSEN_URI\n");
        return 2;
    }
    // The bus that started this process.
    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_STARTER_ADDRESS"), QStringLiteral("stand-in"));
    StandInFileChooser chooser(bus, QString::fromLocal8Bit(argv[1]),
                               QString::fromLocal8Bit(argv[2]));
    // The object first: the bus hands over the call that started this
    // process as soon as the name is taken.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &chooser,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "app_portal_stand_in: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // Ends with the test's bus.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(200);
    return QCoreApplication::exec();
}

#include "PortalStandIn.moc"
