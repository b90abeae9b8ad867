// The catalogue's and the downloader's phases and the texts of `state` and
// `dlstate` that the window, the logs and vornix-fwtool show for them; the
// signals that carry alerts and releases beside their properties.

#include "FirmwareTestFixtures.h"

#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"

#include <QMetaEnum>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace {

// What each worker's text property is called and how it is notified.
template <typename Worker>
struct StateText;

template <>
struct StateText<VXFirmwareList> {
    static constexpr const char* property = "state";
    static constexpr auto notify = &VXFirmwareList::stateChanged;
    static QString read(const VXFirmwareList& w) { return w.state(); }
    static VXFirmwareList* make() { return new VXFirmwareList(QUrl("http://127.0.0.1/x")); }
};

template <>
struct StateText<VXFirmwareDownload> {
    static constexpr const char* property = "dlstate";
    static constexpr auto notify = &VXFirmwareDownload::dlstateChanged;
    static QString read(const VXFirmwareDownload& w) { return w.dlstate(); }
    static VXFirmwareDownload* make() { return new VXFirmwareDownload(); }
};

// The texts as the window, the logs and the tools have always shown them,
// by the phase's enumerator name. A null QString stands for "no text yet".
const std::map<std::string, QString> kListTexts = {
    {"Initialized", "Initialized"}, {"Started", "Started"},
    {"Connected", "Connected"},     {"Downloading", "Downloading"},
    {"Failed", "Failed"},           {"Succeeded", "Succeeded"},
};

const std::map<std::string, QString> kDownloadTexts = {
    {"None", QString()},
    {"Initialized", "Initialized"},
    {"Started", "Started"},
    {"Downloading", "Downloading"},
    {"Stopped", "Stopped"},
    {"ConnectionFailed", "ConnecError"},
    {"Downloaded", "Firmware Downloaded"},
    {"DownloadCorrupted", "File corrupted"},
    {"LocalFileDecoded", "EmFile decoded"},
    {"LocalFileCorrupted", "EmFile corrupted"},
};

// Every phase of `Worker`, set in turn (twice, as a worker sets
// "Downloading" once per chunk), publishes its text through the property's
// NOTIFY signal first, with the getter already showing it, and then carries
// the phase itself through phaseChanged; no two phases share a text.
template <typename Worker>
void expectEveryPhasePublishesItsText(const std::map<std::string, QString>& texts) {
    using Phase = typename Worker::Phase;
    using Text = StateText<Worker>;
    const QMetaEnum phases = QMetaEnum::fromType<Phase>();
    ASSERT_TRUE(phases.isValid());
    EXPECT_EQ(std::size_t(phases.keyCount()), texts.size())
        << "the table of texts and the phases differ in number";

    QSet<QString> seen;
    for (int i = 0; i < phases.keyCount(); ++i) {
        const std::string key = phases.key(i);
        SCOPED_TRACE(key);
        const auto expected = texts.find(key);
        ASSERT_NE(expected, texts.end()) << "no expected text for this phase";
        const auto phase = static_cast<Phase>(phases.value(i));

        std::unique_ptr<Worker> worker(Text::make());
        QList<QPair<QString, QVariant>> events;
        QObject::connect(worker.get(), Text::notify, worker.get(), [&] {
            events.append({QStringLiteral("text"), Text::read(*worker)});
        });
        QObject::connect(worker.get(), &Worker::phaseChanged, worker.get(), [&](Phase carried) {
            events.append({QStringLiteral("phase"), QVariant::fromValue(carried)});
        });
        worker->setPhase(phase);
        worker->setPhase(phase);

        const QVariant text(expected->second);
        const QVariant carried = QVariant::fromValue(phase);
        const QList<QPair<QString, QVariant>> wanted = {
            {"text", text}, {"phase", carried}, {"text", text}, {"phase", carried}};
        EXPECT_EQ(events, wanted);
        EXPECT_EQ(worker->phase(), phase);
        EXPECT_EQ(Text::read(*worker).isNull(), expected->second.isNull());
        EXPECT_EQ(worker->property(Text::property).toString(), expected->second);
        EXPECT_EQ(QString(Worker::stateName(phase)), expected->second);
        EXPECT_FALSE(seen.contains(expected->second)) << "two phases share a text";
        seen.insert(expected->second);
    }
}

TEST(WorkerStateNamesTest, CatalogueStateTextsPerPhase) {
    expectEveryPhasePublishesItsText<VXFirmwareList>(kListTexts);
    // A new catalogue starts "Initialized".
    VXFirmwareList list(QUrl("http://127.0.0.1/x"));
    EXPECT_EQ(list.phase(), VXFirmwareList::Phase::Initialized);
    EXPECT_EQ(list.state(), "Initialized");
}

