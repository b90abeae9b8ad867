<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en">
<context>
    <name>DesktopFileChooser</name>
    <message>
        <source>Firmware files</source>
        <translation>Archivos de firmware</translation>
    </message>
</context>
<context>
    <name>DeviceAccess</name>
    <message>
        <source>The device was found, but this user is not allowed to open it. The updater&apos;s udev rules (70-vornix-updater.rules, installed by the package into /usr/lib/udev/rules.d) give access to the user logged in at this computer. Check that the file is there, run &quot;sudo udevadm control --reload&quot;, then unplug the device and plug it in again.</source>
        <translation>Se encontró el dispositivo, pero este usuario no tiene permiso para abrirlo. Las reglas udev del actualizador (70-vornix-updater.rules, instaladas por el paquete en /usr/lib/udev/rules.d) dan acceso al usuario que ha iniciado sesión en este equipo. Compruebe que el archivo existe, ejecute &quot;sudo udevadm control --reload&quot; y después desconecte y vuelva a conectar el dispositivo.</translation>
    </message>
</context>
<context>
    <name>DeviceLock</name>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2, %3).</source>
        <translation>Otro programa está escribiendo en el dispositivo del puerto USB %1 (proceso %2, %3).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1 (process %2).</source>
        <translation>Otro programa está escribiendo en el dispositivo del puerto USB %1 (proceso %2).</translation>
    </message>
    <message>
        <source>Another program is writing the device on USB port %1.</source>
        <translation>Otro programa está escribiendo en el dispositivo del puerto USB %1.</translation>
    </message>
    <message>
        <source>Cannot find the device to lock (%1); nothing was written.</source>
        <translation>No se encuentra el dispositivo que se debe bloquear (%1); no se ha escrito nada.</translation>
    </message>
    <message>
        <source>This user may not open the device on USB port %1 (%2); nothing was written.</source>
        <translation>Este usuario no puede abrir el dispositivo del puerto USB %1 (%2); no se ha escrito nada.</translation>
    </message>
    <message>
        <source>Cannot check whether another program is writing the device on USB port %1 (%2); nothing was written.</source>
        <translation>No se puede comprobar si otro programa está escribiendo en el dispositivo del puerto USB %1 (%2); no se ha escrito nada.</translation>
    </message>
</context>
<context>
    <name>HttpTransfer</name>
    <message>
        <source>The server answered %1 %2 for %3</source>
        <translation>El servidor respondió %1 %2 para %3</translation>
    </message>
    <message>
        <source>The server sent more than %1 MiB; the transfer was abandoned</source>
        <translation>El servidor envió más de %1 MiB; se abandonó la transferencia</translation>
    </message>
    <message>
        <source>The server sent more than %1 bytes; the transfer was abandoned</source>
        <translation>El servidor envió más de %1 bytes; se abandonó la transferencia</translation>
    </message>
    <message>
        <source>The server answered %1 without a usable redirect for %2</source>
        <translation>El servidor respondió %1 sin una redirección utilizable para %2</translation>
    </message>
    <message>
        <source>Too many redirects</source>
        <translation>Demasiadas redirecciones</translation>
    </message>
    <message>
        <source>Redirect to an unsupported address: %1</source>
        <translation>Redirección a una dirección no admitida: %1</translation>
    </message>
    <message>
        <source>Redirect from https to http refused: %1</source>
        <translation>Redirección de https a http rechazada: %1</translation>
    </message>
    <message>
        <source>No data received from the server for %1 seconds</source>
        <translation>No se han recibido datos del servidor durante %1 segundos</translation>
    </message>
    <message>
        <source>The transfer did not complete within %1 seconds</source>
        <translation>La transferencia no se completó en %1 segundos</translation>
    </message>
