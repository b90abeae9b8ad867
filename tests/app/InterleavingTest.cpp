// Random interleavings of everything that can happen to the window at once:
// devices plugged and unplugged on a simulated USB bus (umockdev), the
// user's actions pressed whether their buttons are on or not (a shortcut or a
// stale click), the firmware server answering well, badly or not at all, and
// flashes of both routes that succeed, fail or take their time. The real
// window controller runs with its real workers behind an application
// delegate; after every step the rules the workflow must never break are
// checked.
//
// The steps are a pure function of the seed. A broken rule prints the seed
// and the steps so far; the same actions run again with
//
//   VORNIX_INTERLEAVING_SEED=<seed> VORNIX_INTERLEAVING_STEPS=<count>
//       ctest --test-dir build -R app_interleaving_test --output-on-failure --no-tests=error
//
// (one command line).
//
// (the workers' timing is the machine's, so a replay repeats the actions, not
// necessarily the exact interleaving). Without a seed the fixed seeds below
// run; VORNIX_INTERLEAVING_RUNS=<n> runs n random seeds instead, each printed
// before it starts (the soak: scripts/soak-interleaving.sh).

#include "WorkflowFixture.h"

#include "../usb/MockUsbBus.h"
#include "CannotRun.h"
#include "SimHid.h"

#include "app/AppDelegate.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"
#include "ui/VXButtonHover.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"
#include "usb/VXDeviceDetect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSaveFile>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace sim = vornix::simhid;

namespace {

// The seeds every CI run makes, and their length. A seed that once found a
// fault stays here, so the fault stays found: 2 ran a catalogue failure into
// a release download, 4 met a catalogue without a release for the device,
// 16 fell back to the shipped file while the details showed a newer saved
// copy.
constexpr std::uint32_t kCiSeeds[] = {1, 2, 4, 16};
constexpr int kCiSteps = 400;
constexpr int kSoakSteps = 2000;

// How long "Downloading..." or "Updating..." may stay on screen. Downloads
// here give up after 2 s, the slowest flash takes about 2 s.
constexpr qint64 kOutcomeBoundMs = 20000;
// How long the end of a run may take to settle.
constexpr int kDrainMs = 30000;

const QString kConnected = QStringLiteral("Connected");
const QString kDownloadingText = QStringLiteral("Downloading...");
const QString kUpdating = QStringLiteral("Updating: Do not unplug the Vornix device");
const QString kRunning = QStringLiteral("Running");
const QString kAnotherRun = QStringLiteral("Another firmware update is already running.");

// ---- the steps ---------------------------------------------------------------

enum class Action { PlugPad, PlugSynth, Unplug, Check, Select, Update, Quit, Server, Pause };

struct Step {
    Action action;
    std::uint32_t a, b, c; // the step's own random numbers, drawn whether used or not
};

// Drawn with the generator's raw output only, so a seed means the same steps
// with any standard library.
std::vector<Step> stepsFor(std::uint32_t seed, int count) {
    static const std::pair<Action, std::uint32_t> weights[] = {
        {Action::PlugPad, 5}, {Action::PlugSynth, 5}, {Action::Unplug, 5},
        {Action::Check, 10},  {Action::Select, 16},   {Action::Update, 9},
        {Action::Quit, 3},    {Action::Server, 10},   {Action::Pause, 30},
    };
    std::uint32_t total = 0;
    for (const auto& [action, weight] : weights)
        total += weight;
    std::mt19937 rng(seed); // 32-bit results
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        std::uint32_t pick = static_cast<std::uint32_t>(rng() % total);
        Action chosen = Action::Pause;
        for (const auto& [action, weight] : weights) {
            if (pick < weight) {
                chosen = action;
                break;
            }
            pick -= weight;
        }
        const auto a = static_cast<std::uint32_t>(rng());
        const auto b = static_cast<std::uint32_t>(rng());
        const auto c = static_cast<std::uint32_t>(rng());
        steps.push_back({chosen, a, b, c});
    }
    return steps;
}

struct SeededRun {
    std::uint32_t seed;
    int steps;
};

void PrintTo(const SeededRun& run, std::ostream* out) {
    *out << "seed " << run.seed << ", " << run.steps << " steps";
}

std::optional<long long> environmentNumber(const char* name) {
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok, 0);
    if (!ok || value < 0) {
        std::fprintf(stderr, "%s=%s is not a number\n", name, text.constData());
        std::exit(2);
    }
    return value;
}

