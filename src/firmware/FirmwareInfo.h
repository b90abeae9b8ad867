#pragma once

// The details a firmware container names: the product it is for, its version
// and its release date, as the container spells them.

#include <QString>

struct FirmwareInfo {
    QString productName;
    QString version;
    QString date;

    bool operator==(const FirmwareInfo&) const = default;
};
