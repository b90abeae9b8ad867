#include "station/StationReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "formats/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString utcText(const QDateTime& when) {
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QByteArray StationReport::line(const StationRun& run) {
    // The keys in the order the report documents, which a QJsonObject would
    // sort by name; each value is written by Qt's JSON writer, whose compact
    // form escapes every control character, so a reason with a line break in
    // it still makes one line.
    QByteArray text = "{";
    const auto add = [&text](const char* key, const QJsonValue& value) {
        if (text.size() > 1)
            text += ',';
        const QByteArray element = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text += '"';
        text += key;
        text += "\":";
        text += element.mid(1, element.size() - 2); // without the array's brackets
    };
    add("product", run.device.record.deviceName);
    add("port", run.device.portPath);
    add("bus", run.device.record.busNumber);
    add("address", run.device.record.devAddress);
    add("serial", run.device.serialNumber);
    add("version", run.firmwareVersion);
    add("start", utcText(run.start));
    add("end", utcText(run.end));
    add("result", QString(StationRun::resultName(run.result)));
    add("reason", run.reason);
    return text + "}\n";
}

bool StationReport::open(const QString& path) {
    path_ = path;
    std::string error;
    fd_ = vornix::firmware::openRegularFileToAppend(QFile::encodeName(path).toStdString(), 0644,
                                                    error);
    if (!fd_.isValid()) {
        error_ = QStringLiteral("cannot open the report %1").arg(QString::fromLocal8Bit(error));
        return false;
    }
    return true;
}

bool StationReport::append(const StationRun& run) {
    if (!fd_.isValid())
        return false;
    const QByteArray text = line(run);
    // One write() of the whole line: with O_APPEND it lands at the end whole,
    // also beside another writer of the same file.
    ssize_t written;
    do {
        written = ::write(fd_.get(), text.constData(), static_cast<size_t>(text.size()));
    } while (written < 0 && errno == EINTR);
    if (written != text.size()) {
        QString why = written < 0 ? systemError(errno)
                                  : QStringLiteral("the disk took %1 of the line's %2 bytes")
                                        .arg(written)
                                        .arg(text.size());
        if (written > 0) {
            const QString kept = cutOff(written);
            if (!kept.isEmpty())
                why += QStringLiteral("; the part written stays in it: %1").arg(kept);
        }
        error_ = QStringLiteral("cannot write the report %1: %2").arg(path_, why);
        return false;
    }
    if (::fdatasync(fd_.get()) != 0 && errno != EINVAL) {
        error_ = QStringLiteral("cannot write the report %1: %2").arg(path_, systemError(errno));
        return false;
    }
    return true;
}

// The part of a line that went in ends where the append left the file's
// offset. It is cut off only while it is still the end of the file: should
// another writer have appended behind it, cutting would take that writer's
// line too. Empty when cut off, otherwise why not.
QString StationReport::cutOff(ssize_t written) {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(fd_.get(), &st) != 0)
        return systemError(errno);
    if (st.st_size != end)
        return QStringLiteral("another program has appended to it since");
    while (::ftruncate(fd_.get(), end - written) != 0)
        if (errno != EINTR)
            return systemError(errno);
    return {};
}
