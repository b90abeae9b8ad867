#pragma once

// Payload files: the decoded Intel HEX text of a container, read later by the
// flashing routes. Each decode gets a new file directly in the temporary
// directory, named by a fresh UUID without extension. The temporary directory
// is shared with other users, so a file is created only by us (exclusive
// create, never through a symbolic link) and readable only by us.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <span>

class PayloadFile {
public:
    // Creates a new empty payload file and returns its location. The location
    // is returned even when the file could not be created; writing to it then
    // fails.
    static QUrl createFresh();

    // Replaces the content of the file at `path` (created with mode 0600 when
    // missing). A symbolic link at `path` is refused. True when every byte was
    // written.
    static bool write(const QString& path, std::span<const std::uint8_t> bytes);

    // Removes a payload file; nothing happens for an empty location.
    static void remove(const QUrl& location);
};
