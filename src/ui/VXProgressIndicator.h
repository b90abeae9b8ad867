#pragma once

// A determinate progress bar with floating-point maximum and value, as the
// workflow sets and reads them (a download of unknown length has a maximum
// of about 1.8e19). The exact values are kept as they were set, and the bar
// is drawn from their exact ratio. The bar's integer value, whose every
// change assistive technology is told of, moves in steps of 5 percent: a
// flash that reports each page it writes, a hundred times a second, would
// otherwise flood a screen reader's event queue, and Orca then drops
// events, the announcements of the status texts among them. The value a
// reader asks for is the exact percentage (VXAccessible).

#include <QProgressBar>

class VXProgressIndicator : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    // The integer scale of value(): percent, in steps of kStep.
    static constexpr int kScale = 100;
    static constexpr int kStep = 5;

    explicit VXProgressIndicator(QWidget* parent = nullptr);

    double maxValue() const { return maxValue_; }
    void setMaxValue(double maximum);
    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value);
    // value / maximum, within 0 to 1 (0 without a usable maximum).
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The scale the bar is drawn on.
    static constexpr int kDrawnScale = 10000;

    void refresh();

    double maxValue_ = 100.0;
    double doubleValue_ = 0.0;
    double fraction_ = 0.0;
};
