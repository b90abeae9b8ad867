#include "app/HelpDocumentLoader.h"

#include "ui/RtfDocumentReader.h"
#include "ui/RtfParser.h"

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
    // The help text is a few kilobytes; the reader's own cap bounds the rest.
    const QByteArray bytes = file.read(vornix::ui::RtfParser::kMaxInputBytes);
    if (bytes.startsWith("{\\rtf")) {
        vornix::ui::RtfDocumentReader::read(bytes, view->document());
        return true;
    }
    view->setPlainText(QString::fromUtf8(bytes));
    return true;
}
