/*
 * Flattens parsed RTF into plain text. Each paragraph's runs are concatenated without separators,
 * and paragraphs are joined by newlines, with none after the last.
 */
#include "ui/RtfContent.h"

#include <QStringList>

namespace vornix::ui {

QString RtfContent::Paragraph::text() const {
    QString joined;
    for (const Run& run : runs)
        joined += run.text;
    return joined;
}

QString RtfContent::plainText() const {
    QStringList lines;
    lines.reserve(paragraphs.size());
    for (const Paragraph& paragraph : paragraphs)
        lines.append(paragraph.text());
    return lines.join(QLatin1Char('\n'));
}

} // namespace vornix::ui