</context>
<context>
    <name>MainWindowController</name>
    <message>
        <source>Cannot find the device to write</source>
        <translation>No se encuentra el dispositivo que escribir</translation>
    </message>
    <message>
        <source>%1. Nothing was written. Unplug the device and plug it in again.</source>
        <translation>%1. No se ha escrito nada. Desconecte el dispositivo y vuelva a conectarlo.</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER</source>
        <translation>ACTUALIZADOR DE FIRMWARE</translation>
    </message>
    <message>
        <source>Write to Vornix support</source>
        <translation>Escribir al soporte de Vornix</translation>
    </message>
    <message>
        <source>CONTACT</source>
        <translation>CONTACTO</translation>
    </message>
    <message>
        <source>Quit (Ctrl+Q)</source>
        <translation>Salir (Ctrl+Q)</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>SALIR</translation>
    </message>
    <message>
        <source>No device connected</source>
        <translation>Ningún dispositivo conectado</translation>
    </message>
    <message>
        <source>FIRMWARE</source>
        <translation>FIRMWARE</translation>
    </message>
    <message>
        <source>RELEASE DATE</source>
        <translation>FECHA DE PUBLICACIÓN</translation>
    </message>
    <message>
        <source>List the releases offered for the connected device</source>
        <translation>Mostrar las versiones ofrecidas para el dispositivo conectado</translation>
    </message>
    <message>
        <source>CHECK LATEST FIRMWARE</source>
        <translation>BUSCAR ÚLTIMO FIRMWARE</translation>
    </message>
    <message>
        <source>Write the loaded firmware into the device</source>
        <translation>Escribir el firmware cargado en el dispositivo</translation>
    </message>
    <message>
        <source>UPDATE</source>
        <translation>ACTUALIZAR</translation>
    </message>
    <message>
        <source>FIRMWARE UPDATER V%1</source>
        <translation>ACTUALIZADOR DE FIRMWARE V%1</translation>
    </message>
    <message>
        <source>FIRMWARE VERSION</source>
        <translation>VERSIÓN DEL FIRMWARE</translation>
    </message>
    <message>
        <source>SELECT</source>
        <translation>ELEGIR</translation>
    </message>
    <message>
        <source>The firmware loaded is not for the connected device</source>
        <translation>El firmware cargado no es para el dispositivo conectado</translation>
    </message>
    <message>
        <source>It is for &quot;%1&quot;; the device is &quot;%2&quot;. Unplug the device and plug it in again.</source>
        <translation>Es para &quot;%1&quot;; el dispositivo es &quot;%2&quot;. Desconecte el dispositivo y vuelva a conectarlo.</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Conectado</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Descargando...</translation>
    </message>
    <message>
        <source>Press UPDATE to start</source>
        <translation>Pulse ACTUALIZAR para empezar</translation>
    </message>
    <message>
        <source>Embedded file is corrupted or missing</source>
        <translation>El archivo integrado está dañado o no existe</translation>
    </message>
    <message>
        <source>Download Failed - Using embedded firmware file</source>
        <translation>Descarga fallida - se usa el firmware integrado</translation>
    </message>
    <message>
        <source>Download Finished. Press UPDATE to start</source>
        <translation>Descarga terminada. Pulse ACTUALIZAR para empezar</translation>
    </message>
    <message>
        <source>Updating: Do not unplug the Vornix device</source>
        <translation>Actualizando: no desconecte el dispositivo Vornix</translation>
    </message>
    <message>
        <source>Firmware update completed</source>
        <translation>Actualización de firmware completada</translation>
    </message>
    <message>
        <source>Error during update</source>
        <translation>Error durante la actualización</translation>
    </message>
    <message>
        <source>Firmware written, but the device could not be started. Unplug it and plug it in again.</source>
        <translation>Firmware escrito, pero no se pudo iniciar el dispositivo. Desconéctelo y vuelva a conectarlo.</translation>
    </message>
    <message>
        <source>Download Failed - Press UPDATE to write the firmware shown</source>
        <translation>Descarga fallida - ACTUALIZAR escribe el firmware mostrado</translation>
    </message>
    <message>
        <source>Quit the updater (Ctrl+Q)</source>
        <translation>Salir del actualizador (Ctrl+Q)</translation>
    </message>
    <message>
        <source>State of the connected device</source>
        <translation>Estado del dispositivo conectado</translation>
    </message>
    <message>
        <source>Progress of the current step</source>
        <translation>Progreso del paso actual</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>How to connect a device and update its firmware</source>
        <translation>Cómo conectar un dispositivo y actualizar su firmware</translation>
    </message>
    <message>
        <source>Firmware that UPDATE writes</source>
        <translation>Firmware que ACTUALIZAR escribe</translation>
    </message>
    <message>
        <source>Release date of that firmware</source>
        <translation>Fecha de publicación de ese firmware</translation>
    </message>
    <message>
        <source>Releases</source>
        <translation>Versiones</translation>
    </message>
    <message>
        <source>Firmware releases offered for the connected device; SELECT downloads one</source>
        <translation>Versiones de firmware ofrecidas para el dispositivo conectado; ELEGIR descarga una</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progreso</translation>
    </message>
    <message>
        <source>Progress of the current download or update</source>
        <translation>Progreso de la descarga o actualización en curso</translation>
    </message>
    <message>
        <source>Download this release and load it for UPDATE</source>
        <translation>Descargar esta versión y cargarla para ACTUALIZAR</translation>
    </message>
    <message>
        <source>Open Firmware File</source>
        <translation>Abrir archivo de firmware</translation>
    </message>
    <message>
        <source>The file could not be opened as firmware</source>
        <translation>El archivo no se pudo abrir como firmware</translation>
    </message>
    <message>
        <source>The firmware in this file is for another device</source>
        <translation>El firmware de este archivo es para otro dispositivo</translation>
    </message>
    <message>
        <source>%1 holds firmware for &quot;%2&quot;; the connected device is &quot;%3&quot;. It was not loaded.</source>
        <translation>%1 contiene firmware para «%2»; el dispositivo conectado es «%3». No se cargó.</translation>
    </message>
    <message>
        <source>The firmware file&apos;s signature does not hold</source>
        <translation>La firma del archivo de firmware no es válida</translation>
    </message>
    <message>
        <source>%1 was not loaded: %2</source>
        <translation>%1 no se cargó: %2</translation>
    </message>
    <message>
        <source>The firmware file is not signed</source>
        <translation>El archivo de firmware no está firmado</translation>
    </message>
    <message>
        <source>The vendor signs its firmware, but %1 has no signature beside it (%2). Nobody can tell whether it was altered, and altered firmware can leave the device unusable. Open it only if you trust where it came from.</source>
        <translation>El fabricante firma su firmware, pero %1 no tiene ninguna firma al lado (%2). Nadie puede saber si fue alterado, y un firmware alterado puede dejar el dispositivo inservible. Ábralo solo si confía en su procedencia.</translation>
    </message>
    <message>
        <source>%1 changed while it was being opened. It was not loaded.</source>
        <translation>%1 cambió mientras se abría. No se cargó.</translation>
    </message>
    <message>
        <source>File loaded. Press UPDATE to start</source>
        <translation>Archivo cargado. Pulse ACTUALIZAR para empezar</translation>
    </message>
    <message>
        <source>Firmware update failed</source>
        <translation>Falló la actualización del firmware</translation>
    </message>
    <message>
        <source>The decoded firmware file is missing</source>
        <translation>Falta el archivo de firmware decodificado</translation>
    </message>
    <message>
        <source>%1, the firmware decoded for UPDATE, was removed after it was loaded and could not be written again. Nothing was written to the device. Unplug the device and plug it in again to load the firmware again.</source>
        <translation>%1, el firmware decodificado para ACTUALIZAR, se eliminó después de cargarse y no se pudo volver a escribir. No se escribió nada en el dispositivo. Desconecte el dispositivo y vuelva a conectarlo para cargar de nuevo el firmware.</translation>
    </message>
    <message>
        <source>Checking for the latest firmware...</source>
        <translation>Buscando el último firmware...</translation>
    </message>
    <message>
        <source>Releases found: %1</source>
        <translation>Versiones encontradas: %1</translation>
    </message>
