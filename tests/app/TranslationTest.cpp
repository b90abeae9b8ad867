// The window in other languages. Under a pseudo translation (every text of
// the code between "⟦" and "⟧", made from lupdate's list at build time) each
// phase of the workflow shows no text without the markers, apart from the
// data (product, version, dates, the maker's name) - a text that shows
// without them does not go through the translation system. In German,
// French and Spanish, loaded as the updater loads them, no text of any phase
// is cut off or elided at the window's own size.

#include "WorkflowFixture.h"

#include "../../tools/demo-walkthrough/WindowTexts.h"
#include "SimHid.h"

#include "app/AppTranslations.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "ui/VXButtonHover.h"
#include "ui/VXProgressIndicator.h"
#include "ui/VXTableView.h"
#include "ui/VXWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include <set>

namespace sim = vornix::simhid;

namespace {

const QString kOpen = QStringLiteral("\u27e6");
const QString kClose = QStringLiteral("\u27e7");

QByteArray catalogue() {
    return "Product,Version,Date\n"
           "VornixPad,1.1.0,2026/12/15\n"
           "VornixPad,1.2.0,2027/01/20\n";
}

bool marked(const QString& text) {
    return text.contains(kOpen) && text.contains(kClose);
}

// Texts that are data, not words of the updater: the maker's name, the
// firmware's product, version and date, and the release table's rows.
bool isData(const ShownText& shown) {
    static const QStringList dataLabels{QStringLiteral("brandLabel"),
                                        QStringLiteral("deviceVersionText"),
                                        QStringLiteral("releaseDateText")};
    if (dataLabels.contains(shown.where))
        return true;
    return shown.where.startsWith(QLatin1String("table ")) &&
           !shown.where.startsWith(QLatin1String("table 0,")) &&
           !shown.where.endsWith(QLatin1String(",2"));
}

QString window(const char* text) {
    return QCoreApplication::translate("MainWindowController", text);
}

class Translation : public WorkflowFixture {
public:
    void TearDown() override {
        WorkflowFixture::TearDown();
        delete translators_; // uninstalls them
    }

    void installPseudo() {
        auto* translator = new QTranslator(translators_);
        ASSERT_TRUE(translator->load(QStringLiteral(VORNIX_PSEUDO_QM)));
        QCoreApplication::installTranslator(translator);
    }

    // The demonstration's way through the window: start, connected, the
    // release table, downloading, downloaded, flashing, completed. `check`
    // looks at the window in each phase.
    void walkThrough(const std::function<void(const char* phase)>& check) {
        sim::reset(vornixPad(std::chrono::microseconds(100)));
        server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
        ScriptedResponse paced = ScriptedResponse::ok(padContainer("1.2.0", 20));
        paced.chunkSize = 1024;
        paced.chunkIntervalMs = 10;
        server_.setResponse("/Firmware/VornixPad_1.2.0.fir", paced);
        createController();
        controller_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
        check("start");

        plug(hidRecord());
        ASSERT_TRUE(waitFor([&] {
            return controller_->progressText()->text() == window("Press UPDATE to start");
        }));
        check("connected");

        controller_->checkLastFwBtn()->click();
        ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
        check("releases");

        pressSelect(controller_->fwTableView(), 2);
        ASSERT_TRUE(waitFor([&] { return downloader()->receivedBytes() > 0; }));
        check("downloading");

        ASSERT_TRUE(waitFor([&] { return downloader()->dlstate() == "Firmware Downloaded"; }));
        check("downloaded");

        controller_->updateBtn()->click();
        ASSERT_TRUE(waitFor([&] { return controller_->mainPI()->doubleValue() > 0; }));
        check("flashing");

        // Generous: a loaded machine slows the simulated device's transfers.
        ASSERT_TRUE(waitFor(
            [&] {
                return controller_->progressText()->text() == window("Firmware update completed");
            },
            90000));
        check("completed");
        EXPECT_EQ(alerts_.alerts.size(), 0);
    }

