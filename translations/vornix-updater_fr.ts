<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en">
<context>
    <name>DesktopFileChooser</name>
    <message>
        <source>Firmware files</source>
        <translation>Fichiers de firmware</translation>
    </message>
</context>
<context>
    <name>DeviceAccess</name>
    <message>
        <source>The device was found, but this user is not allowed to open it. The updater&apos;s udev rules (70-vornix-updater.rules, installed by the package into /usr/lib/udev/rules.d) give access to the user logged in at this computer. Check that the file is there, run &quot;sudo udevadm control --reload&quot;, then unplug the device and plug it in again.</source>
        <translation>Le périphérique a été trouvé, mais cet utilisateur n&apos;a pas le droit de l&apos;ouvrir. Les règles udev du programme de mise à jour (70-vornix-updater.rules, installées par le paquet dans /usr/lib/udev/rules.d) donnent l&apos;accès à l&apos;utilisateur connecté sur cet ordinateur. Vérifiez que le fichier est présent, lancez &quot;sudo udevadm control --reload&quot;, puis débranchez et rebranchez le périphérique.</translation>
    </message>
</context>
<context>
    <name>DeviceLock</name>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2, %3).</source>
        <translation>Un autre programme est en train d&apos;écrire sur l&apos;appareil du port USB %1 (processus %2, %3).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2).</source>
        <translation>Un autre programme est en train d&apos;écrire sur l&apos;appareil du port USB %1 (processus %2).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1.</source>
        <translation>Un autre programme est en train d&apos;écrire sur l&apos;appareil du port USB %1.</translation>
    </message>
    <message>
        <source>Cannot find the device to lock (%1); nothing was written.</source>
        <translation>Impossible de trouver l&apos;appareil à verrouiller (%1) ; rien n&apos;a été écrit.</translation>
    </message>
    <message>
        <source>This user may not open the device on USB port %1 (%2); nothing was written.</source>
        <translation>Cet utilisateur ne peut pas ouvrir l&apos;appareil du port USB %1 (%2) ; rien n&apos;a été écrit.</translation>
    </message>
    <message>
        <source>Cannot check whether another program is writing the device on USB port %1 (%2); nothing was written.</source>
        <translation>Impossible de vérifier si un autre programme écrit sur l&apos;appareil du port USB %1 (%2) ; rien n&apos;a été écrit.</translation>
    </message>
</context>
<context>
    <name>HttpTransfer</name>
    <message>
        <source>The server answered %1 %2 for %3</source>
        <translation>Le serveur a répondu %1 %2 pour %3</translation>
    </message>
    <message>
        <source>The server sent more than %1 MiB; the transfer was abandoned</source>
        <translation>Le serveur a envoyé plus de %1 Mio ; le transfert a été abandonné</translation>
    </message>
    <message>
        <source>The server sent more than %1 bytes; the transfer was abandoned</source>
        <translation>Le serveur a envoyé plus de %1 octets ; le transfert a été abandonné</translation>
    </message>
    <message>
        <source>The server answered %1 without a usable redirect for %2</source>
        <translation>Le serveur a répondu %1 sans redirection utilisable pour %2</translation>
    </message>
    <message>
        <source>Too many redirects</source>
        <translation>Trop de redirections</translation>
    </message>
    <message>
        <source>Redirect to an unsupported address: %1</source>
        <translation>Redirection vers une adresse non prise en charge : %1</translation>
    </message>
    <message>
        <source>Redirect from https to http refused: %1</source>
        <translation>Redirection de https vers http refusée : %1</translation>
    </message>
    <message>
        <source>No data received from the server for %1 seconds</source>
        <translation>Aucune donnée reçue du serveur depuis %1 secondes</translation>
    </message>
    <message>
        <source>The transfer did not complete within %1 seconds</source>
        <translation>Le transfert ne s&apos;est pas terminé en %1 secondes</translation>
    </message>
