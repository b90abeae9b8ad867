<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>DesktopFileChooser</name>
    <message>
        <source>Firmware files</source>
        <translation>Firmware-Dateien</translation>
    </message>
</context>
<context>
    <name>DeviceAccess</name>
    <message>
        <source>The device was found, but this user is not allowed to open it. The updater&apos;s udev rules (70-vornix-updater.rules, installed by the package into /usr/lib/udev/rules.d) give access to the user logged in at this computer. Check that the file is there, run &quot;sudo udevadm control --reload&quot;, then unplug the device and plug it in again.</source>
        <translation>Das Gerät wurde gefunden, aber dieser Benutzer darf es nicht öffnen. Die udev-Regeln des Updaters (70-vornix-updater.rules, vom Paket in /usr/lib/udev/rules.d installiert) geben dem an diesem Computer angemeldeten Benutzer Zugriff. Prüfen Sie, ob die Datei vorhanden ist, führen Sie &quot;sudo udevadm control --reload&quot; aus und stecken Sie das Gerät dann aus und wieder ein.</translation>
    </message>
</context>
<context>
    <name>DeviceLock</name>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2, %3).</source>
        <translation>Ein anderes Programm schreibt gerade auf das Gerät am USB-Anschluss %1 (Prozess %2, %3).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2).</source>
        <translation>Ein anderes Programm schreibt gerade auf das Gerät am USB-Anschluss %1 (Prozess %2).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1.</source>
        <translation>Ein anderes Programm schreibt gerade auf das Gerät am USB-Anschluss %1.</translation>
    </message>
    <message>
        <source>Cannot find the device to lock (%1); nothing was written.</source>
        <translation>Das zu sperrende Gerät wurde nicht gefunden (%1); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>This user may not open the device on USB port %1 (%2); nothing was written.</source>
        <translation>Dieser Benutzer darf das Gerät am USB-Anschluss %1 nicht öffnen (%2); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Cannot check whether another program is writing the device on USB port %1 (%2); nothing was written.</source>
        <translation>Es lässt sich nicht prüfen, ob ein anderes Programm auf das Gerät am USB-Anschluss %1 schreibt (%2); es wurde nichts geschrieben.</translation>
    </message>
</context>
<context>
    <name>HttpTransfer</name>
    <message>
        <source>The server answered %1 %2 for %3</source>
        <translation>Der Server antwortete %1 %2 für %3</translation>
    </message>
    <message>
        <source>The server sent more than %1 MiB; the transfer was abandoned</source>
        <translation>Der Server sendete mehr als %1 MiB; die Übertragung wurde abgebrochen</translation>
    </message>
    <message>
        <source>The server sent more than %1 bytes; the transfer was abandoned</source>
        <translation>Der Server sendete mehr als %1 Bytes; die Übertragung wurde abgebrochen</translation>
    </message>
    <message>
        <source>The server answered %1 without a usable redirect for %2</source>
        <translation>Der Server antwortete %1 ohne verwendbare Weiterleitung für %2</translation>
    </message>
    <message>
        <source>Too many redirects</source>
        <translation>Zu viele Weiterleitungen</translation>
    </message>
    <message>
        <source>Redirect to an unsupported address: %1</source>
        <translation>Weiterleitung an eine nicht unterstützte Adresse: %1</translation>
    </message>
    <message>
        <source>Redirect from https to http refused: %1</source>
        <translation>Weiterleitung von https nach http abgelehnt: %1</translation>
    </message>
    <message>
        <source>No data received from the server for %1 seconds</source>
        <translation>Seit %1 Sekunden keine Daten vom Server empfangen</translation>
    </message>
    <message>
        <source>The transfer did not complete within %1 seconds</source>
        <translation>Die Übertragung wurde nicht innerhalb von %1 Sekunden abgeschlossen</translation>
    </message>
