// The hover button's title colours and its disabled veil.

#include "ui/VXButtonHover.h"
#include "ui/VXPalette.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ButtonHover : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<VXWindow>();
        auto* layout = new QVBoxLayout(window.get());
        button = new VXButtonHover("CONTACT", window.get());
        layout->addWidget(button);
        window->resize(200, 80);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void enter() {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button, &event);
    }

    std::unique_ptr<VXWindow> window;
    VXButtonHover* button = nullptr;
};

TEST_F(ButtonHover, TitleIsGreyThenBlueUnderThePointerThenGreyAgain) {
    EXPECT_EQ(button->titleColor(), VXPalette::grey());
    enter();
    EXPECT_EQ(button->titleColor(), VXPalette::highlightBlue());
    EXPECT_TRUE(button->isHighlighted());
    leave();
    EXPECT_EQ(button->titleColor(), VXPalette::grey());
    EXPECT_FALSE(button->isHighlighted());
}

TEST_F(ButtonHover, DisabledButtonKeepsWhateverColourItHad) {
    for (const QColor& before : {VXPalette::grey(), VXPalette::highlightBlue()}) {
        button->setEnabled(true);
        button->colorButton(before);
        button->setEnabled(false);
        enter();
        EXPECT_EQ(button->titleColor(), before);
        leave();
        EXPECT_EQ(button->titleColor(), before);
    }
}

TEST_F(ButtonHover, PressLeavesTheTitleGreyWhileThePointerStaysOnIt) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    enter();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(button->titleColor(), VXPalette::grey());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button->titleColor(), VXPalette::grey());
    // Blue again only after leaving and coming back.
    leave();
    enter();
    EXPECT_EQ(button->titleColor(), VXPalette::highlightBlue());
}

TEST_F(ButtonHover, NoHoverWhileTheWindowIsNotActive) {
    VXWindow other;
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    enter();
    EXPECT_EQ(button->titleColor(), VXPalette::grey());
}

TEST_F(ButtonHover, DisabledVeilCoversOnlyTheButtonsOwnPixels) {
    for (const bool bordered : {false, true}) {
        SCOPED_TRACE(bordered ? "bordered" : "flat");
        button->setBordered(bordered);
        button->setEnabled(true);
        const QImage enabled = button->renderButton();
        button->setEnabled(false);
        const QImage disabled = button->renderButton();
        ASSERT_EQ(enabled.size(), disabled.size());

        int transparent = 0;
        int veiled = 0;
        for (int y = 0; y < enabled.height(); ++y) {
            for (int x = 0; x < enabled.width(); ++x) {
                const QColor before = enabled.pixelColor(x, y);
                const QColor after = disabled.pixelColor(x, y);
                if (before.alpha() == 0) {
                    ASSERT_EQ(after.alpha(), 0) << x << "," << y;
                    ++transparent;
                } else if (before.alpha() == 255) {
                    // 40 % white over the opaque pixel.
                    EXPECT_NEAR(after.red(), before.red() * 0.6 + 255 * 0.4, 1.5);
                    EXPECT_NEAR(after.blue(), before.blue() * 0.6 + 255 * 0.4, 1.5);
                    EXPECT_EQ(after.alpha(), 255);
                    ++veiled;
                }
            }
        }
        EXPECT_GT(transparent, 0);
        EXPECT_GT(veiled, 0);
    }
}

} // namespace
