#include "ui/VXStatusLabel.h"

#include "ui/VXAccessible.h"

VXStatusLabel::VXStatusLabel(QWidget* parent) : QLabel(parent) {
    VXInstallAccessibleFactory();
    setTextFormat(Qt::PlainText);
}
