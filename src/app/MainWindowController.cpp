/*
 * Builds and drives the updater's window. The constructor creates the workers, loads the layout
 * into a VXWindow, styles and wires the controls, installs the focus follower and file opening,
 * and then starts device detection, in that order. The content area has three panels (help text,
 * firmware details, release table). Each method that shows one panel hides the other two through
 * hidePanel, so the FocusFollower can move focus. A one-shot help timer brings back the help text
 * unless a device is connected. The controller also serves as the release table's data source: a
 * header row, then one row per fwList_ entry. Support mail goes out on short-lived threads that
 * the destructor joins.
 */
#include "app/MainWindowController.h"

#include "app/AlertQueue.h"
#include "app/FocusFollower.h"
#include "app/HelpDocumentLoader.h"
#include "app/UrlOpener.h"
#include "core/AppResources.h"
#include "formats/NumberText.h"
#include "ui/VXButtonCell.h"
#include "ui/VXHelpView.h"
#include "ui/VXTableView.h"
#include "ui_MainWindowController.h"
#include "usb/VXDeviceDetect.h"

#include <QFileInfo>
#include <QLocale>
#include <QHeaderView>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>

namespace {
// Compared with the identifiers the table reports for its columns. objectValueForTableColumn and
// dataCellForTableColumn choose a column's content only by these, so a column named otherwise gets
// no version, date or SELECT content.
const QString kVersionColumn = QStringLiteral("version");
const QString kDateColumn = QStringLiteral("rdate");
const QString kButtonColumn = QStringLiteral("btn");
// Fixed width of the SELECT column; every other column stretches to share the rest.
constexpr int kButtonColumnWidth = 120;
} // namespace

MainWindowController::MainWindowController(QObject* parent)
    : QObject(parent), ui_(std::make_unique<Ui::MainWindowController>()) {
    // With no catalogue rows the table still shows its header row, because numberOfRowsInTableView
    // adds one.
    fwList_ = {};
    // The long-lived workers (detector, catalogue, downloader) and their
    // observations come before the window loads: windowDidLoad() starts
    // detection, so a device that is already plugged in reports its connect
    // only after the help timer is armed and every observer is in place.
    createWorkers();
    // Owned by the controller through a raw pointer and deleted in the destructor after the mail
    // threads have ended.
    window_ = new VXWindow;
    ui_->setupUi(window_);
    window_->setWindowController(this);
    // Needs the widgets that setupUi has just created; it also arms the help timer, which can fire
    // only once the event loop runs.
    awakeFromNib();
    // Must come before any hidePanel call, since hidePanel dereferences focusFollower_. The help
    // timer's showHelpMessage is the first such caller, and it runs only after the constructor has
    // returned.
    setUpFocusFollower();
    setUpFileOpening();
    windowDidLoad();
}

MainWindowController::~MainWindowController() {
    // First, so that no worker notification reaches a window on its way out.
    stopWorkflow();
    // The mail threads run a lambda that captures this, so they are joined before the window and
    // the controller go away.
    waitForMailThreads();
    delete window_;
}

