#include "flash/route/ProgrammerToolRoute.h"

#include "flash/dfu/VXFirmwareFlash.h"

namespace {
using Status = VXFirmwareFlash::Status;
using LaunchPhase = VXFirmwareFlash::LaunchPhase;

bool over(const VXFirmwareFlash& flash) {
    return flash.flashStatus() != Status::Running &&
           flash.launchPhase() != LaunchPhase::Launching;
}
} // namespace

std::shared_ptr<ProgrammerToolRoute> ProgrammerToolRoute::forDevice(const DeviceRecord& device,
                                                                    const QUrl& payload) {
    auto* flash = new VXFirmwareFlash(payload, device.programmerPart);
    flash->setBusNumber(device.busNumber);
    flash->setDevAddress(device.devAddress);
    flash->setDfuProgrammerTarget(device.launchTarget);
    // Only to explain a failed run (a device closed to this user) in the
    // failure log.
    flash->setVendorId(device.vendorId);
    flash->setProductId(device.productId);
    return std::make_shared<ProgrammerToolRoute>(flash);
}

ProgrammerToolRoute::ProgrammerToolRoute(VXFirmwareFlash* flash) : flash_(flash) {
    connections_ << QObject::connect(flash_, &VXFirmwareFlash::progressChanged, flash_,
                                     [this](double value) {
                                         // The tool reads the image back after writing it;
                                         // only the write moves the bar.
                                         if (flash_->operation() != VXFirmwareFlash::Operation::Writing)
                                             return;
                                         if (const auto& progressed = events()->progressed)
                                             progressed(value);
                                     });
    connections_ << QObject::connect(flash_, &VXFirmwareFlash::flashStatusChanged, flash_,
                                     [this] { statusChanged(); });
    connections_ << QObject::connect(flash_, &VXFirmwareFlash::launchPhaseChanged, flash_,
                                     [this] { launchEnded(); });
}

ProgrammerToolRoute::~ProgrammerToolRoute() {
    for (const QMetaObject::Connection& connection : connections_)
        QObject::disconnect(connection);
    VXFirmwareFlash* flash = flash_;
    if (over(*flash)) {
        flash->deleteLater();
        return;
    }
    const auto goWhenOver = [flash] {
        if (over(*flash))
            flash->deleteLater();
    };
    QObject::connect(flash, &VXFirmwareFlash::flashStatusChanged, flash, goWhenOver);
    QObject::connect(flash, &VXFirmwareFlash::launchPhaseChanged, flash, goWhenOver);
}

void ProgrammerToolRoute::start() {
    flash_->start();
}

void ProgrammerToolRoute::statusChanged() {
    const std::shared_ptr<const Events> to = events();
    switch (flash_->flashStatus()) {
    case Status::Idle:
        break;
    case Status::Running:
        if (to->running)
            to->running();
        break;
    case Status::FlashOK:
        // The launch step follows; the flash ends with it.
        if (to->written)
            to->written();
        break;
    case Status::FlashNOK: {
        // A device closed to this user, a payload or part id refused before
        // any tool ran, or else how the tool ended (its error line, its exit
        // status or the signal that ended it): the reason to show, with the
        // failure log that holds the whole output as its detail.
        QString reason = flash_->accessProblem();
        if (reason.isEmpty())
            reason = flash_->startRefusal();
        if (reason.isEmpty())
            reason = flash_->failureLine();
        if (to->ended)
            to->ended(FlashOutcome{FlashOutcome::Kind::Failed, reason, flash_->logFilePath()});
        break;
    }
    }
}

void ProgrammerToolRoute::launchEnded() {
    const std::shared_ptr<const Events> to = events();
    if (!to->ended)
        return;
    switch (flash_->launchPhase()) {
    case LaunchPhase::NotStarted:
    case LaunchPhase::Launching:
        break;
    case LaunchPhase::Launched:
    case LaunchPhase::LaunchSkipped:
        to->ended(FlashOutcome{FlashOutcome::Kind::Completed, {}, {}});
        break;
    case LaunchPhase::LaunchFailed:
        to->ended(FlashOutcome{FlashOutcome::Kind::WrittenNotStarted, flash_->launchProblem(),
                               flash_->logFilePath()});
        break;
    }
}
