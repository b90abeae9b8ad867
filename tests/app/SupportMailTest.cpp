// The support mail: the mailto address and its hand-over to the desktop on a
// thread of its own.

#include "ControllerFixture.h"

#include "app/UrlOpener.h"
#include "ui/VXButtonHover.h"
#include "ui/VXWindow.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {
// Records each URL with the thread that opened it, under a mutex, because openUrl is called from
// mail threads while the test reads on its own thread.
class RecordingOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        QMutexLocker lock(&mutex);
        urls.append(url);
        threads.append(QThread::currentThread());
        return true;
    }
    // Returns a copy taken under the lock, so the count cannot race a write still coming from a
    // mail thread.
    QList<QUrl> taken() {
        QMutexLocker lock(&mutex);
        return urls;
    }
    QMutex mutex;
    QList<QUrl> urls;
    QList<QThread*> threads;
};

class SupportMail : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // Installed after the fixture is set up and removed before it is torn down, so the member
        // opener is never left installed once it is destroyed.
        UrlOpener::install(&opener);
    }
    void TearDown() override {
        UrlOpener::install(nullptr);
        ControllerFixture::TearDown();
    }
    RecordingOpener opener;
};
} // namespace

TEST_F(SupportMail, ContactOpensTheSupportAddressOffTheUiThread) {
    controller->contactUs(nullptr);
    // The hand-over runs on another thread, so the URLs are read only after waiting for it.
    controller->waitForMailThreads();
    ASSERT_EQ(opener.taken().size(), 1);
    EXPECT_EQ(opener.urls[0].toString(QUrl::FullyEncoded),
              "mailto:support@example.com?Subject=&body=");
    EXPECT_NE(opener.threads[0], QThread::currentThread());
}

TEST_F(SupportMail, TheContactButtonStartsIt) {
    controller->window()->show();
    QTest::mouseClick(controller->contactButton(), Qt::LeftButton);
    controller->waitForMailThreads();
    EXPECT_EQ(opener.taken().size(), 1);
}

TEST_F(SupportMail, SpacesBecomePercent20AndNothingElseIsEscaped) {
    struct Case {
        QString address, subject, body, expected;
    };
    const Case cases[] = {
        {"support@example.com", "", "", "mailto:support@example.com?Subject=&body="},
        {"support@example.com", "Firmware update", "Hello there",
         "mailto:support@example.com?Subject=Firmware%20update&body=Hello%20there"},
        {"help desk@example.com", "", "", "mailto:help%20desk@example.com?Subject=&body="},
        {"a@b.c", "x&y?z", "1+1=2", "mailto:a@b.c?Subject=x&y?z&body=1+1=2"},
        {"a@b.c", "%1 stays", "", "mailto:a@b.c?Subject=%1%20stays&body="},
    };
    for (const Case& c : cases) {
        // Spaces in the address are escaped too ("help desk" becomes "help%20desk"), while &, ?, +
        // and % pass through unchanged.
        EXPECT_EQ(MainWindowController::mailtoString(c.address, c.subject, c.body), c.expected);
        MainWindowController::sendEmailWithMail("ignored", c.address, c.subject, c.body);
    }
    // What reaches the desktop keeps the %20 escapes.
    const QList<QUrl> urls = opener.taken();
    // One URL per case, in case order; indexes 1 and 2 are the cases that contain spaces.
    ASSERT_EQ(urls.size(), 5);
    EXPECT_EQ(urls[1].toString(QUrl::FullyEncoded),
              "mailto:support@example.com?Subject=Firmware%20update&body=Hello%20there");
    EXPECT_EQ(urls[2].toString(QUrl::FullyEncoded),
              "mailto:help%20desk@example.com?Subject=&body=");
}
