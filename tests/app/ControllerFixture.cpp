/*
 * Builds a main window controller whose resources come from the test data folder and whose alerts
 * go to a recorder, then tears it down in reverse order.
 */
#include "ControllerFixture.h"

void ControllerFixture::SetUp() {
    qputenv("VORNIX_UPDATER_RESOURCES", VORNIX_TEST_DATA_DIR);
    AlertPresenter::install(&alerts);
    controller = std::make_unique<MainWindowController>();
}

void ControllerFixture::TearDown() {
    // Destroyed first, while the recording presenter and the resource variable are still in place.
    controller.reset();
    AlertPresenter::install(nullptr);
    qunsetenv("VORNIX_UPDATER_RESOURCES");
}

QStringList ControllerFixture::visiblePanels() const {
    QStringList shown;
    if (!controller->mainTxtScrollView()->isHidden())
        shown << "help";
    if (!controller->fwInfo()->isHidden())
        shown << "details";
    if (!controller->fwListTableView()->isHidden())
        shown << "table";
    return shown;
}