std::vector<SeededRun> runsToMake() {
    const auto seed = environmentNumber("VORNIX_INTERLEAVING_SEED");
    const auto steps = environmentNumber("VORNIX_INTERLEAVING_STEPS");
    const auto runs = environmentNumber("VORNIX_INTERLEAVING_RUNS");
    if (seed)
        return {{std::uint32_t(*seed), int(steps.value_or(kCiSteps))}};
    std::vector<SeededRun> result;
    if (runs) {
        std::random_device entropy;
        for (long long i = 0; i < *runs; ++i)
            result.push_back({entropy(), int(steps.value_or(kSoakSteps))});
        return result;
    }
    for (const std::uint32_t ciSeed : kCiSeeds)
        result.push_back({ciSeed, int(steps.value_or(kCiSteps))});
    return result;
}

// ---- the world around the window -----------------------------------------------

// Places on the bus: two of each product, each on a port of its own.
struct Slot {
    const char* label;
    bool pad;
    int port;
};
constexpr Slot kSlots[] = {
    {"Pad A", true, 1}, {"Pad B", true, 2}, {"Synth A", false, 3}, {"Synth B", false, 4}};

const QByteArray kCataloguePath = "/Firmware/FirmwareLists.txt";
const QByteArray kReleasePaths[] = {"/Firmware/VornixPad_1.1.0.fir",
                                    "/Firmware/VornixPad_1.2.0.fir",
                                    "/Firmware/VornixSynth_1.1.0.fir"};

QByteArray catalogueText(bool pads, bool synths) {
    QByteArray text = "Product,Version,Date\n";
    if (synths)
        text += "VornixSynth,1.1.0,2026/12/15\n";
    if (pads)
        text += "VornixPad,1.1.0,2026/12/15\nVornixPad,1.2.0,2027/01/20\n";
    return text;
}

QByteArray containerFor(bool pad, const QString& version) {
    return pad ? padContainer(version, version == QLatin1String("1.2.0") ? 20 : 15)
               : synthContainer(version);
}

struct ServerAnswer {
    const char* name;
    ScriptedResponse response;
};

ServerAnswer catalogueAnswer(std::uint32_t pick) {
    ScriptedResponse r = ScriptedResponse::ok(catalogueText(true, true));
    // A good answer is the most common, so that the walk gets somewhere.
    switch (pick % 12) {
    case 1:
        r.status = 404;
        r.reason = "Not Found";
        return {"404", r};
    case 2:
        r.resetAfter = 30;
        return {"connection reset", r};
    case 3:
        r.holdHead = true;
        return {"stall", r};
    case 4:
        return {"only the Synth's releases", ScriptedResponse::ok(catalogueText(false, true))};
    case 5:
        return {"only the Pad's releases", ScriptedResponse::ok(catalogueText(true, false))};
    case 6:
        return {"not UTF-8", ScriptedResponse::ok("Product,Version,Date\n\xff\xfe\xfd,1,2\n")};
    case 7:
        r.chunkSize = 16;
        r.chunkIntervalMs = 30;
        return {"paced", r};
    default:
        return {"good", r};
    }
}

ServerAnswer releaseAnswer(const QByteArray& path, std::uint32_t pick) {
    const bool pad = path.contains("VornixPad");
    const QString version = QString::fromLatin1(path.mid(path.indexOf('_') + 1).chopped(4));
    ScriptedResponse r = ScriptedResponse::ok(containerFor(pad, version));
    switch (pick % 12) {
    case 1:
        r.status = 404;
        r.reason = "Not Found";
        r.body = "<html>404</html>\n";
        return {"404", r};
    case 2:
        r.resetAfter = 40;
        return {"connection reset", r};
    case 3:
        r.holdHead = true;
        return {"stall before the headers", r};
    case 4:
        r.holdAfter = 100;
        return {"stall after 100 bytes", r};
    case 5:
        return {"the other product's container",
                ScriptedResponse::ok(containerFor(!pad, QStringLiteral("9.9.9")))};
    case 6: {
        QByteArray damaged = r.body;
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
        return {"corrupted container", ScriptedResponse::ok(damaged)};
    }
    case 7:
        r.chunkSize = 256;
        r.chunkIntervalMs = 15;
        return {"paced", r};
    default:
        return {"good", r};
    }
}

struct HidBehaviour {
    const char* name;
    sim::Fault fault;
};

