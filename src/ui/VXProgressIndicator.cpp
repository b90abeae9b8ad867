/*
 * Keeps the exact floating-point maximum and value, derives a clamped fraction from them, and
 * derives both the drawn bar and a coarse integer value from that fraction. Each setter stores its
 * number and calls refresh. refresh updates the fraction, repaints only when it changed, and sets
 * QProgressBar's 0 to 100 value in steps of kStep. paintEvent ignores that value and draws from
 * the fraction on a 10000 scale.
 */
#include "ui/VXProgressIndicator.h"

#include "ui/VXAccessible.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

VXProgressIndicator::VXProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    VXInstallAccessibleFactory();
    setRange(0, kScale);
    setTextVisible(false);
    // Run once here so the integer value and the fraction match the defaults (maximum 100, value
    // 0) before anything is set.
    refresh();
}

void VXProgressIndicator::setMaxValue(double maximum) {
    maxValue_ = maximum;
    refresh();
}

void VXProgressIndicator::setDoubleValue(double value) {
    doubleValue_ = value;
    refresh();
}

void VXProgressIndicator::refresh() {
    double fraction = 0.0;
    // A NaN or infinite operand, or a maximum of zero or less, leaves the fraction at 0.
    if (std::isfinite(maxValue_) && std::isfinite(doubleValue_) && maxValue_ > 0.0)
        fraction = std::clamp(doubleValue_ / maxValue_, 0.0, 1.0);
    if (fraction != fraction_) {
        fraction_ = fraction;
        // setValue below repaints only when the stepped value changes, so a change inside one step
        // needs this update.
        update();
    }
    // kScale / kStep is 20 in integer arithmetic. For example, fraction 0.37 gives floor(7.4) = 7,
    // so the value is 35, and fraction 1.0 gives 100.
    setValue(int(std::floor(fraction * (kScale / kStep))) * kStep);
}

void VXProgressIndicator::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.minimum = 0;
    option.maximum = kDrawnScale;
    // The style draws from a finer scale than value(): fraction 0.3712 gives progress 3712 of
    // 10000.
    option.progress = int(std::lround(fraction_ * kDrawnScale));
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