</context>
<context>
    <name>MainWindowController</name>
    <message>
        <source>Cannot find the device to write</source>
        <translation>Impossible de trouver l’appareil à écrire</translation>
    </message>
    <message>
        <source>%1. Nothing was written. Unplug the device and plug it in again.</source>
        <translation>%1. Rien n’a été écrit. Débranchez l’appareil et rebranchez-le.</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER</source>
        <translation>MISE À JOUR DU FIRMWARE</translation>
    </message>
    <message>
        <source>Write to Vornix support</source>
        <translation>Écrire au support Vornix</translation>
    </message>
    <message>
        <source>CONTACT</source>
        <translation>CONTACT</translation>
    </message>
    <message>
        <source>Quit (Ctrl+Q)</source>
        <translation>Quitter (Ctrl+Q)</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>QUITTER</translation>
    </message>
    <message>
        <source>No device connected</source>
        <translation>Aucun périphérique connecté</translation>
    </message>
    <message>
        <source>FIRMWARE</source>
        <translation>FIRMWARE</translation>
    </message>
    <message>
        <source>RELEASE DATE</source>
        <translation>DATE DE SORTIE</translation>
    </message>
    <message>
        <source>List the releases offered for the connected device</source>
        <translation>Afficher les versions proposées pour le périphérique connecté</translation>
    </message>
    <message>
        <source>CHECK LATEST FIRMWARE</source>
        <translation>CHERCHER LE DERNIER FIRMWARE</translation>
    </message>
    <message>
        <source>Write the loaded firmware into the device</source>
        <translation>Écrire le firmware chargé dans le périphérique</translation>
    </message>
    <message>
        <source>UPDATE</source>
        <translation>METTRE À JOUR</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER V%1</source>
        <translation>MISE À JOUR DU FIRMWARE V%1</translation>
    </message>
    <message>
        <source>FIRMWARE VERSION</source>
        <translation>VERSION DU FIRMWARE</translation>
    </message>
    <message>
        <source>SELECT</source>
        <translation>CHOISIR</translation>
    </message>
    <message>
        <source>The firmware loaded is not for the connected device</source>
        <translation>Le firmware chargé n&apos;est pas destiné au périphérique connecté</translation>
    </message>
    <message>
        <source>It is for &quot;%1&quot;; the device is &quot;%2&quot;. Unplug the device and plug it in again.</source>
        <translation>Il est destiné à &quot;%1&quot; ; le périphérique est &quot;%2&quot;. Débranchez le périphérique et rebranchez-le.</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Téléchargement...</translation>
    </message>
    <message>
        <source>Press UPDATE to start</source>
        <translation>Appuyez sur METTRE À JOUR pour commencer</translation>
    </message>
    <message>
        <source>Embedded file is corrupted or missing</source>
        <translation>Le fichier intégré est endommagé ou absent</translation>
    </message>
    <message>
        <source>Download Failed - Using embedded firmware file</source>
        <translation>Échec du téléchargement - firmware intégré utilisé</translation>
    </message>
    <message>
        <source>Download Finished. Press UPDATE to start</source>
        <translation>Téléchargement terminé. Appuyez sur METTRE À JOUR pour commencer</translation>
    </message>
    <message>
        <source>Updating: Do not unplug the Vornix device</source>
        <translation>Mise à jour : ne débranchez pas le périphérique Vornix</translation>
    </message>
    <message>
        <source>Firmware update completed</source>
        <translation>Mise à jour du firmware terminée</translation>
    </message>
    <message>
        <source>Error during update</source>
        <translation>Erreur pendant la mise à jour</translation>
    </message>
    <message>
        <source>Firmware written, but the device could not be started. Unplug it and plug it in again.</source>
        <translation>Firmware écrit, mais le périphérique n&apos;a pas pu démarrer. Débranchez-le et rebranchez-le.</translation>
    </message>
    <message>
        <source>Download Failed - Press UPDATE to write the firmware shown</source>
        <translation>Échec du téléchargement - METTRE À JOUR écrit le firmware affiché</translation>
    </message>
    <message>
        <source>Quit the updater (Ctrl+Q)</source>
        <translation>Quitter le programme de mise à jour (Ctrl+Q)</translation>
    </message>
    <message>
        <source>State of the connected device</source>
        <translation>État de l&apos;appareil connecté</translation>
    </message>
    <message>
        <source>Progress of the current step</source>
        <translation>Progression de l&apos;étape en cours</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>How to connect a device and update its firmware</source>
        <translation>Comment connecter un appareil et mettre à jour son firmware</translation>
    </message>
    <message>
        <source>Firmware that UPDATE writes</source>
        <translation>Firmware que METTRE À JOUR écrit</translation>
    </message>
    <message>
        <source>Release date of that firmware</source>
        <translation>Date de publication de ce firmware</translation>
    </message>
    <message>
        <source>Releases</source>
        <translation>Versions</translation>
    </message>
    <message>
        <source>Firmware releases offered for the connected device; SELECT downloads one</source>
        <translation>Versions de firmware proposées pour l&apos;appareil connecté ; CHOISIR en télécharge une</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progression</translation>
    </message>
    <message>
        <source>Progress of the current download or update</source>
        <translation>Progression du téléchargement ou de la mise à jour en cours</translation>
    </message>
    <message>
        <source>Download this release and load it for UPDATE</source>
        <translation>Télécharger cette version et la charger pour METTRE À JOUR</translation>
    </message>
    <message>
        <source>Open Firmware File</source>
        <translation>Ouvrir un fichier de firmware</translation>
    </message>
    <message>
        <source>The file could not be opened as firmware</source>
        <translation>Le fichier n&apos;a pas pu être ouvert comme firmware</translation>
    </message>
    <message>
        <source>The firmware in this file is for another device</source>
        <translation>Le firmware de ce fichier est destiné à un autre appareil</translation>
    </message>
    <message>
        <source>%1 holds firmware for &quot;%2&quot;; the connected device is &quot;%3&quot;. It was not loaded.</source>
        <translation>%1 contient le firmware de « %2 » ; l&apos;appareil connecté est « %3 ». Il n&apos;a pas été chargé.</translation>
    </message>
    <message>
        <source>The firmware file&apos;s signature does not hold</source>
        <translation>La signature du fichier de firmware n&apos;est pas valide</translation>
    </message>
    <message>
        <source>%1 was not loaded: %2</source>
        <translation>%1 n&apos;a pas été chargé : %2</translation>
    </message>
    <message>
        <source>The firmware file is not signed</source>
        <translation>Le fichier de firmware n&apos;est pas signé</translation>
    </message>
    <message>
        <source>The vendor signs its firmware, but %1 has no signature beside it (%2). Nobody can tell whether it was altered, and altered firmware can leave the device unusable. Open it only if you trust where it came from.</source>
        <translation>Le fabricant signe son firmware, mais %1 n&apos;a pas de signature à côté (%2). Personne ne peut dire s&apos;il a été modifié, et un firmware modifié peut rendre l&apos;appareil inutilisable. Ne l&apos;ouvrez que si vous faites confiance à sa provenance.</translation>
    </message>
    <message>
        <source>%1 changed while it was being opened. It was not loaded.</source>
        <translation>%1 a changé pendant son ouverture. Il n&apos;a pas été chargé.</translation>
    </message>
    <message>
        <source>File loaded. Press UPDATE to start</source>
        <translation>Fichier chargé. Appuyez sur METTRE À JOUR pour commencer</translation>
    </message>
    <message>
        <source>Firmware update failed</source>
        <translation>Échec de la mise à jour du firmware</translation>
    </message>
    <message>
        <source>The decoded firmware file is missing</source>
        <translation>Le fichier du firmware décodé est introuvable</translation>
    </message>
    <message>
        <source>%1, the firmware decoded for UPDATE, was removed after it was loaded and could not be written again. Nothing was written to the device. Unplug the device and plug it in again to load the firmware again.</source>
        <translation>%1, le firmware décodé pour METTRE À JOUR, a été supprimé après son chargement et n&apos;a pas pu être écrit à nouveau. Rien n&apos;a été écrit sur le périphérique. Débranchez et rebranchez le périphérique pour charger à nouveau le firmware.</translation>
    </message>
    <message>
        <source>Checking for the latest firmware...</source>
        <translation>Recherche du dernier firmware...</translation>
    </message>
    <message>
        <source>Releases found: %1</source>
        <translation>Versions trouvées : %1</translation>
    </message>