HidBehaviour hidBehaviour(std::uint32_t pick) {
    using K = sim::FaultKind;
    switch (pick % 10) {
    case 6:
        return {"no device", {K::NoDevice}};
    case 7:
        return {"unplugged part-way", {K::UnplugAfter, 0, 4 + pick / 10 % 40}};
    case 8:
        return {"page never confirmed", {K::SilentReply, 0x07, 2}};
    case 9:
        return {"wrong CRC", {K::WrongCrc, 0, 1}};
    default:
        return {"good", {}};
    }
}

struct DfuPlan {
    const char* name;
    QByteArray plan;
};

// What the stand-in programmer tool does (fake-programmer.sh): the quick
// plans write avrdude's bar in one piece, the slow one in five over half a
// second.
DfuPlan dfuPlan(std::uint32_t pick) {
    switch (pick % 4) {
    case 0:
    case 1:
        return {"quick success",
                "chunk '\\nWriting | " + QByteArray(50, '#') + " | 100% 0.01s\\n\\n'\nexit 0\n"};
    case 2:
        return {"failure", "chunk '\\nWriting | ##########'\nexit 1\n"};
    default:
        return {"slow success", "chunk '\\nWriting | '\n"
                                "for i in 1 2 3 4 5; do chunk '##########'; sleep 0.1; done\n"
                                "chunk ' | 100% 0.60s\\n\\n'\nexit 0\n"};
    }
}

QString recordName(const std::optional<DeviceRecord>& device) {
    if (!device)
        return QStringLiteral("none");
    return QStringLiteral("%1 at %2.%3")
        .arg(device->deviceName)
        .arg(device->busNumber)
        .arg(device->devAddress);
}

// Ends the process when a run overstays its bound, after saying which run it
// was: a hang must not pass as a slow test.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds bound, std::string what) {
        thread_ = std::thread([this, bound, what = std::move(what)] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, bound, [this] { return finished_; })) {
                std::fprintf(stderr, "interleaving: %s did not end within %lld s (at step %d)\n",
                             what.c_str(), static_cast<long long>(bound.count() / 1000),
                             step.load());
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    std::atomic<int> step{0};

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// The HID route prints a line per page; thousands of flashes would bury
// the report. Standard output goes to /dev/null while the object lives.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        std::cout.flush();
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDOUT_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStdout() { restore(); }
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};

class Interleaving : public WorkflowFixture, public ::testing::WithParamInterface<SeededRun> {
public:
    void SetUp() override {
        WorkflowFixture::SetUp();
        if (HasFatalFailure())
            return;
        installProgrammerStandIns(dfuPlan(0).plan);
        server_.setResponse(kCataloguePath, catalogueAnswer(0).response);
        for (const QByteArray& path : kReleasePaths)
            server_.setResponse(path, releaseAnswer(path, 0).response);
        sim::reset(vornixPad());
        if (!MockUsbBus::inMockEnvironment())
            VORNIX_CANNOT_RUN("not under umockdev-wrapper: the simulated bus would be invisible");
        // Before the detector's monitor exists, or it never sees the testbed.
        bus_ = std::make_unique<MockUsbBus>();
        clock_.start();

        delegate_ = std::make_unique<AppDelegate>();
        delegate_->setQuitFunction([this] {
            ++quits_;
            if (writers() > 0)
                quitWhileWriting_ = true;
        });
        delegate_->applicationDidFinishLaunching();
        MainWindowController* c = mwc();
        c->window()->resize(720, 520);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
        alerts_.progressText = [c] { return c->progressText()->text(); };
        // Short limits, so that a stalled server is given up on within the run.
        c->setHelpDelay(400);
        VXFirmwareDownload* downloader = c->downloader();
        VXFirmwareList* lister = c->catalogue();
        VXDeviceDetect* detector = c->detector();
        ASSERT_TRUE(downloader && lister && detector);
        downloader->setIdleTimeout(300);
        downloader->setDeadline(2000);
        lister->setIdleTimeout(300);
        lister->setDeadline(2000);

        // What the workers did, for the report of a violation.
        QObject::connect(detector, &VXDeviceDetect::pluggedDeviceChanged, c,
                         [this] { note(QStringLiteral("record: %1").arg(recordName(record()))); });
        QObject::connect(downloader, &VXFirmwareDownload::dlstateChanged, c, [this, downloader] {
            note(QStringLiteral("download: %1").arg(downloader->dlstate()));
        });
        QObject::connect(lister, &VXFirmwareList::stateChanged, c, [this, lister] {
            note(QStringLiteral("catalogue: %1").arg(lister->state()));
        });
    }

