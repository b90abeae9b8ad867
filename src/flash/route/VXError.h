#pragma once

// The error value of the HID route: a domain, a numbered code and the text
// shown to the user. Carried in QVariant properties, where an invalid
// QVariant means "no error".

#include <QMetaType>
#include <QString>

struct VXError {
    static inline const QString kDomain = QStringLiteral("com.vornix.error");

    QString domain = kDomain;
    int code = 0;
    QString description;

    static VXError make(int code, const QString& description) {
        return VXError{kDomain, code, description};
    }
    bool operator==(const VXError&) const = default;
};

Q_DECLARE_METATYPE(VXError)