void MainWindowController::awakeFromNib() {
    QLabel* versionLabel = ui_->sofwareVersionLabel;
    // "a0a0a0" scans as 0xA0A0A0, so each component is 160/255, about 0.63: a mid grey.
    const QColor labelColor = colorWithHexColorString(QStringLiteral("a0a0a0"));
    QPalette palette = versionLabel->palette();
    palette.setColor(QPalette::WindowText, labelColor);
    versionLabel->setPalette(palette);
    // The same colour also goes into the style sheet, because a style sheet, wherever one applies,
    // takes precedence over the palette.
    versionLabel->setStyleSheet(QStringLiteral("color: %1;").arg(labelColor.name()));
    const QString version =
        AppResources::infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    versionLabel->setText(tr("FIRMWARE UPDATER V%1").arg(version));
    // Grows the label to fit the text, which includes a version string of any length.
    versionLabel->adjustSize();

    // Initial state: no progress text, and neither the details panel nor the release table shows,
    // which leaves the help panel as the one panel.
    ui_->progressText->setText(QString());
    ui_->fwInfo->hide();
    ui_->fwListTableView->hide();
    armHelpTimer();

    VXTableView* table = ui_->fwTableView;
    table->setSelectionMode(QAbstractItemView::NoSelection);
    ui_->fwListTableView->setFrameShape(QFrame::NoFrame);
    table->setDataSource(this);
    // indexOf gives -1 when the table has no "btn" column. In that case the loop stretches every
    // column and no width is set. With columns version, rdate, btn, buttonColumn is 2: columns 0
    // and 1 stretch and column 2 stays at 120.
    const int buttonColumn = int(table->columnIdentifiers().indexOf(kButtonColumn));
    for (int column = 0; column < table->numberOfColumns(); ++column)
        table->horizontalHeader()->setSectionResizeMode(
            column, column == buttonColumn ? QHeaderView::Fixed : QHeaderView::Stretch);
    if (buttonColumn >= 0)
        table->setColumnWidth(buttonColumn, kButtonColumnWidth);

    // Each lambda passes its own control as the action's sender.
    connect(ui_->exitButton, &QPushButton::clicked, this,
            [this] { quitUpdaterAction(ui_->exitButton); });
    connect(ui_->contactButton, &QPushButton::clicked, this,
            [this] { contactUs(ui_->contactButton); });
    connect(ui_->checkLastFwBtn, &QPushButton::clicked, this,
            [this] { checkLastFirmware(ui_->checkLastFwBtn); });
    connect(ui_->updateBtn, &QPushButton::clicked, this,
            [this] { updateFirmware(ui_->updateBtn); });
    connect(table, &VXTableView::selectPressed, this, &MainWindowController::downloadFirmware);
    // The shortcut is parented to the window, so it lives as long as the window. Like the Quit
    // button, it only emits terminateRequested.
    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_);
    connect(quitShortcut, &QShortcut::activated, this,
            [this, quitShortcut] { quitUpdaterAction(quitShortcut); });
}

void MainWindowController::setUpFocusFollower() {
    FocusFollower::Places places;
    places.window = window_;
    places.progress = ui_->mainPI;
    places.releases = ui_->fwTableView;
    places.update = ui_->updateBtn;
    places.check = ui_->checkLastFwBtn;
    places.help = ui_->mainTextView;
    places.panels = {ui_->mainTxtScrollView, ui_->fwInfo, ui_->fwListTableView};
    focusFollower_ = new FocusFollower(
        places,
        [this] {
            using Activity = FocusFollower::Activity;
            // Flashing is checked first, so a flash counts as Flashing even while no device is
            // reported. A download matters only once a device is there.
            if (flashInProgress())
                return Activity::Flashing;
            if (!deviceConnected())
                return Activity::NoDevice;
            return downloadUnderWay() ? Activity::Downloading : Activity::Idle;
        },
        this);
    // The window opens on what it shows (the help text), not on the first
    // control of its Tab order, which is CONTACT.
    focusFollower_->settle();
}

void MainWindowController::hidePanel(QWidget* panel) {
    focusFollower_->hidePanel(panel);
}

void MainWindowController::windowDidLoad() {
    // Detection starts only now, after the help timer is armed, so that a
    // device plugged in before start-up cancels it through its connect event.
    detector_->addDevices();
}

