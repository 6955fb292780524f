<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AppBase</name>
    <message>
        <source>This name exists or is not valid</source>
        <translation>Dieser Name existiert bereits oder ist ungültig</translation>
    </message>
    <message>
        <source>Parameteres are send to the device, now</source>
        <translation>Die Parameter werden gerade an das Gerät gesendet</translation>
    </message>
    <message>
        <source>Please disable control first</source>
        <translation>Bitte zuerst die Steuerung ausschalten</translation>
    </message>
    <message>
        <source>Error: 0x</source>
        <translation>Fehler: 0x</translation>
    </message>
    <message>
        <source>Control signal lost</source>
        <translation>Steuersignal verloren</translation>
    </message>
    <message>
        <source>Log file is not created</source>
        <translation>Die Protokolldatei wurde nicht angelegt</translation>
    </message>
    <message>
        <source>Data is not written to log file!</source>
        <translation>Daten wurden nicht in die Protokolldatei geschrieben!</translation>
    </message>
</context>
<context>
    <name>ComHelper</name>
    <message>
        <source>Port %1 cannot be opened: permission denied. On Linux your user must be a member of the group that owns the device, usually dialout (sudo usermod -aG dialout $USER), then log in again.</source>
        <translation>Port %1 kann nicht geöffnet werden: Zugriff verweigert. Unter Linux muss Ihr Benutzer Mitglied der Gruppe sein, der das Gerät gehört, meist dialout (sudo usermod -aG dialout $USER); danach neu anmelden.</translation>
    </message>
    <message>
        <source>Port %1 cannot be opened: permission denied. On Linux your user must be a member of the group that owns the device, %2 (sudo usermod -aG %2 $USER), then log in again.</source>
        <translation>Port %1 kann nicht geöffnet werden: Zugriff verweigert. Unter Linux muss Ihr Benutzer Mitglied der Gruppe sein, der das Gerät gehört, %2 (sudo usermod -aG %2 $USER); danach neu anmelden.</translation>
    </message>
    <message>
        <source>Port %1 is in use by another program.</source>
        <translation>Port %1 wird von einem anderen Programm benutzt.</translation>
    </message>
    <message>
        <source>Port %1 cannot be opened: %2</source>
        <translation>Port %1 kann nicht geöffnet werden: %2</translation>
    </message>