</context>
<context>
    <name>SleepInhibitor</name>
    <message>
        <source>Writing firmware into a device</source>
        <translation>Écriture du firmware dans un périphérique</translation>
    </message>
</context>
<context>
    <name>VXFirmwareDownload</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>sa signature %1 n&apos;a pas pu être récupérée : %2</translation>
    </message>
    <message>
        <source>The release %1 could not be verified: %2. It was neither saved nor offered for flashing.</source>
        <translation>La version %1 n&apos;a pas pu être vérifiée : %2. Elle n&apos;a été ni enregistrée ni proposée pour l&apos;écriture.</translation>
    </message>
    <message>
        <source>The release could not be verified</source>
        <translation>La version n&apos;a pas pu être vérifiée</translation>
    </message>
    <message>
        <source>The downloaded firmware is for another product</source>
        <translation>Le firmware téléchargé est destiné à un autre produit</translation>
    </message>
    <message>
        <source>The release %1 holds firmware for &quot;%2&quot;, not for &quot;%3&quot;. It was neither saved nor offered for flashing.</source>
        <translation>La version %1 contient un firmware pour &quot;%2&quot;, et non pour &quot;%3&quot;. Elle n&apos;a été ni enregistrée ni proposée pour l&apos;écriture.</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 ne peut pas être lu : %2</translation>
    </message>
    <message>
        <source>it has no signature (%1)</source>
        <translation>elle n&apos;a pas de signature (%1)</translation>
    </message>
    <message>
        <source>Failed creating firmware save directory</source>
        <translation>Impossible de créer le dossier d&apos;enregistrement du firmware</translation>
    </message>
    <message>
        <source>%1 is not a firmware container, or it is damaged</source>
        <translation>%1 n&apos;est pas un conteneur de firmware, ou il est endommagé</translation>
    </message>
