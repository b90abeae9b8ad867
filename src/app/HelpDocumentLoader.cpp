#include "app/HelpDocumentLoader.h"

#include <QFile>
#include <QString>
#include <QTextEdit>

bool HelpDocumentLoader::load(QTextEdit* view, const QString& path) {
    if (!view)
        return false;
    view->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The help text is a few kilobytes; anything far larger is not ours.
    const QByteArray bytes = file.read(4 << 20);
    if (bytes.startsWith("{\\rtf"))
        return false; // rich text: handed to the RTF document reader
    view->setPlainText(QString::fromUtf8(bytes));
    return true;
}