</context>
<context>
    <name>EscSettingsPage</name>
    <message>
        <source>PWM input</source>
        <translation>PWM-Eingang</translation>
    </message>
    <message>
        <source>Unipolar</source>
        <translation>Unipolar</translation>
    </message>
    <message>
        <source>Bipolar</source>
        <translation>Bipolar</translation>
    </message>
    <message>
        <source>Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Drehzahl</translation>
    </message>
    <message>
        <source>Digital control</source>
        <translation>Digitale Steuerung</translation>
    </message>
    <message>
        <source>Analog control</source>
        <translation>Analoge Steuerung</translation>
    </message>
    <message>
        <source>Send to device</source>
        <translation>An Gerät gesendet</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Unten</translation>
    </message>
    <message>
        <source>Center</source>
        <translation>Mitte</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Oben</translation>
    </message>
    <message>
        <source>Dead zone</source>
        <translation>Totzone</translation>
    </message>
    <message>
        <source>PWM type</source>
        <translation>PWM-Art</translation>
    </message>
    <message>
        <source>Control type</source>
        <translation>Regelungsart</translation>
    </message>
    <message>
        <source>Max Speed</source>
        <translation>Max. Drehzahl</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Skalierung</translation>
    </message>
    <message>
        <source>Motion</source>
        <translation>Bewegung</translation>
    </message>
    <message>
        <source>Brake</source>
        <translation>Bremse</translation>
    </message>
    <message>
        <source>Reverse direction</source>
        <translation>Drehrichtung umkehren</translation>
    </message>
    <message>
        <source>Acceleration</source>
        <translation>Beschleunigung</translation>
    </message>
    <message>
        <source>Brake intensity</source>
        <translation>Bremsstärke</translation>
    </message>
    <message>
        <source>Device address</source>
        <translation>Geräteadresse</translation>
    </message>
    <message>
        <source>Time to leave</source>
        <translation>Nachlaufzeit</translation>
    </message>
    <message>
        <source>Controller Kp</source>
        <translation>Regler Kp</translation>
    </message>
    <message>
        <source>PWM input characteristic</source>
        <translation>Kennlinie des PWM-Eingangs</translation>
    </message>
    <message>
        <source>Controller data</source>
        <translation>Reglerdaten</translation>
    </message>
    <message>
        <source>Read resistances</source>
        <translation>Widerstände lesen</translation>
    </message>
    <message>
        <source>Read run data</source>
        <translation>Betriebsdaten lesen</translation>
    </message>
    <message>
        <source>Read errors</source>
        <translation>Fehler lesen</translation>
    </message>
    <message>
        <source>Clear errors</source>
        <translation>Fehler löschen</translation>
    </message>
    <message>
        <source>Resistances</source>
        <translation>Widerstände</translation>
    </message>
    <message>
        <source>Run data</source>
        <translation>Betriebsdaten</translation>
    </message>
    <message>
        <source>Last Errors</source>
        <translation>Letzte Fehler</translation>
    </message>
    <message>
        <source>Previous Errors</source>
        <translation>Vorherige Fehler</translation>
    </message>
    <message>
        <source>All Errors</source>
        <translation>Alle Fehler</translation>
    </message>
    <message>
        <source>Motor hours</source>
        <translation>Motorstunden</translation>
    </message>
    <message>
        <source>Controller Ki</source>
        <translation>Regler Ki</translation>
    </message>
    <message>
        <source>Controller Kff</source>
        <translation>Regler Kff</translation>
    </message>
</context>
<context>
    <name>FirmwarePage</name>
    <message>
        <source>Firmware image</source>
        <translation>Firmware-Abbild</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Choose FW file</source>
        <translation>FW-Datei auswählen</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Controller connected&lt;/h3&gt;&lt;p&gt;Choose the image file and press &lt;b&gt;Update&lt;/b&gt;. The controller is restarted into its bootloader, the image is written and checked, and the controller starts the new firmware.&lt;/p&gt;&lt;p&gt;Keep the controller powered and the cable plugged in until the update has finished. A running motor must be stopped first.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Regler verbunden&lt;/h3&gt;&lt;p&gt;Wählen Sie die Abbilddatei und drücken Sie &lt;b&gt;Aktualisieren&lt;/b&gt;. Der Regler wird in seinen Bootloader neu gestartet, das Abbild wird geschrieben und geprüft, und der Regler startet die neue Firmware.&lt;/p&gt;&lt;p&gt;Lassen Sie den Regler eingeschaltet und das Kabel gesteckt, bis die Aktualisierung beendet ist. Ein laufender Motor muss zuerst angehalten werden.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Controller without firmware&lt;/h3&gt;&lt;p&gt;If the controller does not answer (an earlier update was interrupted), press &lt;b&gt;Update&lt;/b&gt; with the controller powered off, then switch it on within 10 seconds: its bootloader is found at power-on.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Regler ohne Firmware&lt;/h3&gt;&lt;p&gt;Antwortet der Regler nicht (eine frühere Aktualisierung wurde unterbrochen), drücken Sie &lt;b&gt;Aktualisieren&lt;/b&gt; bei ausgeschaltetem Regler und schalten Sie ihn innerhalb von 10 Sekunden ein: Sein Bootloader wird beim Einschalten gefunden.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Choose FW</source>
        <translation>FW auswählen</translation>
    </message>
    <message>
        <source>FW Files (*.bin *.BIN)</source>
        <translation>FW-Dateien (*.bin *.BIN)</translation>
    </message>
    <message>
        <source>FW File is not selected.</source>
        <translation>Es ist keine FW-Datei ausgewählt.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Select Port ...</source>
        <translation>Port wählen ...</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>No Device</source>
        <translation>Kein Gerät</translation>
    </message>
    <message>
        <source>Welcome</source>
        <translation>Willkommen</translation>
    </message>
    <message>
        <source>ESC settings</source>
        <translation>ESC-Einstellungen</translation>
    </message>
    <message>
        <source>Motor</source>
        <translation>Motor</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Steuerung</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>This page is not available in this version.</source>
        <translation>Diese Seite ist in dieser Version nicht verfügbar.</translation>
    </message>
    <message>
        <source>Connecting ...</source>
        <translation>Verbinde ...</translation>
    </message>
    <message>
        <source>Device </source>
        <translation>Gerät </translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Boot</source>
        <translation>Boot</translation>
    </message>
    <message>
        <source>Non-init device</source>
        <translation>Nicht initialisiertes Gerät</translation>
    </message>
    <message>
        <source>Flashing</source>
        <translation>Flashen</translation>
    </message>
    <message>
        <source>Actually device is in communication mode. Do you run device?</source>
        <translation>Das Gerät ist im Kommunikationsmodus. Soll das Gerät gestartet werden?</translation>
    </message>
    <message>
        <source>Connection change</source>
        <translation>Verbindung wechseln</translation>
    </message>
    <message>
        <source>Do you want to change current conection?</source>
        <translation>Möchten Sie die aktuelle Verbindung wechseln?</translation>
    </message>
    <message>
        <source>No port is available</source>
        <translation>Kein Port verfügbar</translation>
    </message>
    <message>
        <source>Select Brova Port</source>
        <translation>Brova-Port wählen</translation>
    </message>
    <message>
        <source>Select Port</source>
        <translation>Port wählen</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port:</translation>
    </message>