</context>
<context>
    <name>VXFirmwareList</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>sa signature %1 n&apos;a pas pu être récupérée : %2</translation>
    </message>
    <message>
        <source>its address names no file that a signature could name</source>
        <translation>son adresse ne nomme aucun fichier qu&apos;une signature pourrait nommer</translation>
    </message>
    <message>
        <source>its signature carries no signing time</source>
        <translation>sa signature ne porte pas d&apos;heure de signature</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 was signed at %2, before the catalogue accepted from there last (signed at %3). An old catalogue may be served again to hide newer releases, so the list of releases was not changed. If the vendor says its catalogue&apos;s signing time went back on purpose, the command &quot;vornix-fwtool forget-catalogue-time --url %1&quot; forgets the time kept.</source>
        <translation>Le catalogue de firmware %1 a été signé le %2, avant le dernier catalogue accepté depuis cette adresse (signé le %3). Un ancien catalogue peut être servi à nouveau pour cacher des versions plus récentes ; la liste des versions n&apos;a donc pas été modifiée. Si le fabricant confirme que l&apos;heure de signature de son catalogue a été reculée volontairement, la commande &quot;vornix-fwtool forget-catalogue-time --url %1&quot; oublie l&apos;heure conservée.</translation>
    </message>
    <message>
        <source>The firmware catalogue is older than one accepted before</source>
        <translation>Le catalogue de firmware est plus ancien qu&apos;un catalogue déjà accepté</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 could not be verified: %2</source>
        <translation>Le catalogue de firmwares %1 n&apos;a pas pu être vérifié : %2</translation>
    </message>
    <message>
        <source>The firmware catalogue could not be verified</source>
        <translation>Le catalogue de firmwares n&apos;a pas pu être vérifié</translation>
    </message>
    <message>
        <source>The firmware catalogue from %1 is not UTF-8 text</source>
        <translation>Le catalogue de firmwares de %1 n&apos;est pas du texte UTF-8</translation>
    </message>
</context>
<context>
    <name>VXHIDUpdater</name>
    <message>
        <source>Unable to find target device.</source>
        <translation>Périphérique cible introuvable.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get bootloader info.</source>
        <translation>Impossible de lire les informations du chargeur d&apos;amorçage.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read hex file.</source>
        <translation>Impossible de lire le fichier HEX.</translation>
    </message>
    <message>
        <source>Target MCU is wrong type.</source>
        <translation>Le microcontrôleur cible n&apos;est pas du bon type.</translation>
    </message>
    <message>
        <source>Problem updating the firmware</source>
        <translation>Problème lors de la mise à jour du firmware</translation>
    </message>
    <message>
        <source>Another firmware update is already running.</source>
        <translation>Une autre mise à jour du firmware est déjà en cours.</translation>
    </message>
    <message>
        <source>Couldn&apos;t start the firmware update.</source>
        <translation>Impossible de lancer la mise à jour du firmware.</translation>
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