    void TearDown() override {
        if (IsSkipped())
            return WorkflowFixture::TearDown();
        delegate_.reset();
        bus_.reset();
        server_.release();
        WorkflowFixture::TearDown();
        // A HID run of this test must not reach into the next one.
        ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(10000));
    }

    MainWindowController* mwc() const { return delegate_->mwc(); }
    VXFirmwareDownload* fwDownloader() const { return mwc()->downloader(); }
    VXFirmwareList* fwLister() const { return mwc()->catalogue(); }
    std::optional<DeviceRecord> record() const { return mwc()->detector()->pluggedDevice(); }

    void note(const QString& line) {
        trace_ << QStringLiteral("%1 ms  %2").arg(clock_.elapsed(), 6).arg(line);
    }

    // Flashes writing now: programmer tools running, HID runs running.
    int programmerRuns() const {
        int running = 0;
        for (const QPointer<VXFirmwareFlash>& flash : flashers_)
            running += flash && flash->status() == kRunning;
        return running;
    }
    int hidRuns() const {
        int running = 0;
        for (const std::weak_ptr<VXHIDUpdater>& weak : hidUpdaters_)
            if (const auto updater = weak.lock())
                running += updater->status() == kRunning;
        return running;
    }
    int writers() const { return programmerRuns() + hidRuns(); }

    bool downloadUnderWay() const {
        const QString state = fwDownloader()->dlstate();
        return state == QLatin1String("Started") || state == QLatin1String("Downloading");
    }
    bool catalogueUnderWay() const {
        const QString state = fwLister()->state();
        return state == QLatin1String("Started") || state == QLatin1String("Connected") ||
               state == QLatin1String("Downloading");
    }
    bool quiescent() const {
        return !mwc()->flashInProgress() && writers() == 0 && !downloadUnderWay() &&
               !catalogueUnderWay();
    }
    bool tableOffersARelease() const {
        return !mwc()->fwListTableView()->isHidden() && mwc()->fwTableView()->numberOfRows() > 1;
    }

    QString doStep(const Step& step);
    QString plugDevice(bool pad, std::uint32_t pick);
    QString unplugDevice(std::uint32_t pick);
    QString update(const Step& step);
    QString select(std::uint32_t pick);
    QString serverFault(const Step& step);
    void writePlan(const QByteArray& plan);
    void pause(int milliseconds);

    QStringList violations();
    QString summary() const;
    QString describeWindow() const;
    void report(const SeededRun& run, const QStringList& broken);

    std::unique_ptr<MockUsbBus> bus_;
    std::unique_ptr<AppDelegate> delegate_;
    std::map<int, QString> plugged_; // slot -> sysfs path
    int hidrawZero_ = -1;            // the slot whose Pad has /dev/hidraw0
    int nextHidraw_ = 0;
    int nextAddress_ = 5;
    std::vector<std::weak_ptr<VXHIDUpdater>> hidUpdaters_;
    // Every programmer-tool flasher UPDATE started; a retired one goes once its tools have ended.
    QList<QPointer<VXFirmwareFlash>> flashers_;
    int quits_ = 0;
    bool quitWhileWriting_ = false;
    qsizetype alertsSeen_ = 0;
    qint64 downloadingSince_ = -1;
    qint64 updatingSince_ = -1;
    QElapsedTimer clock_;
    int stepsDone_ = 0;
    QStringList done_;  // the steps so far, as carried out
    QStringList trace_; // what the workers did meanwhile
};

QString Interleaving::doStep(const Step& step) {
    MainWindowController* c = mwc();
    switch (step.action) {
    case Action::PlugPad:
        return plugDevice(true, step.a);
    case Action::PlugSynth:
        return plugDevice(false, step.a);
    case Action::Unplug:
        return unplugDevice(step.a);
    case Action::Check: {
        const bool enabled = c->checkLastFwBtn()->isEnabled();
        c->checkLastFirmware(c->checkLastFwBtn());
        return QStringLiteral("CHECK (button %1)").arg(enabled ? "on" : "off");
    }
    case Action::Select:
        return select(step.a);
    case Action::Update:
        return update(step);
    case Action::Quit: {
        const int before = quits_;
        c->quitUpdaterAction(c->exitButton());
        return quits_ > before ? QStringLiteral("quit: accepted") : QStringLiteral("quit: refused");
    }
    case Action::Server:
        return serverFault(step);
    case Action::Pause: {
        const int ms = int(step.a % 51);
        pause(ms);
        return QStringLiteral("pause %1 ms").arg(ms);
    }
    }
    return {};
}

