#include "station/StationReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

StationReport::~StationReport() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool StationReport::open(const QString& path) {
    path_ = path;
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0644);
    if (fd_ < 0) {
        error_ = QStringLiteral("cannot open the report %1: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

bool StationReport::append(const StationRun& run) {
    if (fd_ < 0)
        return false;
    const QByteArray text = line(run);
    // One write() of the whole line: with O_APPEND it lands at the end whole,
    // also beside another writer of the same file.
    ssize_t written;
    do {
        written = ::write(fd_, text.constData(), static_cast<size_t>(text.size()));
    } while (written < 0 && errno == EINTR);
    if (written != text.size()) {
        error_ = QStringLiteral("cannot write the report %1: %2")
                     .arg(path_, written < 0 ? systemError(errno)
                                             : QStringLiteral("the disk took part of a line"));
        return false;
    }
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        error_ = QStringLiteral("cannot write the report %1: %2").arg(path_, systemError(errno));
        return false;
    }
    return true;
}
