#include "ui/VXProgressIndicator.h"

#include "ui/VXAccessible.h"

#include <algorithm>
#include <cmath>

VXProgressIndicator::VXProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    VXInstallAccessibleFactory();
    setRange(0, kScale);
    setTextVisible(false);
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
    if (std::isfinite(maxValue_) && std::isfinite(doubleValue_) && maxValue_ > 0.0)
        fraction = std::clamp(doubleValue_ / maxValue_, 0.0, 1.0);
    setValue(int(std::lround(fraction * kScale)));
}
