#pragma once

// The error value of the HID route: a domain, a numbered code, the text
// shown to the user and the detail behind it. Carried in QVariant
// properties, where an invalid QVariant means "no error".

#include <QMetaType>
#include <QString>

struct VXError {
    static inline const QString kDomain = QStringLiteral("com.vornix.error");

    QString domain = kDomain;
    int code = 0;
    QString description;
    // What failed, in the words of the step that failed and of the library
    // below it ("page 7: hid_write: Device disconnected"); empty when there
    // is nothing to add to the description. For logs and the command line,
    // never translated.
    QString context;

    static VXError make(int code, const QString& description) {
        return VXError{kDomain, code, description, {}};
    }
    bool operator==(const VXError&) const = default;
};

Q_DECLARE_METATYPE(VXError)