QString Interleaving::plugDevice(bool pad, std::uint32_t pick) {
    std::vector<int> free;
    for (int i = 0; i < int(std::size(kSlots)); ++i)
        if (kSlots[i].pad == pad && !plugged_.count(i))
            free.push_back(i);
    QString replug;
    if (free.empty()) {
        // Every one is in: the user pulls one out and puts it back.
        std::vector<int> taken;
        for (const auto& [slot, path] : plugged_)
            if (kSlots[slot].pad == pad)
                taken.push_back(slot);
        const int slot = taken[pick % taken.size()];
        replug = unplugDevice(std::uint32_t(std::distance(plugged_.begin(), plugged_.find(slot)))) +
                 QStringLiteral(", then ");
        free.push_back(slot);
    }
    const int slot = free[pick % free.size()];
    MockUsbDevice device;
    if (!pad) {
        device.vendorId = QStringLiteral("03eb");
        device.productId = QStringLiteral("2fde");
        device.name = QStringLiteral("ATxmega128A4U DFU");
        device.nodeMode = 0666; // its usbfs node, which its lock is taken on
    }
    device.bus = 1;
    device.port = kSlots[slot].port;
    // As the kernel does, each enumeration takes the next address.
    device.address = nextAddress_;
    nextAddress_ = nextAddress_ >= 127 ? 5 : nextAddress_ + 1;
    plugged_[slot] = bus_->plug(device);
    if (pad) {
        // The simulated bootloader is /dev/hidraw0: the first Pad on the bus
        // gets that node; a second one meanwhile gets a node no simulated
        // device answers at, as a device that fails to open.
        bool nodeTaken = false;
        for (const auto& [other, path] : plugged_)
            nodeTaken = nodeTaken || (other != slot && hidrawZero_ == other);
        if (!nodeTaken)
            hidrawZero_ = slot;
        // The testbed keeps a removed device's class entry: each node gets a
        // sysfs name of its own.
        bus_->addHidraw(plugged_[slot], nextHidraw_++, 0666, nodeTaken ? 99 : 0);
    }
    return QStringLiteral("%1plug %2 (port %3, address %4)")
        .arg(replug, QLatin1String(kSlots[slot].label))
        .arg(device.port)
        .arg(*device.address);
}

QString Interleaving::unplugDevice(std::uint32_t pick) {
    if (plugged_.empty())
        return QStringLiteral("unplug: nothing plugged");
    auto it = plugged_.begin();
    std::advance(it, pick % plugged_.size());
    const int slot = it->first;
    bus_->unplug(it->second);
    plugged_.erase(it);
    // The simulated bootloader is the Pad: with no Pad left on the bus, a run
    // still talking to it loses it, as it would the real one.
    QString effect;
    bool padLeft = false;
    for (const auto& [other, path] : plugged_)
        padLeft = padLeft || kSlots[other].pad;
    if (kSlots[slot].pad && !padLeft) {
        sim::setFault({sim::FaultKind::UnplugAfter, 0, sim::counters().transfers});
        effect = QStringLiteral(", the HID device is gone");
    }
    return QStringLiteral("unplug %1%2").arg(QLatin1String(kSlots[slot].label), effect);
}

QString Interleaving::select(std::uint32_t pick) {
    MainWindowController* c = mwc();
    if (c->fwListTableView()->isHidden())
        return QStringLiteral("SELECT: no table shown");
    const int rows = c->fwTableView()->numberOfRows();
    if (rows < 2)
        return QStringLiteral("SELECT: the table has no release");
    const int row = 1 + int(pick % std::uint32_t(rows - 1));
    pressSelect(c->fwTableView(), row);
    return QStringLiteral("SELECT row %1 of %2").arg(row).arg(rows - 1);
}

