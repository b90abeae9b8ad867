#pragma once

// A determinate progress bar with floating-point maximum and value, as the
// workflow sets and reads them (a download of unknown length has a maximum
// of about 1.8e19). The bar shows value / maximum on a fixed integer scale;
// the exact values are kept as they were set.

#include <QProgressBar>

class VXProgressIndicator : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    static constexpr int kScale = 10000;

    explicit VXProgressIndicator(QWidget* parent = nullptr);

    double maxValue() const { return maxValue_; }
    void setMaxValue(double maximum);
    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value);

private:
    void refresh();

    double maxValue_ = 100.0;
    double doubleValue_ = 0.0;
};