</context>
<context>
    <name>MainWindowController</name>
    <message>
        <source>Cannot find the device to write</source>
        <translation>Das zu beschreibende Gerät wurde nicht gefunden</translation>
    </message>
    <message>
        <source>%1. Nothing was written. Unplug the device and plug it in again.</source>
        <translation>%1. Es wurde nichts geschrieben. Ziehen Sie das Gerät ab und stecken Sie es wieder ein.</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER</source>
        <translation>FIRMWARE-UPDATER</translation>
    </message>
    <message>
        <source>Write to Vornix support</source>
        <translation>An den Vornix-Support schreiben</translation>
    </message>
    <message>
        <source>CONTACT</source>
        <translation>KONTAKT</translation>
    </message>
    <message>
        <source>Quit (Ctrl+Q)</source>
        <translation>Beenden (Strg+Q)</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>BEENDEN</translation>
    </message>
    <message>
        <source>No device connected</source>
        <translation>Kein Gerät angeschlossen</translation>
    </message>
    <message>
        <source>FIRMWARE</source>
        <translation>FIRMWARE</translation>
    </message>
    <message>
        <source>RELEASE DATE</source>
        <translation>VERÖFFENTLICHT</translation>
    </message>
    <message>
        <source>List the releases offered for the connected device</source>
        <translation>Die für das angeschlossene Gerät angebotenen Versionen anzeigen</translation>
    </message>
    <message>
        <source>CHECK LATEST FIRMWARE</source>
        <translation>NEUESTE FIRMWARE SUCHEN</translation>
    </message>
    <message>
        <source>Write the loaded firmware into the device</source>
        <translation>Die geladene Firmware in das Gerät schreiben</translation>
    </message>
    <message>
        <source>UPDATE</source>
        <translation>AKTUALISIEREN</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER V%1</source>
        <translation>FIRMWARE-UPDATER V%1</translation>
    </message>
    <message>
        <source>FIRMWARE VERSION</source>
        <translation>FIRMWARE-VERSION</translation>
    </message>
    <message>
        <source>SELECT</source>
        <translation>AUSWÄHLEN</translation>
    </message>
    <message>
        <source>The firmware loaded is not for the connected device</source>
        <translation>Die geladene Firmware ist nicht für das angeschlossene Gerät</translation>
    </message>
    <message>
        <source>It is for &quot;%1&quot;; the device is &quot;%2&quot;. Unplug the device and plug it in again.</source>
        <translation>Sie ist für &quot;%1&quot;; das Gerät ist &quot;%2&quot;. Stecken Sie das Gerät aus und wieder ein.</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Wird heruntergeladen...</translation>
    </message>
    <message>
        <source>Press UPDATE to start</source>
        <translation>AKTUALISIEREN drücken, um zu beginnen</translation>
    </message>
    <message>
        <source>Embedded file is corrupted or missing</source>
        <translation>Die mitgelieferte Datei ist beschädigt oder fehlt</translation>
    </message>
    <message>
        <source>Download Failed - Using embedded firmware file</source>
        <translation>Download fehlgeschlagen - mitgelieferte Firmware wird verwendet</translation>
    </message>
    <message>
        <source>Download Finished. Press UPDATE to start</source>
        <translation>Download abgeschlossen. AKTUALISIEREN drücken, um zu beginnen</translation>
    </message>
    <message>
        <source>Updating: Do not unplug the Vornix device</source>
        <translation>Aktualisierung: Vornix-Gerät nicht ausstecken</translation>
    </message>
    <message>
        <source>Firmware update completed</source>
        <translation>Firmware-Aktualisierung abgeschlossen</translation>
    </message>
    <message>
        <source>Error during update</source>
        <translation>Fehler bei der Aktualisierung</translation>
    </message>
    <message>
        <source>Firmware written, but the device could not be started. Unplug it and plug it in again.</source>
        <translation>Firmware geschrieben, aber das Gerät konnte nicht gestartet werden. Stecken Sie es aus und wieder ein.</translation>
    </message>
    <message>
        <source>Download Failed - Press UPDATE to write the firmware shown</source>
        <translation>Download fehlgeschlagen - AKTUALISIEREN schreibt die angezeigte Firmware</translation>
    </message>
    <message>
        <source>Quit the updater (Ctrl+Q)</source>
        <translation>Den Updater beenden (Strg+Q)</translation>
    </message>
    <message>
        <source>State of the connected device</source>
        <translation>Zustand des angeschlossenen Geräts</translation>
    </message>
    <message>
        <source>Progress of the current step</source>
        <translation>Fortschritt des aktuellen Schritts</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>How to connect a device and update its firmware</source>
        <translation>Wie man ein Gerät anschließt und seine Firmware aktualisiert</translation>
    </message>
    <message>
        <source>Firmware that UPDATE writes</source>
        <translation>Firmware, die AKTUALISIEREN schreibt</translation>
    </message>
    <message>
        <source>Release date of that firmware</source>
        <translation>Veröffentlichungsdatum dieser Firmware</translation>
    </message>
    <message>
        <source>Releases</source>
        <translation>Versionen</translation>
    </message>
    <message>
        <source>Firmware releases offered for the connected device; SELECT downloads one</source>
        <translation>Für das angeschlossene Gerät angebotene Firmware-Versionen; AUSWÄHLEN lädt eine herunter</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Progress of the current download or update</source>
        <translation>Fortschritt des aktuellen Downloads oder der Aktualisierung</translation>
    </message>
    <message>
        <source>Download this release and load it for UPDATE</source>
        <translation>Diese Version herunterladen und für AKTUALISIEREN laden</translation>
    </message>
    <message>
        <source>Open Firmware File</source>
        <translation>Firmware-Datei öffnen</translation>
    </message>
    <message>
        <source>The file could not be opened as firmware</source>
        <translation>Die Datei konnte nicht als Firmware geöffnet werden</translation>
    </message>
    <message>
        <source>The firmware in this file is for another device</source>
        <translation>Die Firmware in dieser Datei ist für ein anderes Gerät</translation>
    </message>
    <message>
        <source>%1 holds firmware for &quot;%2&quot;; the connected device is &quot;%3&quot;. It was not loaded.</source>
        <translation>%1 enthält Firmware für &quot;%2&quot;; das angeschlossene Gerät ist &quot;%3&quot;. Sie wurde nicht geladen.</translation>
    </message>
    <message>
        <source>The firmware file&apos;s signature does not hold</source>
        <translation>Die Signatur der Firmware-Datei ist ungültig</translation>
    </message>
    <message>
        <source>%1 was not loaded: %2</source>
        <translation>%1 wurde nicht geladen: %2</translation>
    </message>
    <message>
        <source>The firmware file is not signed</source>
        <translation>Die Firmware-Datei ist nicht signiert</translation>
    </message>
    <message>
        <source>The vendor signs its firmware, but %1 has no signature beside it (%2). Nobody can tell whether it was altered, and altered firmware can leave the device unusable. Open it only if you trust where it came from.</source>
        <translation>Der Hersteller signiert seine Firmware, aber neben %1 liegt keine Signatur (%2). Niemand kann sagen, ob sie verändert wurde, und veränderte Firmware kann das Gerät unbrauchbar machen. Öffnen Sie sie nur, wenn Sie ihrer Herkunft vertrauen.</translation>
    </message>
    <message>
        <source>%1 changed while it was being opened. It was not loaded.</source>
        <translation>%1 wurde beim Öffnen verändert. Sie wurde nicht geladen.</translation>
    </message>
    <message>
        <source>File loaded. Press UPDATE to start</source>
        <translation>Datei geladen. AKTUALISIEREN drücken, um zu beginnen</translation>
    </message>
    <message>
        <source>Firmware update failed</source>
        <translation>Firmware-Aktualisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>The decoded firmware file is missing</source>
        <translation>Die decodierte Firmware-Datei fehlt</translation>
    </message>
    <message>
        <source>%1, the firmware decoded for UPDATE, was removed after it was loaded and could not be written again. Nothing was written to the device. Unplug the device and plug it in again to load the firmware again.</source>
        <translation>%1, die für AKTUALISIEREN decodierte Firmware, wurde nach dem Laden entfernt und konnte nicht erneut geschrieben werden. Auf das Gerät wurde nichts geschrieben. Stecken Sie das Gerät aus und wieder ein, um die Firmware erneut zu laden.</translation>
    </message>
    <message>
        <source>Checking for the latest firmware...</source>
        <translation>Neueste Firmware wird gesucht...</translation>
    </message>
    <message>
        <source>Releases found: %1</source>
        <translation>Gefundene Versionen: %1</translation>
    </message>