QString Interleaving::update(const Step& step) {
    MainWindowController* c = mwc();
    QString prepared;
    // The device's behaviour is chosen only while nothing flashes: a running
    // programmer tool reads its plan, a running HID run talks to the device.
    if (!c->flashInProgress() && writers() == 0 && !vornix::hid::HidFlashRun::active()) {
        const HidBehaviour hid = hidBehaviour(step.a);
        // A run writes every page of the flash: some 2600 transfers, so at
        // most about 1.3 s.
        const int latencyUs = std::array{0, 150, 500}[step.b % 3];
        bool padOnBus = false;
        for (const auto& [slot, path] : plugged_)
            padOnBus = padOnBus || kSlots[slot].pad;
        sim::reset(vornixPad(std::chrono::microseconds(latencyUs)));
        sim::setFault(padOnBus ? hid.fault : sim::Fault{sim::FaultKind::NoDevice});
        const DfuPlan dfu = dfuPlan(step.c);
        writePlan(dfu.plan);
        prepared = QStringLiteral(" [HID %1, %2 us a transfer; DFU %3]")
                       .arg(QLatin1String(padOnBus ? hid.name : "no device"))
                       .arg(latencyUs)
                       .arg(QLatin1String(dfu.name));
    }
    const bool enabled = c->updateBtn()->isEnabled();
    const QObject* flasherBefore = programmerFlashOf(*c);
    const std::shared_ptr<VXHIDUpdater> hidBefore = hidUpdaterOf(*c);
    c->updateFirmware(c->updateBtn());

    QString started = QStringLiteral("nothing started");
    if (VXFirmwareFlash* flash = programmerFlashOf(*c);
        flash && flash != flasherBefore) {
        flashers_.append(flash);
        QObject::connect(flash, &VXFirmwareFlash::statusChanged, c, [this](const QString& status) {
            note(QStringLiteral("programmer run: %1").arg(status));
        });
        started = QStringLiteral("programmer run started");
    }
    if (const auto hid = hidUpdaterOf(*c); hid && hid != hidBefore) {
        hidUpdaters_.push_back(hid);
        QObject::connect(
            hid.get(), &VXHIDUpdater::statusChanged, c,
            [this](const QString& status) { note(QStringLiteral("HID run: %1").arg(status)); },
            Qt::QueuedConnection);
        started = QStringLiteral("HID run started");
    }
    return QStringLiteral("UPDATE (button %1)%2: %3")
        .arg(enabled ? "on" : "off", prepared, started);
}

QString Interleaving::serverFault(const Step& step) {
    const int target = int(step.a % 4);
    if (target == 0) {
        const ServerAnswer answer = catalogueAnswer(step.b);
        server_.setResponse(kCataloguePath, answer.response);
        return QStringLiteral("server: catalogue -> %1").arg(QLatin1String(answer.name));
    }
    const QByteArray path = kReleasePaths[target - 1];
    const ServerAnswer answer = releaseAnswer(path, step.b);
    server_.setResponse(path, answer.response);
    return QStringLiteral("server: %1 -> %2")
        .arg(QString::fromLatin1(path), QLatin1String(answer.name));
}

