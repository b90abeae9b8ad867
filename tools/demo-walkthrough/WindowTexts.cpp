/*
 * Measures each text the updater's window shows now against the room it is drawn in. shownTexts
 * walks the visible non-empty labels, then the visible buttons with text, then every cell of the
 * release table when the table is visible and has a data source. clippedTexts keeps only the
 * entries that do not fit and formats them.
 */
#include "WindowTexts.h"

#include "app/MainWindowController.h"
#include "ui/VXButtonCell.h"
#include "ui/VXTableDataSource.h"
#include "ui/VXTableView.h"
#include "ui/VXTextCell.h"
#include "ui/VXWindow.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>

QList<ShownText> shownTexts(MainWindowController& controller) {
    QList<ShownText> texts;
    VXWindow* window = controller.window();
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty())
            continue;
        // The room is the contents rect shrunk by the margin on every side: a margin of 4 on a
        // 100-pixel-wide contents rect leaves 92.
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        // A wrapping label is measured in height: the height its text needs at the label's current
        // width against the height it has.
        if (label->wordWrap()) {
            texts.append({label->objectName(), label->text(), label->heightForWidth(label->width()),
                          label->height()});
        } else {
            texts.append({label->objectName(), label->text(),
                          label->fontMetrics().horizontalAdvance(label->text()), room.width()});
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty())
            continue;
        // The size hint is the text plus the button's own padding.
        texts.append(
            {button->objectName(), button->text(), button->sizeHint().width(), button->width()});
    }
    VXTableView* table = controller.fwTableView();
    VXTableDataSource* source = table->dataSource();
    // Returning here still keeps the label and button entries already collected.
    if (!table->isVisibleTo(window) || !source)
        return texts;
    for (int row = 0; row < table->numberOfRows(); ++row) {
        for (int column = 0; column < table->numberOfColumns(); ++column) {
            const QRect frame = table->frameOfCellAtColumn(column, row);
            const QString where = QStringLiteral("table %1,%2").arg(row).arg(column);
            const std::shared_ptr<VXCell> cell = source->dataCellForTableColumn(table, column, row);
            // Button cells are measured by their title alone and skip the text-cell path below.
            if (auto* button = dynamic_cast<VXButtonCell*>(cell.get())) {
                texts.append({where, button->title(), button->titleWidthNeeded(), frame.width()});
                continue;
            }
            const QString text = source->objectValueForTableColumn(table, column, row).toString();
            auto* textCell = dynamic_cast<VXTextCell*>(cell.get());
            // Cells that are not text cells, or have an empty value, add nothing.
            if (text.isEmpty() || !textCell)
                continue;
            // Only row 0 gets fontForRow(true), so the first row may be measured in a different
            // font from the rest.
            texts.append({where, text,
                          QFontMetrics(textCell->fontForRow(row == 0)).horizontalAdvance(text),
                          VXTextCell::textRectForFrame(frame).width()});
        }
    }
    return texts;
}

QStringList clippedTexts(MainWindowController& controller) {
    QStringList clipped;
    for (const ShownText& shown : shownTexts(controller)) {
        if (!shown.fits())
            clipped << QStringLiteral("%1: \"%2\" (%3 > %4)")
                           .arg(shown.where, shown.text)
                           .arg(shown.needed)
                           .arg(shown.available);
    }
    return clipped;
}