</context>
<context>
    <name>SleepInhibitor</name>
    <message>
        <source>Writing firmware into a device</source>
        <translation>Firmware wird in ein Gerät geschrieben</translation>
    </message>
</context>
<context>
    <name>VXFirmwareDownload</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>ihre Signatur %1 konnte nicht abgerufen werden: %2</translation>
    </message>
    <message>
        <source>The release %1 could not be verified: %2. It was neither saved nor offered for flashing.</source>
        <translation>Die Version %1 konnte nicht geprüft werden: %2. Sie wurde weder gespeichert noch zum Schreiben angeboten.</translation>
    </message>
    <message>
        <source>The release could not be verified</source>
        <translation>Die Version konnte nicht geprüft werden</translation>
    </message>
    <message>
        <source>The downloaded firmware is for another product</source>
        <translation>Die heruntergeladene Firmware ist für ein anderes Produkt</translation>
    </message>
    <message>
        <source>The release %1 holds firmware for &quot;%2&quot;, not for &quot;%3&quot;. It was neither saved nor offered for flashing.</source>
        <translation>Die Version %1 enthält Firmware für &quot;%2&quot;, nicht für &quot;%3&quot;. Sie wurde weder gespeichert noch zum Schreiben angeboten.</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>it has no signature (%1)</source>
        <translation>sie hat keine Signatur (%1)</translation>
    </message>
    <message>
        <source>Failed creating firmware save directory</source>
        <translation>Das Verzeichnis für gespeicherte Firmware konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>%1 is not a firmware container, or it is damaged</source>
        <translation>%1 ist kein Firmware-Container oder beschädigt</translation>
    </message>