// A new file renamed over the plan: a programmer tool that still reads the
// old one keeps reading the old one.
void Interleaving::writePlan(const QByteArray& plan) {
    QSaveFile file(resource(QStringLiteral("plan.sh")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plan);
    ASSERT_TRUE(file.commit());
}

void Interleaving::pause(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (timer.elapsed() < milliseconds);
}

QStringList Interleaving::violations() {
    QStringList broken;
    MainWindowController* c = mwc();
    const std::optional<DeviceRecord> device = record();
    const bool flashing = c->flashInProgress();
    const int programmer = programmerRuns();
    const int hid = hidRuns();
    const QString deviceState = c->DeviceStateText()->text();
    const QString progress = c->progressText()->text();

    // One flash at a time, whichever route.
    if (programmer + hid > 1)
        broken << QStringLiteral("%1 programmer runs and %2 HID runs write at once")
                      .arg(programmer)
                      .arg(hid);
    for (; alertsSeen_ < alerts_.alerts.size(); ++alertsSeen_)
        if (alerts_.alerts[alertsSeen_].text.contains(kAnotherRun))
            broken << QStringLiteral("an alert says \"%1\"").arg(kAnotherRun);

    // No quit while a device is being written.
    if (programmer + hid > 0 &&
        delegate_->applicationShouldTerminate() != AppDelegate::TerminateCancel)
        broken << QStringLiteral("the application would quit while a flash writes");
    if (quitWhileWriting_)
        broken << QStringLiteral("a quit request was accepted while a flash wrote");

    // What UPDATE would write, and what the details say, is for the device
    // that is connected.
    if (!flashing && device) {
        const QString name = device->deviceName;
        const QVariantMap input = fwDownloader()->lastDownloadedFwInfo().toMap();
        const QString inputProduct = input.value(QStringLiteral("ProductName")).toString();
        if (c->updateBtn()->isEnabled()) {
            if (inputProduct != name)
                broken << QStringLiteral(
                              "UPDATE is on with firmware for \"%1\" while \"%2\" is connected")
                              .arg(inputProduct, name);
            if (!QFile::exists(fwDownloader()->firmwareFileURL().toLocalFile()))
                broken << QStringLiteral("UPDATE is on but its payload file %1 is gone")
                              .arg(fwDownloader()->firmwareFileURL().toLocalFile());
            const QString inputLine = QStringLiteral("%1 V%2").arg(
                inputProduct, input.value(QStringLiteral("Version")).toString());
            if (!c->fwInfo()->isHidden() && c->deviceVersionText()->text() != inputLine)
                broken << QStringLiteral("the details say \"%1\" but UPDATE would write \"%2\"")
                              .arg(c->deviceVersionText()->text(), inputLine);
        }
        const QString line = c->deviceVersionText()->text();
        if (!line.isEmpty() && !line.startsWith(name + QStringLiteral(" V")))
            broken << QStringLiteral("the details say \"%1\" while \"%2\" is connected")
                          .arg(line, name);
    }

    // No device, no "Connected".
    if ((deviceState == kConnected || deviceState == kDownloadingText) && !device)
        broken << QStringLiteral("\"%1\" with no device record").arg(deviceState);

    // Every download and flash comes to an outcome on screen.
    const qint64 now = clock_.elapsed();
    downloadingSince_ =
        deviceState == kDownloadingText ? (downloadingSince_ < 0 ? now : downloadingSince_) : -1;
    updatingSince_ = progress == kUpdating ? (updatingSince_ < 0 ? now : updatingSince_) : -1;
    if (downloadingSince_ >= 0 && now - downloadingSince_ > kOutcomeBoundMs)
        broken << QStringLiteral("\"Downloading...\" for %1 ms").arg(now - downloadingSince_);
    if (updatingSince_ >= 0 && now - updatingSince_ > kOutcomeBoundMs)
        broken << QStringLiteral("\"%1\" for %2 ms").arg(kUpdating).arg(now - updatingSince_);

    // Nothing under way: the window says so, and a connected device has a
    // way forward.
    if (quiescent()) {
        if (deviceState == kDownloadingText)
            broken << QStringLiteral("\"Downloading...\" with no download under way");
        if (progress == kUpdating)
            broken << QStringLiteral("\"%1\" with no flash running").arg(kUpdating);
        if (device && !c->updateBtn()->isEnabled() &&
            !c->checkLastFwBtn()->isEnabled() && !tableOffersARelease())
            broken << QStringLiteral("stranded: a device is connected, nothing is under way, and "
                                     "neither UPDATE, CHECK nor a release can be chosen");
    }
    return broken;
}

// How far the run got, from what the workers did: a walk that never gets a
// device connected or a flash started checks little.
QString Interleaving::summary() const {
    const auto count = [this](const QString& text) {
        return int(std::count_if(trace_.begin(), trace_.end(),
                                 [&](const QString& line) { return line.contains(text); }));
    };
    return QStringLiteral("settled: %1 connects, %2 programmer runs (%3 ok), %4 HID runs (%5 ok), "
                          "%6 downloads (%7 ok), %8 catalogue fetches (%9 ok), %10 alerts")
        .arg(count(QStringLiteral("record: Vornix")))
        .arg(count(QStringLiteral("programmer run started")))
        .arg(count(QStringLiteral("programmer run: FlashOK")))
        .arg(count(QStringLiteral("HID run started")))
        .arg(count(QStringLiteral("HID run: FlashOK")))
        .arg(count(QStringLiteral("download: Started")))
        .arg(count(QStringLiteral("download: Firmware Downloaded")))
        .arg(count(QStringLiteral("catalogue: Started")))
        .arg(count(QStringLiteral("catalogue: Succeeded")))
        .arg(alerts_.alerts.size());
}

QString Interleaving::describeWindow() const {
    MainWindowController* c = mwc();
    QStringList panels;
    if (!c->mainTxtScrollView()->isHidden())
        panels << "help";
    if (!c->fwInfo()->isHidden())
        panels << "details";
    if (!c->fwListTableView()->isHidden())
        panels << QStringLiteral("table of %1 rows").arg(c->fwTableView()->numberOfRows());
    const QVariantMap input = fwDownloader()->lastDownloadedFwInfo().toMap();
    return QStringLiteral(
               "window: state '%1', progress '%2', UPDATE %3, CHECK %4, panels [%5], details '%6'\n"
               "record: %7; flashing input: %8 %9; download: %10; catalogue: %11;\n"
               "flash in progress: %12; programmer runs: %13; HID runs: %14; HID claim held: %15")
        .arg(c->DeviceStateText()->text(), c->progressText()->text(),
             c->updateBtn()->isEnabled() ? "on" : "off",
             c->checkLastFwBtn()->isEnabled() ? "on" : "off", panels.join(QStringLiteral(", ")),
             c->deviceVersionText()->text(), recordName(record()),
             input.value(QStringLiteral("ProductName")).toString(),
             input.value(QStringLiteral("Version")).toString())
        .arg(fwDownloader()->dlstate(), fwLister()->state())
        .arg(c->flashInProgress() ? "yes" : "no")
        .arg(programmerRuns())
        .arg(hidRuns())
        .arg(vornix::hid::HidFlashRun::active() ? "yes" : "no");
}

void Interleaving::report(const SeededRun& run, const QStringList& broken) {
    std::ostringstream out;
    out << "seed " << run.seed << ", after step " << stepsDone_ << ":\n";
    for (const QString& rule : broken)
        out << "  broken: " << rule.toStdString() << "\n";
    out << describeWindow().toStdString() << "\n";
    out << "replay: VORNIX_INTERLEAVING_SEED=" << run.seed
        << " VORNIX_INTERLEAVING_STEPS=" << stepsDone_
        << " ctest --test-dir build -R app_interleaving_test --output-on-failure"
           " --no-tests=error\n";
    out << "steps:\n";
    for (const QString& step : done_)
        out << "  " << step.toStdString() << "\n";
    out << "what the workers did (last 80):\n";
    for (qsizetype i = std::max<qsizetype>(0, trace_.size() - 80); i < trace_.size(); ++i)
        out << "  " << trace_[i].toStdString() << "\n";
    ADD_FAILURE() << out.str();
}

TEST_P(Interleaving, NoStepBreaksTheWorkflowsRules) {
    const SeededRun run = GetParam();
    std::cout << "interleaving: seed " << run.seed << ", " << run.steps << " steps" << std::endl;
    // A step takes at most its pause and a programmer tool's launch; settling
    // at the end has a bound of its own.
    Watchdog watchdog(std::chrono::milliseconds(60000 + 500LL * run.steps + kDrainMs),
                      "seed " + std::to_string(run.seed));

    QuietStdout quiet;
    const auto fail = [&](const QStringList& broken) {
        quiet.restore();
        report(run, broken);
    };
    const std::vector<Step> steps = stepsFor(run.seed, run.steps);
    for (int i = 0; i < int(steps.size()); ++i) {
        watchdog.step = i + 1;
        stepsDone_ = i + 1;
        const QString what = doStep(steps[size_t(i)]);
        done_ << QStringLiteral("#%1 %2").arg(i + 1).arg(what);
        note(QStringLiteral("step #%1 %2").arg(i + 1).arg(what));
        // The event loop runs between any two things a user does.
        QCoreApplication::processEvents();
        if (const QStringList broken = violations(); !broken.isEmpty())
            return fail(broken);
    }

    // Let everything under way come to its end, then look once more.
    done_ << QStringLiteral("(settling)");
    const bool settled =
        waitFor([&] { return quiescent() && !vornix::hid::HidFlashRun::active(); }, kDrainMs);
    QStringList broken = violations();
    if (!settled)
        broken << QStringLiteral("still busy %1 ms after the last step").arg(kDrainMs);
    // A walk in which no device ever connected checked next to nothing: the
    // bus or the detector did not work.
    if (run.steps >= 100 && !std::any_of(trace_.begin(), trace_.end(), [](const QString& line) {
            return line.contains(QLatin1String("record: Vornix"));
        }))
        broken << QStringLiteral("no device ever connected in %1 steps").arg(run.steps);
    if (!broken.isEmpty())
        return fail(broken);
    quiet.restore();
    std::cout << "interleaving: seed " << run.seed << " " << summary().toStdString() << std::endl;
    // The whole story of a run that passed, for studying a seed.
    if (qEnvironmentVariableIsSet("VORNIX_INTERLEAVING_TRACE"))
        for (const QString& line : std::as_const(trace_))
            std::cout << "  " << line.toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Interleaving, ::testing::ValuesIn(runsToMake()),
                         [](const ::testing::TestParamInfo<SeededRun>& run) {
                             return std::to_string(run.index) + "_seed_" +
                                    std::to_string(run.param.seed);
                         });

} // namespace
