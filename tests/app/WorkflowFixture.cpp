#include "WorkflowFixture.h"

#include "../firmware/FirmwareTestFixtures.h"
#include "../usb/MockUsbBus.h"

#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/route/HidBootloaderRoute.h"
#include "flash/route/ProgrammerToolRoute.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonCell.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "usb/VXDeviceDetect.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>

#include <ostream>

// Prints every WindowState field on one line, so a failed EXPECT_EQ between two states shows which
// field differs.
std::ostream& operator<<(std::ostream& out, const WindowState& s) {
    return out << "{state '" << s.deviceState.toStdString() << "', progress '"
               << s.progress.toStdString() << "', bar " << s.bar << "/" << s.barMax << ", update "
               << s.updateEnabled << ", check " << s.checkEnabled << ", panels ["
               << s.panels.join(',').toStdString() << "], firmware '"
               << s.firmwareLine.toStdString() << "' '" << s.releaseDate.toStdString()
               << "', alerts " << s.alerts << "}";
}

void pressSelect(VXTableView* table, int row) {
    VXButtonCell probe;
    probe.setTitle(QStringLiteral("SELECT"));
    // The probe cell is never shown: it only computes where a SELECT title sits within the frame
    // of column 2 of the row, and the centre of that rectangle is in viewport coordinates.
    const QPoint title = probe.infoButtonRectForBounds(table->frameOfCellAtColumn(2, row)).center();
    QWidget* viewport = table->viewport();
    // A press with the left button held, then a release with no button held, forms one click;
    // sendEvent delivers both synchronously, so the table has handled the click when this returns.
    for (const auto& [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
          std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
        QMouseEvent event(type, QPointF(title), QPointF(viewport->mapToGlobal(title)),
                          Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

// The ids match the "Vornix Pad" entry that writeInfo() puts into Info.json.
vornix::simhid::DeviceConfig vornixPad(std::chrono::microseconds latency) {
    vornix::simhid::DeviceConfig config;
    config.vendorId = 0x04D8;
    config.productId = 0x23F9;
    config.flashSize = 0x20000;
    config.pageSize = 256;
    config.latency = latency;
    return config;
}

QByteArray demoPayload() {
    return samplePayload(64);
}

// The day becomes the container date's day in December 2026; padContainer("1.2.0", 20) yields a
// release date the window shows as "20/12/2026".
QByteArray padContainer(const QString& version, int day) {
    return makeContainer(demoPayload(), QStringLiteral("Vornix Pad"), version,
                         {std::uint8_t(day), 12, 2026});
}

QByteArray synthContainer(const QString& version) {
    return makeContainer(demoPayload(), QStringLiteral("Vornix Synth"), version, {1, 12, 2026});
}

void WorkflowFixture::SetUp() {
    // A fatal failure here skips the test body, so nothing runs without a resource directory or a
    // listening server.
    ASSERT_TRUE(resources_.isValid());
    ASSERT_TRUE(server_.listen());
    qputenv("VORNIX_UPDATER_RESOURCES", resources_.path().toLocal8Bit());
    // A fresh home per test: saved copies and failure logs of one test never
    // reach another.
    QDir home(QDir::homePath());
    home.removeRecursively();
    // Recreates the home directory just removed, so the saved-copy and log directories can be made
    // under it.
    home.mkpath(QStringLiteral("."));
    writeInfo();
    writeShipped(QStringLiteral("VornixPad.fir"), padContainer(QStringLiteral("1.0.0")));
    writeShipped(QStringLiteral("VornixSynth.fir"), synthContainer(QStringLiteral("1.0.0")));
    // Alerts can arrive while no controller exists, before createController() or after a test
    // resets it; the recorded progress is then empty.
    alerts_.progressText = [this] {
        return controller_ ? controller_->progressText()->text() : QString();
    };
}

void WorkflowFixture::TearDown() {
    controller_.reset();
    standIns_.clear();
    sysfs_.reset();
    qunsetenv("VORNIX_UPDATER_RESOURCES");
}

void WorkflowFixture::writeInfo(const QString& catalogueUrl, const QStringList& signingKeys) {
    const QJsonObject pad{{"Vendor ID", "04D8"},
                          {"Product ID", "23F9"},
                          {"USB Name", "Vornix Pad"},
                          {"Web Name", "VornixPad"},
                          {"Device Name", "Vornix Pad"},
                          {"Bundled firmware filename", "VornixPad.fir"},
                          {"Protocol", "HID"}};
    const QJsonObject synth{{"Vendor ID", "03EB"},
                            {"Product ID", "2FDE"},
                            {"USB Name", "ATxmega128A4U DFU"},
                            {"Web Name", "VornixSynth"},
                            {"Device Name", "Vornix Synth"},
                            {"Bundled firmware filename", "VornixSynth.fir"},
                            {"Protocol", "DFU"},
                            {"INF1", "eDEyOGE0dQ=="},
                            {"INF2", "YXR4bWVnYTEyOGE0dQ=="}};
    // An empty catalogueUrl selects the test server's catalogue path. The firmware directory is
    // always on the test server, and the Synth entry is listed before the Pad.
    QJsonObject info{
        {"CFBundleShortVersionString", "0.1.0"},
        {"FirmwareListURL",
         catalogueUrl.isEmpty()
             ? server_.url(QStringLiteral("/Firmware/FirmwareLists.txt")).toString()
             : catalogueUrl},
        {"FirmwareDirectoryURL", server_.url(QStringLiteral("/Firmware/")).toString()},
        {"SupportEmail", "support@example.com"},
        {"CompatibleDevices", QJsonArray{synth, pad}}};
    // Without keys the entry is left out entirely rather than written as an empty array.
    if (!signingKeys.isEmpty())
        info.insert("FirmwareSigningKeys", QJsonArray::fromStringList(signingKeys));
    QFile file(resource(QStringLiteral("Info.json")));
    // Truncate lets a test call writeInfo() again to replace the file written by SetUp.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(info).toJson());
}

void WorkflowFixture::writeShipped(const QString& fileName, const QByteArray& bytes) {
    // Removing first means empty bytes leave no shipped file at all, which is how tests model a
    // missing container.
    QFile::remove(resource(fileName));
    if (bytes.isEmpty())
        return;
    QFile file(resource(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void WorkflowFixture::installProgrammerStandIns(const QByteArray& plan) {
    // Each script is removed and copied again, since QFile::copy does not overwrite an existing
    // file. It keeps only owner read and execute permission so the flasher can run it.
    const auto install = [this](const char* fixture, const char* name) {
        const QString to = resource(QLatin1String(name));
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(QStringLiteral(VORNIX_DFU_TEST_DATA_DIR "/") + fixture, to));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    };
    install("fake-programmer.sh", VXFirmwareFlash::kProgrammerTool);
    install("fake-launch.sh", VXFirmwareFlash::kLaunchTool);
    QFile config(resource(QLatin1String(VXFirmwareFlash::kProgrammerConfig)));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("# configuration\n");
    QFile planFile(resource(QStringLiteral("plan.sh")));
    ASSERT_TRUE(planFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    planFile.write(plan);
}

void WorkflowFixture::createController() {
    controller_ = std::make_unique<MainWindowController>();
}

DeviceRecord WorkflowFixture::dfuRecord() {
    DeviceRecord device;
    device.vendorId = 0x03EB;
    device.productId = 0x2FDE;
    device.usbName = QStringLiteral("ATxmega128A4U DFU");
    device.webName = QStringLiteral("VornixSynth");
    device.deviceName = QStringLiteral("Vornix Synth");
    device.bundledFirmwareFile = QStringLiteral("VornixSynth.fir");
    device.protocol = DeviceRecord::Protocol::Dfu;
    device.programmerPart = QStringLiteral("x128a4u");
    device.launchTarget = QStringLiteral("atxmega128a4u");
    // Bus 3 and address 12 appear in the tools' arguments as "usb:003:012" and
    // "atxmega128a4u:3,12".
    device.busNumber = 3;
    device.devAddress = 12;
    return device;
}

DeviceRecord WorkflowFixture::hidRecord() {
    DeviceRecord device;
    device.vendorId = 0x04D8;
    device.productId = 0x23F9;
    device.usbName = QStringLiteral("Vornix Pad");
    device.webName = QStringLiteral("VornixPad");
    device.deviceName = QStringLiteral("Vornix Pad");
    device.bundledFirmwareFile = QStringLiteral("VornixPad.fir");
    device.protocol = DeviceRecord::Protocol::Hid;
    device.busNumber = 1;
    device.devAddress = 5;
    return device;
}

void WorkflowFixture::plug(const DeviceRecord& device, std::optional<int> hidrawIndex) {
    addToSysfs(device, hidrawIndex);
    detector()->setPluggedDevice(device);
}

void WorkflowFixture::addToSysfs(const DeviceRecord& device, std::optional<int> hidrawIndex) {
    const QPair<int, int> at{device.busNumber, device.devAddress};
    if (!standIns_.contains(at)) {
        ASSERT_TRUE(MockUsbBus::inMockEnvironment())
            << "not under umockdev-wrapper: the device's lock could not be found";
        if (!sysfs_)
            sysfs_ = std::make_unique<MockUsbBus>();
        int onBus = 0;
        int hidraws = 0;
        for (auto it = standIns_.cbegin(); it != standIns_.cend(); ++it) {
            onBus += it.key().first == device.busNumber;
            hidraws += !it->hidrawNode.isEmpty();
        }
        MockUsbDevice standIn;
        standIn.vendorId = QStringLiteral("fff0");
        standIn.productId = QStringLiteral("0001");
        standIn.name = QStringLiteral("stand-in");
        standIn.bus = device.busNumber;
        standIn.address = device.devAddress;
        standIn.port = onBus + 1;
        standIn.nodeMode = 0666; // the usbfs node, which a DFU device's lock is taken on
        StandIn made{sysfs_->plug(standIn), QString()};
        if (device.protocol == DeviceRecord::Protocol::Hid) {
            // An explicit index lets a record match a simulated bootloader device whose path is
            // not the next free one.
            const int index = hidrawIndex.value_or(hidraws);
            sysfs_->addHidraw(made.sysPath, index, 0666);
            made.hidrawNode = QStringLiteral("/dev/hidraw%1").arg(index);
        }
        standIns_.insert(at, made);
    }
}

QString WorkflowFixture::hidrawNodeOf(const DeviceRecord& device) const {
    // An unknown bus and address yields a default StandIn, so both getters return empty strings
    // before plug().
    return standIns_.value({device.busNumber, device.devAddress}).hidrawNode;
}

QString WorkflowFixture::sysPathOf(const DeviceRecord& device) const {
    return standIns_.value({device.busNumber, device.devAddress}).sysPath;
}

void WorkflowFixture::unplug() {
    detector()->setPluggedDevice(std::nullopt);
}

WindowState WorkflowFixture::state() const {
    WindowState s;
    MainWindowController& c = *controller_;
    s.deviceState = c.DeviceStateText()->text();
    s.progress = c.progressText()->text();
    s.bar = c.mainPI()->doubleValue();
    s.barMax = c.mainPI()->maxValue();
    s.updateEnabled = c.updateBtn()->isEnabled();
    s.checkEnabled = c.checkLastFwBtn()->isEnabled();
    // isHidden checks the widget's own flag rather than its ancestors, so this works before the
    // window is shown. Panels are appended in the fixed order help, details, table.
    if (!c.mainTxtScrollView()->isHidden())
        s.panels << "help";
    if (!c.fwInfo()->isHidden())
        s.panels << "details";
    if (!c.fwListTableView()->isHidden())
        s.panels << "table";
    s.firmwareLine = c.deviceVersionText()->text();
    s.releaseDate = c.releaseDateText()->text();
    s.alerts = int(alerts_.alerts.size());
    return s;
}

bool WorkflowFixture::waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // done is checked before each round of at most 10 ms of event processing and once more at the
    // end. A predicate that is always false turns this into a pause of limitMs that still handles
    // events.
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

VXFirmwareFlash* programmerFlashOf(const MainWindowController& controller) {
    // dynamic_pointer_cast yields null both when no route exists and when the route is of the
    // other kind.
    const auto route = std::dynamic_pointer_cast<ProgrammerToolRoute>(controller.flashRoute());
    return route ? &route->flash() : nullptr;
}

std::shared_ptr<VXHIDUpdater> hidUpdaterOf(const MainWindowController& controller) {
    const auto route = std::dynamic_pointer_cast<HidBootloaderRoute>(controller.flashRoute());
    return route ? route->updater() : nullptr;
}

VXDeviceDetect* WorkflowFixture::detector() const {
    return controller_->detector();
}
VXFirmwareList* WorkflowFixture::lister() const {
    return controller_->catalogue();
}
VXFirmwareDownload* WorkflowFixture::downloader() const {
    return controller_->downloader();
}

QString WorkflowFixture::savedCopyPath(const QString& deviceName) const {
    // "Vornix Pad" gives "<home>/.vornix-updater-files/Vornix Pad-last.fir", with the device name
    // used unchanged, spaces included.
    return QDir::homePath() + QStringLiteral("/.vornix-updater-files/") + deviceName +
           QStringLiteral("-last.fir");
}