</context>
<context>
    <name>VXFirmwareList</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>ihre Signatur %1 konnte nicht abgerufen werden: %2</translation>
    </message>
    <message>
        <source>its address names no file that a signature could name</source>
        <translation>seine Adresse nennt keine Datei, die eine Signatur nennen könnte</translation>
    </message>
    <message>
        <source>its signature carries no signing time</source>
        <translation>seine Signatur enthält keinen Signaturzeitpunkt</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 was signed at %2, before the catalogue accepted from there last (signed at %3). An old catalogue may be served again to hide newer releases, so the list of releases was not changed. If the vendor says its catalogue&apos;s signing time went back on purpose, the command &quot;vornix-fwtool forget-catalogue-time --url %1&quot; forgets the time kept.</source>
        <translation>Der Firmware-Katalog %1 wurde um %2 signiert, vor dem zuletzt von dort angenommenen Katalog (signiert um %3). Ein alter Katalog kann erneut ausgeliefert werden, um neuere Versionen zu verbergen, daher wurde die Liste der Versionen nicht geändert. Wenn der Hersteller bestätigt, dass der Signaturzeitpunkt seines Katalogs absichtlich zurückgesetzt wurde, vergisst der Befehl &quot;vornix-fwtool forget-catalogue-time --url %1&quot; den gespeicherten Zeitpunkt.</translation>
    </message>
    <message>
        <source>The firmware catalogue is older than one accepted before</source>
        <translation>Der Firmware-Katalog ist älter als ein bereits angenommener</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 could not be verified: %2</source>
        <translation>Der Firmware-Katalog %1 konnte nicht geprüft werden: %2</translation>
    </message>
    <message>
        <source>The firmware catalogue could not be verified</source>
        <translation>Der Firmware-Katalog konnte nicht geprüft werden</translation>
    </message>
    <message>
        <source>The firmware catalogue from %1 is not UTF-8 text</source>
        <translation>Der Firmware-Katalog von %1 ist kein UTF-8-Text</translation>
    </message>
</context>
<context>
    <name>VXHIDUpdater</name>
    <message>
        <source>Unable to find target device.</source>
        <translation>Zielgerät nicht gefunden.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get bootloader info.</source>
        <translation>Die Bootloader-Informationen konnten nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read hex file.</source>
        <translation>Die HEX-Datei konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Target MCU is wrong type.</source>
        <translation>Der Mikrocontroller des Geräts hat den falschen Typ.</translation>
    </message>
    <message>
        <source>Problem updating the firmware</source>
        <translation>Problem beim Aktualisieren der Firmware</translation>
    </message>
    <message>
        <source>Another firmware update is already running.</source>
        <translation>Eine andere Firmware-Aktualisierung läuft bereits.</translation>
    </message>
    <message>
        <source>Couldn&apos;t start the firmware update.</source>
        <translation>Die Firmware-Aktualisierung konnte nicht gestartet werden.</translation>
    </message>
</context>
<context>
    <name>VXTableView</name>
    <message>
        <source>%1 %2</source>
        <extracomment>Accessible name of a release row&apos;s button: the button&apos;s title, then the row&apos;s release, e.g. &quot;SELECT 1.2.0, 20/1/2027&quot;.</extracomment>
        <translation>%1 %2</translation>
    </message>
</context>
</TS>