</context>
<context>
    <name>SleepInhibitor</name>
    <message>
        <source>Writing firmware into a device</source>
        <translation>Escribiendo firmware en un dispositivo</translation>
    </message>
</context>
<context>
    <name>VXFirmwareDownload</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>no se pudo obtener su firma %1: %2</translation>
    </message>
    <message>
        <source>The release %1 could not be verified: %2. It was neither saved nor offered for flashing.</source>
        <translation>No se pudo verificar la versión %1: %2. No se ha guardado ni ofrecido para escribir.</translation>
    </message>
    <message>
        <source>The release could not be verified</source>
        <translation>No se pudo verificar la versión</translation>
    </message>
    <message>
        <source>The downloaded firmware is for another product</source>
        <translation>El firmware descargado es para otro producto</translation>
    </message>
    <message>
        <source>The release %1 holds firmware for &quot;%2&quot;, not for &quot;%3&quot;. It was neither saved nor offered for flashing.</source>
        <translation>La versión %1 contiene firmware para &quot;%2&quot;, no para &quot;%3&quot;. No se ha guardado ni ofrecido para escribir.</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>no se puede leer %1: %2</translation>
    </message>
    <message>
        <source>it has no signature (%1)</source>
        <translation>no tiene firma (%1)</translation>
    </message>
    <message>
        <source>Failed creating firmware save directory</source>
        <translation>No se pudo crear el directorio donde se guarda el firmware</translation>
    </message>
    <message>
        <source>%1 is not a firmware container, or it is damaged</source>
        <translation>%1 no es un contenedor de firmware o está dañado</translation>
    </message>