    void expectAllMarked(const char* phase) {
        const QList<ShownText> texts = shownTexts(*controller_);
        ASSERT_FALSE(texts.isEmpty()) << phase;
        for (const ShownText& shown : texts) {
            if (!isData(shown)) {
                EXPECT_TRUE(marked(shown.text)) << phase << ": " << shown.where.toStdString()
                                                << ": " << shown.text.toStdString();
            }
        }
    }

    void expectAlertMarked(const AlertMessage& alert, bool informativeIsData) {
        EXPECT_TRUE(marked(alert.text)) << alert.text.toStdString();
        if (!informativeIsData) {
            EXPECT_TRUE(marked(alert.informativeText)) << alert.informativeText.toStdString();
        }
    }

    QObject* translators_ = new QObject;
};

} // namespace

TEST_F(Translation, EveryTextOfEveryPhaseGoesThroughTheTranslation) {
    installPseudo();
    std::set<std::string> phases;
    walkThrough([&](const char* phase) {
        phases.insert(phase);
        expectAllMarked(phase);
    });
    // The workflow reached its end under the pseudo translation: the state
    // strings the workers and the window compare are not translated.
    EXPECT_EQ(phases.size(), 7u);
    // The table's header and SELECT were among the texts checked.
    EXPECT_EQ(controller_->fwTableView()->dataSource()->objectValueForTableColumn(
                  controller_->fwTableView(), 0, 0),
              kOpen + "FIRMWARE VERSION" + kClose);
}

TEST_F(Translation, AlertsOfTheWorkersAndTheWindowAreTranslated) {
    installPseudo();
    // A catalogue the server refuses: the transfer's alert, the address as
    // its detail.
    ScriptedResponse missing = ScriptedResponse::ok("gone");
    missing.status = 404;
    missing.reason = "Not Found";
    server_.setResponse("/Firmware/FirmwareLists.txt", missing);
    createController();
    plug(hidRecord());
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 1; }));
    expectAlertMarked(alerts_.alerts[0], true);
    EXPECT_TRUE(marked(controller_->progressText()->text()));

    // A release of another product: the downloader's alert and its reason.
    server_.setResponse("/Firmware/FirmwareLists.txt", ScriptedResponse::ok(catalogue()));
    server_.setResponse("/Firmware/VornixPad_1.2.0.fir",
                        ScriptedResponse::ok(synthContainer("9.9.9")));
    controller_->checkLastFirmware();
    ASSERT_TRUE(waitFor([&] { return state().panels == QStringList{"table"}; }));
    pressSelect(controller_->fwTableView(), 2);
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 2; }));
    expectAlertMarked(alerts_.alerts[1], false);
    EXPECT_TRUE(marked(controller_->progressText()->text()));

    // A HID run that fails: the updater's error and the window's outcome.
    sim::reset(vornixPad());
    sim::setFault({sim::FaultKind::UnplugAfter, 0, 200});
    controller_->updateFirmware();
    ASSERT_TRUE(waitFor([&] { return alerts_.alerts.size() == 3; }));
    expectAlertMarked(alerts_.alerts[2], true);
    ASSERT_TRUE(waitFor(
        [&] { return controller_->progressText()->text() == window("Error during update"); }));
    EXPECT_TRUE(marked(controller_->progressText()->text()));
}

class TranslatedWindow : public Translation, public ::testing::WithParamInterface<const char*> {};

TEST_P(TranslatedWindow, NoTextIsCutOffInAnyPhase) {
    const QLocale locale(QString::fromLatin1(GetParam()));
    const bool english = locale.language() == QLocale::English;
    // Found in the build tree, as an updater run from there finds it.
    EXPECT_EQ(AppTranslations::install(translators_, locale), !english);
    if (!english) {
        EXPECT_NE(window("Connected"), "Connected");
    }
    walkThrough([&](const char* phase) {
        const QStringList clipped = clippedTexts(*controller_);
        EXPECT_TRUE(clipped.isEmpty()) << phase << ": " << clipped.join("; ").toStdString();
    });
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslatedWindow,
                         ::testing::Values("en_US", "de_DE", "fr_FR", "es_ES"));
