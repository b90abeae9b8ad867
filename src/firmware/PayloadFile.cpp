#include "firmware/PayloadFile.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QUrl PayloadFile::createFresh() {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir(QDir::tempPath()).filePath(name);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return QUrl::fromLocalFile(path);
}

bool PayloadFile::write(const QString& path, std::span<const std::uint8_t> bytes) {
    if (path.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void PayloadFile::remove(const QUrl& location) {
    const QString path = location.toLocalFile();
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}