TEST(WorkerStateNamesTest, DownloaderStateTextsPerPhase) {
    expectEveryPhasePublishesItsText<VXFirmwareDownload>(kDownloadTexts);
    // Made without an address there is no text (nil to observers); with
    // one it starts "Initialized".
    VXFirmwareDownload blank;
    EXPECT_EQ(blank.phase(), VXFirmwareDownload::Phase::None);
    EXPECT_FALSE(PropertyObserver::observedValue(&blank, "dlstate").isValid());
    VXFirmwareDownload addressed(QUrl("http://127.0.0.1/x.fir"));
    EXPECT_EQ(addressed.phase(), VXFirmwareDownload::Phase::Initialized);
    EXPECT_EQ(addressed.dlstate(), "Initialized");
}

// The texts are read-only views: nothing can write them by name.
TEST(WorkerStateNamesTest, StateTextsCannotBeWrittenByName) {
    VXFirmwareList list(QUrl("http://127.0.0.1/x"));
    VXFirmwareDownload download;
    EXPECT_FALSE(list.setProperty("state", QStringLiteral("Succeeded")));
    EXPECT_FALSE(download.setProperty("dlstate", QStringLiteral("Firmware Downloaded")));
    EXPECT_FALSE(download.setProperty("lastDownloadedFwInfo", QVariantMap{}));
    EXPECT_EQ(list.phase(), VXFirmwareList::Phase::Initialized);
    EXPECT_EQ(download.phase(), VXFirmwareDownload::Phase::None);
}

// A phase crosses threads and queued connections as itself.
TEST(WorkerStateNamesTest, PhasesTravelThroughQueuedConnections) {
    VXFirmwareList list(QUrl("http://127.0.0.1/x"));
    VXFirmwareDownload download;
    QList<VXFirmwareList::Phase> listPhases;
    QList<VXFirmwareDownload::Phase> downloadPhases;
    QObject receiver;
    QObject::connect(&list, &VXFirmwareList::phaseChanged, &receiver,
                     [&](VXFirmwareList::Phase p) { listPhases << p; }, Qt::QueuedConnection);
    QObject::connect(&download, &VXFirmwareDownload::phaseChanged, &receiver,
                     [&](VXFirmwareDownload::Phase p) { downloadPhases << p; },
                     Qt::QueuedConnection);
    QSignalSpy spy(&download, &VXFirmwareDownload::phaseChanged);
    list.setPhase(VXFirmwareList::Phase::Failed);
    download.setPhase(VXFirmwareDownload::Phase::DownloadCorrupted);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !listPhases.isEmpty() && !downloadPhases.isEmpty(); }));
    EXPECT_EQ(listPhases, QList{VXFirmwareList::Phase::Failed});
    EXPECT_EQ(downloadPhases, QList{VXFirmwareDownload::Phase::DownloadCorrupted});
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<VXFirmwareDownload::Phase>(),
              VXFirmwareDownload::Phase::DownloadCorrupted);
}

// Each published alert follows its property's notification, with the
// alert in place, and carries the same message.
TEST(WorkerStateNamesTest, AlertRaisedFollowsAlertChanged) {
    const AlertMessage message{QStringLiteral("Connection refused"),
                               QStringLiteral("http://127.0.0.1/x")};
    const auto check = [&message](auto& worker) {
        using Worker = std::remove_reference_t<decltype(worker)>;
        QStringList order;
        QObject::connect(&worker, &Worker::alertChanged, &worker, [&] {
            order << "changed:" + worker.alert().template value<AlertMessage>().text;
        });
        QObject::connect(&worker, &Worker::alertRaised, &worker, [&](const AlertMessage& a) {
            order << "raised:" + a.text + "|" + a.informativeText;
        });
        worker.setAlert(message);
        worker.setAlert(message);
        const QString changed = "changed:Connection refused";
        const QString raised = "raised:Connection refused|http://127.0.0.1/x";
        EXPECT_EQ(order, (QStringList{changed, raised, changed, raised}));
    };
    VXFirmwareList list(QUrl("http://127.0.0.1/x"));
    VXFirmwareDownload download;
    check(list);
    check(download);
}

// releasesPublished carries every list set, an empty one too, right after
// productFirmwareListChanged; nil publishes no releases.
TEST(WorkerStateNamesTest, ReleasesPublishedFollowsEveryListButNil) {
    const QVariantList rows = {QStringList{"P1", "1.0", "2015/01/20"},
                               QStringList{"P1", "1.1", "2015/06/02"}};
    struct {
        const char* name;
        QVariant value;
        QStringList order;
        QVariantList published;
    } const cases[] = {
        {"two rows", rows, {"changed", "published"}, rows},
        {"no rows", QVariantList(), {"changed", "published"}, {}},
        {"nil", QVariant(), {"changed"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXFirmwareList list(QUrl("http://127.0.0.1/x"));
        QStringList order;
        QVariantList published;
        QObject::connect(&list, &VXFirmwareList::productFirmwareListChanged, &list,
                         [&] { order << "changed"; });
        QObject::connect(&list, &VXFirmwareList::releasesPublished, &list,
                         [&](const QVariantList& r) {
                             order << "published";
                             published = r;
                         });
        list.setProductFirmwareList(c.value);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(published, c.published);
    }
}

} // namespace