</context>
<context>
    <name>MotorLibraryFile</name>
    <message>
        <source>Export failed!</source>
        <translation>Export fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Import failed!</source>
        <translation>Import fehlgeschlagen!</translation>
    </message>
</context>
<context>
    <name>ParamsHelper</name>
    <message>
        <source>Device is not connected</source>
        <translation>Das Gerät ist nicht verbunden</translation>
    </message>
    <message>
        <source>Error log was cleared</source>
        <translation>Das Fehlerprotokoll wurde gelöscht</translation>
    </message>
    <message>
        <source>Problem with clearing of error log</source>
        <translation>Problem beim Löschen des Fehlerprotokolls</translation>
    </message>
</context>
<context>
    <name>ParamsTypes</name>
    <message>
        <source>Hw</source>
        <translation>Hardware</translation>
    </message>
    <message>
        <source>Eeprom</source>
        <translation>EEPROM</translation>
    </message>
    <message>
        <source>Undervoltage</source>
        <translation>Unterspannung</translation>
    </message>
    <message>
        <source>Overvoltage</source>
        <translation>Überspannung</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Params</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>Wrong Rs</source>
        <translation>Falscher Rs</translation>
    </message>
    <message>
        <source>Watchdog</source>
        <translation>Watchdog</translation>
    </message>
    <message>
        <source>Valid data</source>
        <translation>Gültige Daten</translation>
    </message>
    <message>
        <source>Overtemp ESC</source>
        <translation>Übertemperatur ESC</translation>
    </message>
    <message>
        <source>Phase A</source>
        <translation>Phase A</translation>
    </message>
    <message>
        <source>Phase B</source>
        <translation>Phase B</translation>
    </message>
    <message>
        <source>Phase C</source>
        <translation>Phase C</translation>
    </message>
    <message>
        <source>DRV</source>
        <translation>DRV</translation>
    </message>
    <message>
        <source>Signal diff</source>
        <translation>Signaldifferenz</translation>
    </message>
    <message>
        <source>DRV setup</source>
        <translation>DRV-Einrichtung</translation>
    </message>
    <message>
        <source>Demagnization</source>
        <translation>Entmagnetisierung</translation>
    </message>
    <message>
        <source>Motor stop</source>
        <translation>Motorstopp</translation>
    </message>