void MainWindowController::showWindow(QObject*) {
    // Centring happens only while the window is hidden, so a later call leaves a moved window
    // where the user put it.
    if (!window_->isVisible()) {
        // Without a title bar some window managers would leave it in a corner.
        if (const QScreen* screen = window_->screen()) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

VXButtonHover* MainWindowController::updateBtn() const {
    return ui_->updateBtn;
}
VXButtonHover* MainWindowController::checkLastFwBtn() const {
    return ui_->checkLastFwBtn;
}
VXButtonHover* MainWindowController::contactButton() const {
    return ui_->contactButton;
}
VXButtonHover* MainWindowController::exitButton() const {
    return ui_->exitButton;
}
VXProgressIndicator* MainWindowController::mainPI() const {
    return ui_->mainPI;
}
VXStatusLabel* MainWindowController::DeviceStateText() const {
    return ui_->DeviceStateText;
}
VXStatusLabel* MainWindowController::progressText() const {
    return ui_->progressText;
}
QLabel* MainWindowController::sofwareVersionLabel() const {
    return ui_->sofwareVersionLabel;
}
QFrame* MainWindowController::fwInfo() const {
    return ui_->fwInfo;
}
QLabel* MainWindowController::deviceVersionText() const {
    return ui_->deviceVersionText;
}
QLabel* MainWindowController::releaseDateText() const {
    return ui_->releaseDateText;
}
QFrame* MainWindowController::mainTxtScrollView() const {
    return ui_->mainTxtScrollView;
}
QTextEdit* MainWindowController::mainTextView() const {
    return ui_->mainTextView;
}
QFrame* MainWindowController::fwListTableView() const {
    return ui_->fwListTableView;
}
VXTableView* MainWindowController::fwTableView() const {
    return ui_->fwTableView;
}
DragView* MainWindowController::dragView() const {
    return ui_->dragView;
}

// --- help timer and panels -------------------------------------------------

void MainWindowController::armHelpTimer() {
    // Each call makes a new timer. The timer deletes itself after it fires, and the QPointer in
    // helpTimer_ then reads null.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(helpDelayMs_);
    connect(timer, &QTimer::timeout, this, &MainWindowController::showHelpMessage);
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start();
    helpTimer_ = timer;
}

void MainWindowController::invalidateHelpTimer() {
    if (QTimer* timer = helpTimer_) {
        // Stopping before deleteLater keeps the timer from firing in the time before it is
        // deleted. A timer that has already fired and been deleted leaves a null pointer, so
        // nothing happens.
        timer->stop();
        timer->deleteLater();
    }
    helpTimer_ = nullptr;
}

void MainWindowController::readHelpDocument(const QString& path) {
    HelpDocumentLoader::load(ui_->mainTextView, path);
    // Opens the help text at its top rather than where the loader left the caret.
    ui_->mainTextView->moveCaretToStart();
}

// The help document in the session's language where one ships
// ("helpmessage_de.rtf" for a German session), the English one otherwise.
QString MainWindowController::helpDocumentPath() {
    // Languages are tried in the session's order of preference, and the first file that exists
    // wins. For "pt-BR" the hyphen becomes an underscore, so helpmessage_pt_BR.rtf is looked for.
    for (QString language : QLocale().uiLanguages()) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString path =
            AppResources::resourcePath(QStringLiteral("helpmessage_%1.rtf").arg(language));
        if (QFileInfo::exists(path))
            return path;
    }
    return AppResources::resourcePath(QStringLiteral("helpmessage.rtf"));
}

void MainWindowController::showHelpMessage() {
    // A timer that fires while a device is connected leaves the panels as they are.
    if (deviceConnected())
        return;
    readHelpDocument(helpDocumentPath());
    hidePanel(ui_->fwListTableView);
    hidePanel(ui_->fwInfo);
    ui_->mainTxtScrollView->show();
}

void MainWindowController::showFirmwareInfo() {
    // The downloader's decoded firmware, or none, in which case the fields are cleared.
    showFirmwareInfo(downloader_->firmwareInfo());
}

void MainWindowController::showFirmwareInfo(const std::optional<FirmwareInfo>& info) {
    setFirmwareDetails(info);
    hidePanel(ui_->fwListTableView);
    hidePanel(ui_->mainTxtScrollView);
    ui_->fwInfo->show();
}

void MainWindowController::setFirmwareDetails(const std::optional<FirmwareInfo>& info) {
    if (!info) {
        // No firmware decoded yet: empty fields rather than a half-filled line.
        ui_->deviceVersionText->clear();
        ui_->releaseDateText->clear();
    } else {
        // A product P with version 1.2 reads "P V1.2".
        ui_->deviceVersionText->setText(
            QStringLiteral("%1 V%2").arg(info->productName, info->version));
        ui_->releaseDateText->setText(info->date);
    }
}

void MainWindowController::showTableView() {
    hidePanel(ui_->mainTxtScrollView);
    hidePanel(ui_->fwInfo);
    ui_->fwListTableView->show();
}

// --- alerts and mail -------------------------------------------------------

void MainWindowController::showAlert(const AlertMessage& error) {
    alerts_->show(error);
}

void MainWindowController::showAlert(const QString& errorDescription) {
    // A message with no informative text.
    showAlert(AlertMessage{errorDescription, {}});
}

void MainWindowController::contactUs(QObject*) {
    // The thread deletes itself once it has finished, and its QPointer then turns null.
    QThread* thread = QThread::create([this] { sendMailVornix(); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Finished threads are pruned first, so the list holds only threads that may still run.
    mailThreads_.removeIf([](const QPointer<QThread>& t) { return t.isNull(); });
    mailThreads_.append(thread);
    thread->start();
}

void MainWindowController::waitForMailThreads() {
    // Blocks until each remaining mail thread has returned. Threads already deleted are skipped
    // through their null QPointer.
    for (const QPointer<QThread>& thread : std::as_const(mailThreads_)) {
        if (thread)
            thread->wait();
    }
    mailThreads_.clear();
}

QString MainWindowController::supportAddress() {
    return AppResources::infoValue(QStringLiteral("SupportEmail")).toString();
}

void MainWindowController::sendMailVornix() const {
    // Empty subject and body give "mailto:<address>?Subject=&body=".
    sendEmailWithMail(QString(), supportAddress(), QString(), QString());
}

QString MainWindowController::mailtoString(const QString& address, const QString& subject,
                                           const QString& body) {
    // One pass over the format, so a "%1" inside an argument stays literal.
    QString text = QStringLiteral("mailto:%1?Subject=%2&body=%3").arg(address, subject, body);
    // Only spaces are encoded here; any other character is left to QUrl's tolerant parsing.
    return text.replace(QLatin1Char(' '), QStringLiteral("%20"));
}

void MainWindowController::sendEmailWithMail(const QString&, const QString& address,
                                             const QString& subject, const QString& body) {
    const QUrl url(mailtoString(address, subject, body), QUrl::TolerantMode);
    // An address that does not parse opens nothing, and no alert is shown.
    if (!url.isValid())
        return;
    UrlOpener::current().openUrl(url);
}

// --- actions ----------------------------------------------------------------

void MainWindowController::quitUpdaterAction(QObject* sender) {
    emit terminateRequested(sender);
}

// --- release table ----------------------------------------------------------

int MainWindowController::numberOfRowsInTableView(VXTableView*) {
    // One header row above the catalogue rows: three catalogue rows make four table rows.
    return int(fwList_.size()) + 1;
}

QVariant MainWindowController::objectValueForTableColumn(VXTableView* table, int column, int row) {
    const QString identifier = table->columnIdentifier(column);
    // The header row has text only in the version and date columns; the button column stays empty
    // there.
    if (row == 0) {
        if (identifier == kVersionColumn)
            return tr("FIRMWARE VERSION");
        if (identifier == kDateColumn)
            return tr("RELEASE DATE");
        return {};
    }
    // Rows past the catalogue, for example after fwList_ has shrunk, show nothing.
    if (row < 1 || row > fwList_.size())
        return {};
    // An entry is (web name, version, date). The web name is never shown. value() gives an empty
    // QVariant where an entry is shorter.
    const QVariantList entry = fwList_.at(row - 1).toList();
    if (identifier == kVersionColumn)
        return entry.value(1);
    if (identifier == kDateColumn)
        return entry.value(2);
    return {};
}

std::shared_ptr<VXCell> MainWindowController::dataCellForTableColumn(VXTableView* table, int column,
                                                                     int row) {
    // Only data rows in the button column get a SELECT cell. The header row and every other column
    // use the base class's cell.
    if (row != 0 && column >= 0 && table->columnIdentifier(column) == kButtonColumn) {
        auto cell = std::make_shared<VXButtonCell>();
        cell->setButtonType(VXButtonCell::MomentaryLightButton);
        cell->setTitle(tr("SELECT"));
        cell->setBezelStyle(VXButtonCell::ShadowlessSquareBezelStyle);
        // Pressing the cell raises the table's selectPressed, which is connected to
        // downloadFirmware.
        cell->setIInfoButtonAction(&VXTableView::selectPressed);
        cell->setAccessibleDescription(tr("Download this release and load it for UPDATE"));
        return cell;
    }
    return VXTableDataSource::dataCellForTableColumn(table, column, row);
}

// --- utilities ---------------------------------------------------------------

bool MainWindowController::fileExists(const QString& path) {
    // An empty path is false without a file-system lookup.
    return !path.isEmpty() && QFileInfo::exists(path);
}

QColor MainWindowController::colorWithHexColorString(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // Both "0x" and "0X" are skipped, but only directly after the leading white space.
    if (i + 1 < text.size() && text.at(i) == QLatin1Char('0') &&
        (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X')))
        i += 2;
    // Only ASCII digits count, and no character outside ASCII becomes one in
    // UTF-8. An overflowing number scans as the largest 32-bit value.
    const std::string rest = text.mid(i).toStdString();
    const quint32 value = vornix::text::leadingUnsigned32(rest, 16).value;
    // Bits above the low 24 are dropped. "  0xFF8000" gives red 1.0, green 128/255 (about 0.50)
    // and blue 0. An overflowing number, with all its low bits set, gives white.
    const auto component = [value](int shift) { return float((value >> shift) & 0xFF) / 255.0f; };
    return QColor::fromRgbF(component(16), component(8), component(0), 1.0f);
}
