// A failed HID flash keeps the device open while its alert is on screen: the
// worker waits for the user to dismiss the alert and only then closes the
// device. The simulated device counts every hid_close, and the alert looks at
// that count when it comes up and again when it is dismissed.

#include "WorkflowFixture.h"

#include "SimHid.h"

#include "app/MainWindowController.h"
#include "flash/hid/HidFlashRun.h"

#include <QLabel>
#include <QTest>

#include <chrono>

namespace sim = vornix::simhid;

namespace {

// How long the alert stays up. A worker that did not wait for it would close
// the device within a millisecond of raising it; half a second is far beyond
// that even on a loaded machine, and short enough to run on every build.
constexpr int kReadingMs = 500;

// An alert that the user reads for a while before dismissing it, noting what
// the device had seen at both moments.
class SlowlyReadAlert : public AlertPresenter {
public:
    SlowlyReadAlert() : previous_(&AlertPresenter::current()) { AlertPresenter::install(this); }
    ~SlowlyReadAlert() override { AlertPresenter::install(previous_); }

    void showAlert(const AlertMessage& message) override {
        texts.append(message.text);
        atShow = sim::counters();
        // Runs the event loop as a modal alert does, and ends early only if
        // the device is closed under it.
        closedWhileShown = QTest::qWaitFor([] { return sim::counters().closes > 0; }, kReadingMs);
        atDismiss = sim::counters();
    }

    QStringList texts;
    sim::Counters atShow;
    sim::Counters atDismiss;
    bool closedWhileShown = false;

private:
    AlertPresenter* previous_;
};

sim::DeviceConfig vornixPad() {
    sim::DeviceConfig config;
    config.vendorId = 0x04D8;
    config.productId = 0x23F9;
    config.flashSize = 0x20000;
    config.pageSize = 256;
    return config;
}

class HidAlertBeforeClose : public WorkflowFixture {};

TEST_F(HidAlertBeforeClose, TheDeviceIsClosedOnlyAfterTheFailureAlertIsDismissed) {
    const struct {
        const char* name;
        std::chrono::microseconds latency;
        sim::Fault fault;
        QString alert;
    } cases[] = {
        // Fails before anything is written, the device having answered nothing.
        {"replies later than the route waits",
         std::chrono::milliseconds(150),
         {},
         "Couldn't get bootloader info."},
        // Fails after the whole image was written.
        {"flash CRC differs",
         std::chrono::microseconds(0),
         {sim::FaultKind::WrongCrc, 0, 1},
         "Problem updating the firmware"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceConfig config = vornixPad();
        config.latency = c.latency;
        sim::reset(config);
        sim::setFault(c.fault);
        SlowlyReadAlert alert;
        createController();
        plug(hidRecord());
        controller_->updateFirmware();

        ASSERT_TRUE(
            waitFor([&] { return controller_->progressText()->text() == "Error during update"; }));
        ASSERT_EQ(alert.texts, QStringList{c.alert});
        EXPECT_EQ(alert.atShow.opens, 1u);
        EXPECT_EQ(alert.atShow.closes, 0u) << "closed before the alert came up";
        EXPECT_FALSE(alert.closedWhileShown) << "closed while the alert was up";
        EXPECT_EQ(alert.atDismiss.closes, 0u);
        // Once dismissed, the worker goes on and lets the device go.
        EXPECT_TRUE(waitFor([] { return sim::counters().closes == 1; }));
        ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(20000));
        EXPECT_EQ(sim::counters().exits, 1u);
        controller_.reset();
    }
}

} // namespace
