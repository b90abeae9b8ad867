// The hover button's title colours and its disabled veil.

#include "CannotRun.h"
#include "ui/VXButtonHover.h"
#include "ui/VXPalette.h"
#include "ui/VXWindow.h"

#include <QApplication>
#include <QCursor>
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

// Whether any pixel of the rendered button is in the highlight's hue (title or
// outline); the button's own greys, whites and its veil are not.
bool showsHighlightBlue(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && c.blue() - c.red() > 60)
                return true;
        }
    return false;
}

enum class DisabledBy { ItsOwnClick, TheWindowWhileHovered, TheWindowWithThePointerAway };
enum class PointerAtReEnable { AwayFromTheButton, OnTheButton, OnTheButtonOfAnInactiveWindow };

struct ReEnableCase {
    const char* name;
    DisabledBy disabledBy;
    PointerAtReEnable pointer;
    bool highlighted;
};

// UPDATE and CHECK LATEST FIRMWARE disable themselves when clicked, and the
// window disables UPDATE on its own too (an unplug); both come back later with
// the pointer anywhere. A disabled button takes no notice of the pointer, so
// when it is enabled again it must look where the pointer is then. The pointer
// is moved through the platform (QCursor::setPos), as a user would move it.
TEST_F(ButtonHover, HoverEndsWithAPressAndIsShownAfterReEnablingOnlyUnderThePointer) {
    using D = DisabledBy;
    using P = PointerAtReEnable;
    const ReEnableCase cases[] = {
        {"click, pointer moved away", D::ItsOwnClick, P::AwayFromTheButton, false},
        {"click, pointer stayed", D::ItsOwnClick, P::OnTheButton, true},
        {"click, another window active", D::ItsOwnClick, P::OnTheButtonOfAnInactiveWindow, false},
        {"disabled while hovered, pointer moved away", D::TheWindowWhileHovered,
         P::AwayFromTheButton, false},
        {"disabled while hovered, pointer stayed", D::TheWindowWhileHovered, P::OnTheButton, true},
        {"disabled, then the pointer came", D::TheWindowWithThePointerAway, P::OnTheButton, true},
    };
    button->setBordered(true); // the outline is what stayed blue
    QObject::connect(button, &QPushButton::clicked, button, [this] { button->setEnabled(false); });
    const QPoint onButton = button->mapToGlobal(button->rect().center());
    const QPoint away = window->mapToGlobal(QPoint(window->width() + 120, window->height() + 120));

    // The other tests of this program never move the pointer; leave it
    // where it was for them.
    struct RestorePointer {
        QPoint at = QCursor::pos();
        ~RestorePointer() {
            QCursor::setPos(at);
            QCoreApplication::processEvents();
        }
    } restore;
    QCursor::setPos(away);
    if (QCursor::pos() != away)
        VORNIX_CANNOT_RUN("this platform does not let a test place the pointer");

    for (const ReEnableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an idle, enabled button with the pointer away,
        // whatever the one before left behind.
        QCursor::setPos(away);
        button->setEnabled(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button->underMouse(); }));
        leave();
        ASSERT_FALSE(button->isHighlighted());

        if (c.disabledBy != D::TheWindowWithThePointerAway) {
            QCursor::setPos(onButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return button->isHighlighted(); }))
                << "the pointer moved onto the button";
            ASSERT_TRUE(showsHighlightBlue(button->renderButton()));
        }

        if (c.disabledBy == D::ItsOwnClick) {
            QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
            EXPECT_FALSE(button->isHighlighted()) << "the press ends the hover";
            EXPECT_FALSE(showsHighlightBlue(button->renderButton()));
            QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
            ASSERT_FALSE(button->isEnabled()) << "the click disabled it";
        } else {
            button->setEnabled(false);
        }

        VXWindow other;
        switch (c.pointer) {
        case P::AwayFromTheButton:
            QCursor::setPos(away);
            break;
        case P::OnTheButton:
            QCursor::setPos(onButton);
            break;
        case P::OnTheButtonOfAnInactiveWindow:
            other.resize(50, 50);
            other.move(away);
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            break;
        }
        // The platform has told the (disabled) button where the pointer is.
        const bool pointerOn = c.pointer != P::AwayFromTheButton;
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->underMouse() == pointerOn; }));

        button->setEnabled(true);
        EXPECT_EQ(button->isHighlighted(), c.highlighted);
        EXPECT_EQ(button->titleColor(),
                  c.highlighted ? VXPalette::highlightBlue() : VXPalette::grey());
        EXPECT_EQ(showsHighlightBlue(button->renderButton()), c.highlighted);

        if (c.pointer == P::OnTheButtonOfAnInactiveWindow) {
            other.close();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
    }
}

} // namespace