</context>
<context>
    <name>PingHelper</name>
    <message>
        <source>Stalled motor</source>
        <translation>Motor blockiert</translation>
    </message>
    <message>
        <source>Error occured</source>
        <translation>Ein Fehler ist aufgetreten</translation>
    </message>
</context>
<context>
    <name>UpdateFwHelper</name>
    <message>
        <source>Resetting device</source>
        <translation>Gerät wird zurückgesetzt</translation>
    </message>
    <message>
        <source>The device is running. Press &quot;Stop running&quot; on the control page, or unplug the controller, then update the firmware.</source>
        <translation>Das Gerät läuft. Bitte neu starten, um die Firmware zu aktualisieren.</translation>
    </message>
    <message>
        <source>Waiting for device to connect</source>
        <translation>Warte auf die Verbindung des Geräts</translation>
    </message>
    <message>
        <source>Device was not connected</source>
        <translation>Das Gerät wurde nicht verbunden</translation>
    </message>
    <message>
        <source>Device auto-connection</source>
        <translation>Automatische Geräteverbindung</translation>
    </message>
    <message>
        <source>Firmware writing</source>
        <translation>Firmware wird geschrieben</translation>
    </message>
    <message>
        <source>Updating finish</source>
        <translation>Aktualisierung beendet</translation>
    </message>
    <message>
        <source>Firmware update successful</source>
        <translation>Firmware-Aktualisierung erfolgreich</translation>
    </message>
    <message>
        <source>Update error</source>
        <translation>Aktualisierungsfehler</translation>
    </message>
    <message>
        <source>An update problem has occurred. Error 0x</source>
        <translation>Bei der Aktualisierung ist ein Problem aufgetreten. Fehler 0x</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>&lt;h2&gt;Welcome to ZRK manager&lt;/h2&gt;&lt;p&gt;Connect the controller to a serial port, directly or through the USB link adapter. The adapter is found and opened by itself; with other ports you are asked which one to use (click the port in the top bar to choose again).&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;b&gt;ESC settings&lt;/b&gt;: PWM input, motion, speed controller, logs&lt;/li&gt;&lt;li&gt;&lt;b&gt;Motor&lt;/b&gt;: identify the motor and keep the motor library&lt;/li&gt;&lt;li&gt;&lt;b&gt;Control&lt;/b&gt;: drive the motor and watch live telemetry&lt;/li&gt;&lt;li&gt;&lt;b&gt;Firmware&lt;/b&gt;: update the controller's firmware&lt;/li&gt;&lt;/ul&gt;</source>
        <translation>&lt;h2&gt;Willkommen beim ZRK manager&lt;/h2&gt;&lt;p&gt;Schließen Sie den Regler an eine serielle Schnittstelle an, direkt oder über den USB-Link-Adapter. Der Adapter wird von selbst gefunden und geöffnet; bei anderen Ports werden Sie gefragt, welcher benutzt werden soll (ein Klick auf den Port in der oberen Leiste wählt neu).&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;b&gt;ESC-Einstellungen&lt;/b&gt;: PWM-Eingang, Bewegung, Drehzahlregler, Protokolle&lt;/li&gt;&lt;li&gt;&lt;b&gt;Motor&lt;/b&gt;: den Motor identifizieren und die Motorbibliothek führen&lt;/li&gt;&lt;li&gt;&lt;b&gt;Steuerung&lt;/b&gt;: den Motor antreiben und die Messwerte live verfolgen&lt;/li&gt;&lt;li&gt;&lt;b&gt;Firmware&lt;/b&gt;: die Firmware des Reglers aktualisieren&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
</context>
</TS>