// The borderless window, its drag strip and the progress indicator.

#include "CannotRun.h"

#include "ui/DragView.h"
#include "ui/VXButtonCell.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXWindow.h"
#include "ui/WindowFonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

void sendMouse(QWidget* target, QEvent::Type type, QPointF global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(BorderlessWindow, HasNoFrameAndTakesFocus) {
    VXWindow window;
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.canBecomeKeyWindow());
    window.resize(100, 100);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(BorderlessWindow, CloseGuardCanRefuseAClose) {
    VXWindow window;
    bool allow = false;
    int asked = 0;
    window.setCloseGuard([&] {
        ++asked;
        return allow;
    });
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    allow = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 2);
}

TEST(DragStrip, DragMovesTheWindowByTheDelta) {
    VXWindow window;
    auto* layout = new QVBoxLayout(&window);
    auto* strip = new DragView(&window);
    strip->setMinimumHeight(40);
    layout->addWidget(strip);
    window.resize(200, 120);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint origin = window.pos();

    const QPointF start = strip->mapToGlobal(QPointF(20, 10));
    sendMouse(strip, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // 10 right and 10 down on screen; top-down screen coordinates grow
    // downwards, so the origin moves by (+10, +10).
    sendMouse(strip, QEvent::MouseMove, start + QPointF(10, 10), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), origin + QPoint(10, 10));
    sendMouse(strip, QEvent::MouseMove, start + QPointF(4, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), origin + QPoint(4, 30));
    sendMouse(strip, QEvent::MouseButtonRelease, start + QPointF(4, 30), Qt::LeftButton,
              Qt::NoButton);
    // Moving without the button held does nothing.
    sendMouse(strip, QEvent::MouseMove, start + QPointF(50, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window.pos(), origin + QPoint(4, 30));
    // Half pixels add up instead of getting lost.
    strip->mouseDragged({0.5, 0});
    strip->mouseDragged({0.5, 0});
    EXPECT_EQ(window.pos(), origin + QPoint(5, 30));
}

TEST(DragStrip, ViewOutsideAnyWindowMovesNothing) {
    DragView lone;
    lone.move(30, 30);
    lone.mouseDragged({10, 10});
    EXPECT_EQ(lone.pos(), QPoint(30, 30));
}

TEST(ProgressIndicator, KeepsTheExactValuesAndShowsTheirRatio) {
    struct Case {
        double maximum;
        double value;
        int shown; // on the bar's integer scale
    };
    const double unknownLength = 18446744073709551615.0; // all 64 bits set
    const Case cases[] = {
        {50, 25, VXProgressIndicator::kScale / 2},
        {100, 100, VXProgressIndicator::kScale},
        {100, 150, VXProgressIndicator::kScale},
        {100, -3, 0},
        {unknownLength, 1048576, 0},
        {unknownLength, unknownLength, VXProgressIndicator::kScale},
        {0, 10, 0},
    };
    VXProgressIndicator bar;
    for (const Case& c : cases) {
        bar.setMaxValue(c.maximum);
        bar.setDoubleValue(c.value);
        EXPECT_EQ(bar.maxValue(), c.maximum);
        EXPECT_EQ(bar.doubleValue(), c.value);
        EXPECT_EQ(bar.value(), c.shown) << c.maximum << " " << c.value;
    }
}

} // namespace

// The SELECT titles are designed in Arial; on a system without it they are
// drawn in Liberation Sans, whose letters have Arial's widths (the package
// depends on fonts-liberation2).
TEST(DesignFont, SelectTitlesUseArialOrItsMetricTwin) {
    if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        VORNIX_CANNOT_RUN("Liberation Sans is not installed (Debian: fonts-liberation2)");
    const VXButtonCell cell;
    const QString family = QFontInfo(cell.font()).family();
    const bool arialInstalled = QFontDatabase::families().contains(QStringLiteral("Arial"));
    EXPECT_EQ(family, arialInstalled ? "Arial" : "Liberation Sans");
    EXPECT_TRUE(QFontInfo(cell.font()).bold());
}

// On a system with only the Liberation fonts, a window that asks for no
// family is drawn in whatever face fontconfig lists first, which can be
// Liberation Mono. The window's texts and the help document's faces are
// the designed ones or their metric twins.
TEST(DesignFont, WindowAndHelpFacesAreTheDesignedOnesOrTheirMetricTwins) {
    const QStringList installed = QFontDatabase::families();
    for (const char* twin : {"Liberation Sans", "Liberation Mono"}) {
        if (!installed.contains(QLatin1String(twin)))
            VORNIX_CANNOT_RUN(std::string(twin) + " is not installed (Debian: fonts-liberation2)");
    }
    const QFont before = QApplication::font();
    WindowFonts::install();
    const QFontInfo window(QApplication::font());
    QApplication::setFont(before);
    EXPECT_FALSE(window.fixedPitch()) << window.family().toStdString();
    EXPECT_EQ(window.family(),
              installed.contains(QStringLiteral("Arial")) ? "Arial" : "Liberation Sans");

    // The families the help document names.
    const struct {
        const char* asked;
        const char* twin;
        bool fixedPitch;
    } faces[] = {{"Helvetica", "Liberation Sans", false}, {"Courier", "Liberation Mono", true}};
    for (const auto& face : faces) {
        const QFontInfo info{QFont(QLatin1String(face.asked))};
        const QString expected = installed.contains(QLatin1String(face.asked))
                                     ? QLatin1String(face.asked)
                                     : QLatin1String(face.twin);
        EXPECT_EQ(info.family().toStdString(), expected.toStdString()) << face.asked;
        EXPECT_EQ(info.fixedPitch(), face.fixedPitch) << face.asked;
    }
}
