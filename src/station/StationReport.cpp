#include "station/StationReport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
    const QJsonObject object{
        {QStringLiteral("product"), run.device.record.deviceName},
        {QStringLiteral("port"), run.device.portPath},
        {QStringLiteral("bus"), run.device.record.busNumber},
        {QStringLiteral("address"), run.device.record.devAddress},
        {QStringLiteral("serial"), run.device.serialNumber},
        {QStringLiteral("version"), run.firmwareVersion},
        {QStringLiteral("start"), utcText(run.start)},
        {QStringLiteral("end"), utcText(run.end)},
        {QStringLiteral("result"), QString(StationRun::resultName(run.result))},
        {QStringLiteral("reason"), run.reason},
    };
    // Compact JSON escapes every control character, so a reason with a line
    // break in it still makes one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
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