</context>
<context>
    <name>VXFirmwareList</name>
    <message>
        <source>its signature %1 could not be fetched: %2</source>
        <translation>no se pudo obtener su firma %1: %2</translation>
    </message>
    <message>
        <source>its address names no file that a signature could name</source>
        <translation>su dirección no nombra ningún archivo que una firma pueda nombrar</translation>
    </message>
    <message>
        <source>its signature carries no signing time</source>
        <translation>su firma no lleva hora de firma</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 was signed at %2, before the catalogue accepted from there last (signed at %3). An old catalogue may be served again to hide newer releases, so the list of releases was not changed. If the vendor says its catalogue&apos;s signing time went back on purpose, the command &quot;vornix-fwtool forget-catalogue-time --url %1&quot; forgets the time kept.</source>
        <translation>El catálogo de firmware %1 se firmó el %2, antes del último catálogo aceptado desde esa dirección (firmado el %3). Un catálogo antiguo puede volver a servirse para ocultar versiones más recientes, por lo que la lista de versiones no se ha cambiado. Si el fabricante confirma que la hora de firma de su catálogo se retrasó a propósito, la orden &quot;vornix-fwtool forget-catalogue-time --url %1&quot; olvida la hora guardada.</translation>
    </message>
    <message>
        <source>The firmware catalogue is older than one accepted before</source>
        <translation>El catálogo de firmware es más antiguo que uno ya aceptado</translation>
    </message>
    <message>
        <source>The firmware catalogue %1 could not be verified: %2</source>
        <translation>No se pudo verificar el catálogo de firmware %1: %2</translation>
    </message>
    <message>
        <source>The firmware catalogue could not be verified</source>
        <translation>No se pudo verificar el catálogo de firmware</translation>
    </message>
    <message>
        <source>The firmware catalogue from %1 is not UTF-8 text</source>
        <translation>El catálogo de firmware de %1 no es texto UTF-8</translation>
    </message>
</context>
<context>
    <name>VXHIDUpdater</name>
    <message>
        <source>Unable to find target device.</source>
        <translation>No se encuentra el dispositivo de destino.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get bootloader info.</source>
        <translation>No se pudo leer la información del cargador de arranque.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read hex file.</source>
        <translation>No se pudo leer el archivo HEX.</translation>
    </message>
    <message>
        <source>Target MCU is wrong type.</source>
        <translation>El microcontrolador de destino no es del tipo correcto.</translation>
    </message>
    <message>
        <source>Problem updating the firmware</source>
        <translation>Problema al actualizar el firmware</translation>
    </message>
    <message>
        <source>Another firmware update is already running.</source>
        <translation>Ya hay otra actualización de firmware en curso.</translation>
    </message>
    <message>
        <source>Couldn&apos;t start the firmware update.</source>
        <translation>No se pudo iniciar la actualización del firmware.</translation>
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
