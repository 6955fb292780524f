<?xml version="1.0" encoding="utf-8"?>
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
    <message>
        <source>Motor was saved to database!</source>
        <translation>Der Motor wurde in der Datenbank gespeichert!</translation>
    </message>
    <message>
        <source>Problem with database!</source>
        <translation>Problem mit der Datenbank!</translation>
    </message>
    <message>
        <source>Motor identification is still running</source>
        <translation>Die Motoridentifikation läuft noch</translation>
    </message>
    <message>
        <source>Firmware update is still running</source>
        <translation>Die Firmware-Aktualisierung läuft noch</translation>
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
    <name>ControlPage</name>
    <message>
        <source>Speed [rpm]</source>
        <translation>Drehzahl [rpm]</translation>
    </message>
    <message>
        <source>V [V]</source>
        <translation>V [V]</translation>
    </message>
    <message>
        <source>V-Dc [V]</source>
        <translation>V-Dc [V]</translation>
    </message>
    <message>
        <source>Power [W]</source>
        <translation>Leistung [W]</translation>
    </message>
    <message>
        <source>Torque [Nm]</source>
        <translation>Drehmoment [Nm]</translation>
    </message>
    <message>
        <source>I [A]</source>
        <translation>I [A]</translation>
    </message>
    <message>
        <source>Rs [Ohm]</source>
        <translation>Rs [Ohm]</translation>
    </message>
    <message>
        <source>Flux [V/Hz]</source>
        <translation>Fluss [V/Hz]</translation>
    </message>
    <message>
        <source>Pwm [us]</source>
        <translation>PWM [µs]</translation>
    </message>
    <message>
        <source>Temp [°C]</source>
        <translation>Temp. [°C]</translation>
    </message>
    <message>
        <source>Telemetry</source>
        <translation>Telemetrie</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Antrieb</translation>
    </message>
    <message>
        <source>Enable control</source>
        <translation>Steuerung einschalten</translation>
    </message>
    <message>
        <source>Toggling</source>
        <translation>Wechselfolge</translation>
    </message>
    <message>
        <source>Tuning</source>
        <translation>Optimierung</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Stop running</source>
        <translation>Betrieb beenden</translation>
    </message>
    <message>
        <source>Duty 0, drive off, and let the controller leave run mode</source>
        <translation>Tastgrad 0, Antrieb aus; der Regler verlässt den Betriebsmodus</translation>
    </message>
    <message>
        <source>Dead Band</source>
        <translation>Totband</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufzeichnen</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Approx.</source>
        <translation>Näherung</translation>
    </message>
    <message>
        <source>Controller params tuninig is stopped because motor has not propeler or propeler is inconvenient. You can set approximation of params or default params</source>
        <translation>Die Optimierung der Reglerparameter wurde angehalten, weil der Motor keinen Propeller hat oder der Propeller ungeeignet ist. Sie können genäherte Parameter oder die Standardparameter setzen</translation>
    </message>
    <message>
        <source>Samples are not recorded</source>
        <translation>Messwerte werden nicht aufgezeichnet</translation>
    </message>
    <message>
        <source>Recording: the file is named when the motor runs</source>
        <translation>Aufzeichnung: Die Datei wird benannt, sobald der Motor läuft</translation>
    </message>
    <message>
        <source>Recording to %1</source>
        <translation>Aufzeichnung in %1</translation>
    </message>
    <message>
        <source>Open recording…</source>
        <translation>Aufzeichnung öffnen…</translation>
    </message>
    <message>
        <source>Open recording</source>
        <translation>Aufzeichnung öffnen</translation>
    </message>
    <message>
        <source>Recordings (*.csv);;All files (*)</source>
        <translation>Aufzeichnungen (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Opening %1…</source>
        <translation>%1 wird geöffnet…</translation>
    </message>
</context>
<context>
    <name>DbManager</name>
    <message>
        <source>The library holds another motor named &quot;%1&quot;: this motor is kept as &quot;%2&quot;.</source>
        <translation>Die Bibliothek enthält bereits einen anderen Motor namens „%1“: dieser Motor wird als „%2“ geführt.</translation>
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
    <message>
        <source>The PWM-input settings could not be read from the controller: they are unknown and cannot be changed until a read succeeds.</source>
        <translation>Die PWM-Eingangseinstellungen konnten nicht vom Regler gelesen werden: Sie sind unbekannt und können erst nach einem erfolgreichen Lesen geändert werden.</translation>
    </message>
    <message>
        <source>The motion settings could not be read from the controller: they are unknown and cannot be changed until a read succeeds.</source>
        <translation>Die Bewegungseinstellungen konnten nicht vom Regler gelesen werden: Sie sind unbekannt und können erst nach einem erfolgreichen Lesen geändert werden.</translation>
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
    <message>
        <source>Verify after writing</source>
        <translation>Nach dem Schreiben prüfen</translation>
    </message>
    <message>
        <source>Update without a settings backup</source>
        <translation>Ohne Sicherung der Einstellungen aktualisieren</translation>
    </message>
    <message>
        <source>Go on when the settings backup cannot be written</source>
        <translation>Fortfahren, wenn die Sicherung der Einstellungen nicht geschrieben werden kann</translation>
    </message>
    <message>
        <source>Restore settings</source>
        <translation>Einstellungen wiederherstellen</translation>
    </message>
    <message>
        <source>The controller is back. Its settings can be restored from %1</source>
        <translation>Der Regler ist wieder verbunden. Seine Einstellungen können aus %1 wiederhergestellt werden</translation>
    </message>
</context>
<context>
    <name>IdHelper</name>
    <message>
        <source>No movement</source>
        <translation>Keine Bewegung</translation>
    </message>
    <message>
        <source>The motor is not spinning!</source>
        <translation>Der Motor dreht sich nicht!</translation>
    </message>
    <message>
        <source>The motor produces high-frequency noise</source>
        <translation>Der Motor erzeugt ein hochfrequentes Geräusch</translation>
    </message>
    <message>
        <source>The motor is spinning</source>
        <translation>Der Motor dreht sich</translation>
    </message>
    <message>
        <source>Help, motor spins</source>
        <translation>Hilfe, der Motor dreht sich</translation>
    </message>
    <message>
        <source>Acceleration</source>
        <translation>Beschleunigung</translation>
    </message>
    <message>
        <source>The motor is spinning!</source>
        <translation>Der Motor dreht sich!</translation>
    </message>
    <message>
        <source>The motor speed increases</source>
        <translation>Die Drehzahl des Motors steigt</translation>
    </message>
    <message>
        <source>The motor is not spinning</source>
        <translation>Der Motor dreht sich nicht</translation>
    </message>
    <message>
        <source>Help, motor not spins</source>
        <translation>Hilfe, der Motor dreht sich nicht</translation>
    </message>
    <message>
        <source>Variable speed</source>
        <translation>Veränderliche Drehzahl</translation>
    </message>
    <message>
        <source>The motor speed can oscillate, but the motor does not stop.</source>
        <translation>Die Drehzahl kann schwanken, aber der Motor bleibt nicht stehen.</translation>
    </message>
    <message>
        <source>Decelaration</source>
        <translation>Abbremsen</translation>
    </message>
    <message>
        <source>The motor speed is decreasing to stop.</source>
        <translation>Die Drehzahl sinkt bis zum Stillstand.</translation>
    </message>
    <message>
        <source>At the start, the motor is not spinning</source>
        <translation>Am Anfang dreht sich der Motor nicht</translation>
    </message>
    <message>
        <source>At the end, the motor is spinning</source>
        <translation>Am Ende dreht sich der Motor noch</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Abschluss</translation>
    </message>
    <message>
        <source>The identification is complete.</source>
        <translation>Die Identifikation ist abgeschlossen.</translation>
    </message>
    <message>
        <source>The maximum frequency %1 Hz does not fit: maxFrequency holds at most 65535 Hz. Check KV, LiPo cells and pole pairs.</source>
        <translation>Die maximale Frequenz %1 Hz passt nicht: maxFrequency fasst höchstens 65535 Hz. Prüfen Sie KV, LiPo-Zellen und Polpaare.</translation>
    </message>
    <message>
        <source>The motor&apos;s electrical frequency at full voltage is %1 Hz: the controller identifies motors below 5120 Hz (fluxFrequency, a twentieth of it, holds at most 255). Check KV, LiPo cells and pole pairs.</source>
        <translation>Die elektrische Frequenz des Motors bei voller Spannung beträgt %1 Hz: der Regler identifiziert Motoren unter 5120 Hz (fluxFrequency, ein Zwanzigstel davon, fasst höchstens 255). Prüfen Sie KV, LiPo-Zellen und Polpaare.</translation>
    </message>
    <message>
        <source>The identification current %1 A (a tenth of the maximum current, or the no-load current) does not fit: indResCurrent holds at most 40.95 A. Give a no-load current or a lower maximum current.</source>
        <translation>Der Identifikationsstrom %1 A (ein Zehntel des Maximalstroms oder der Leerlaufstrom) passt nicht: indResCurrent fasst höchstens 40,95 A. Geben Sie einen Leerlaufstrom oder einen niedrigeren Maximalstrom an.</translation>
    </message>
    <message>
        <source>The maximum current %1 A does not fit: maxMotorCurrent holds at most 6553.5 A.</source>
        <translation>Der Maximalstrom %1 A passt nicht: maxMotorCurrent fasst höchstens 6553,5 A.</translation>
    </message>
    <message>
        <source>%1 LiPo cells and %2 pole pairs do not fit: voltage_scale holds at most 6553.5 V and polePairs at most 255.</source>
        <translation>%1 LiPo-Zellen und %2 Polpaare passen nicht: voltage_scale fasst höchstens 6553,5 V und polePairs höchstens 255.</translation>
    </message>
    <message>
        <source>The correction stops at the controller&apos;s limit: the resistance estimation current stays at 40.95 A.</source>
        <translation>Die Korrektur endet an der Grenze des Reglers: der Strom der Widerstandsschätzung bleibt bei 40,95 A.</translation>
    </message>
    <message>
        <source>The correction stops at the controller&apos;s limit: the flux frequency stays at 255.</source>
        <translation>Die Korrektur endet an der Grenze des Reglers: die Flussfrequenz bleibt bei 255.</translation>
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
        <translation>ESC-
Einstellungen</translation>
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
    <message>
        <source>Export
params</source>
        <translation>Parameter
exportieren</translation>
    </message>
    <message>
        <source>Import
params</source>
        <translation>Parameter
importieren</translation>
    </message>
    <message>
        <source>ZRK manager cannot write its files in %1: settings, logs, recordings and the motor library will not be kept. Start it with --home DIR to choose a folder it can write.</source>
        <translation>ZRK manager kann seine Dateien nicht in %1 schreiben: Einstellungen, Protokolle, Aufzeichnungen und die Motorbibliothek werden nicht gespeichert. Starten Sie ihn mit --home DIR, um einen beschreibbaren Ordner zu wählen.</translation>
    </message>
    <message>
        <source>Choose params</source>
        <translation>Parameter auswählen</translation>
    </message>
    <message>
        <source>XML Files (*.xml)</source>
        <translation>XML-Dateien (*.xml)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>File saving failed!</source>
        <translation>Speichern der Datei fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Settings are exported.</source>
        <translation>Die Einstellungen wurden exportiert.</translation>
    </message>
    <message>
        <source>File opening failed!</source>
        <translation>Öffnen der Datei fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Content</source>
        <translation>Inhalt</translation>
    </message>
    <message>
        <source>File not contain settings!</source>
        <translation>Die Datei enthält keine Einstellungen!</translation>
    </message>
    <message numerus="yes">
        <source>%n imported value(s) out of range, set to the nearest allowed</source>
        <translation>
            <numerusform>%n importierter Wert lag außerhalb des Bereichs und wurde auf den nächsten zulässigen Wert gesetzt</numerusform>
            <numerusform>%n importierte Werte lagen außerhalb des Bereichs und wurden auf den nächsten zulässigen Wert gesetzt</numerusform>
        </translation>
    </message>
    <message>
        <source>Problem with database!</source>
        <translation>Problem mit der Datenbank!</translation>
    </message>
    <message>
        <source>The controller&apos;s settings are not read: nothing was exported.</source>
        <translation>Die Einstellungen des Reglers sind nicht gelesen: Es wurde nichts exportiert.</translation>
    </message>
    <message>
        <source>The controller&apos;s settings are not read: the file was not imported.</source>
        <translation>Die Einstellungen des Reglers sind nicht gelesen: Die Datei wurde nicht importiert.</translation>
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
    <message>
        <source>The motor name is empty.</source>
        <translation>Der Motorname ist leer.</translation>
    </message>
    <message>
        <source>The motor name &quot;%1&quot; holds a &quot;;&quot; or a line break, which a motor library file cannot hold.</source>
        <translation>Der Motorname „%1“ enthält ein „;“ oder einen Zeilenumbruch, den eine Motorbibliotheksdatei nicht aufnehmen kann.</translation>
    </message>
    <message>
        <source>The motor library is not open.</source>
        <translation>Die Motorbibliothek ist nicht geöffnet.</translation>
    </message>
    <message>
        <source>A motor cannot be read from the library.</source>
        <translation>Ein Motor kann nicht aus der Bibliothek gelesen werden.</translation>
    </message>
    <message>
        <source>The motor &quot;%1&quot; has a &quot;;&quot; or a line break in its name or date, which the file cannot hold: rename it first.</source>
        <translation>Der Motor „%1“ hat ein „;“ oder einen Zeilenumbruch im Namen oder Datum, den die Datei nicht aufnehmen kann: benennen Sie ihn zuerst um.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>MotorLibraryView</name>
    <message>
        <source>Motor library</source>
        <translation>Motorbibliothek</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Setzen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Actual motor:</source>
        <translation>Aktueller Motor:</translation>
    </message>
    <message>
        <source>Motor hours:</source>
        <translation>Motorstunden:</translation>
    </message>
    <message>
        <source>Pick a motor from the list and set it on the controller, or identify a new one. Export saves motors to a file; import loads them on another computer.</source>
        <translation>Wählen Sie einen Motor aus der Liste und setzen Sie ihn auf dem Regler, oder identifizieren Sie einen neuen. Exportieren speichert Motoren in einer Datei; Importieren lädt sie auf einem anderen Computer.</translation>
    </message>
    <message>
        <source>Motor</source>
        <translation>Motor</translation>
    </message>
    <message>
        <source>Identified on</source>
        <translation>Identifiziert am</translation>
    </message>
    <message>
        <source>Device is running</source>
        <translation>Das Gerät läuft</translation>
    </message>
    <message>
        <source>Device is disconnected</source>
        <translation>Das Gerät ist getrennt</translation>
    </message>
    <message>
        <source>No motor is selected!</source>
        <translation>Es ist kein Motor ausgewählt!</translation>
    </message>
    <message>
        <source>Bootloader mode</source>
        <translation>Bootloader-Modus</translation>
    </message>
    <message>
        <source>Problem. Motor is not set!</source>
        <translation>Problem. Der Motor wurde nicht gesetzt!</translation>
    </message>
    <message>
        <source>Motor is set</source>
        <translation>Der Motor ist gesetzt</translation>
    </message>
    <message>
        <source>Rename motor</source>
        <translation>Motor umbenennen</translation>
    </message>
    <message>
        <source>New motor name:</source>
        <translation>Neuer Motorname:</translation>
    </message>
    <message>
        <source>Motor info</source>
        <translation>Motorinfo</translation>
    </message>
    <message>
        <source>Which motor to save to the file?</source>
        <translation>Welche Motoren sollen in der Datei gespeichert werden?</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Den ausgewählten</translation>
    </message>
    <message>
        <source>MS Files (*.ms)</source>
        <translation>MS-Dateien (*.ms)</translation>
    </message>
    <message>
        <source>Save motors</source>
        <translation>Motoren speichern</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Load motors</source>
        <translation>Motoren laden</translation>
    </message>
    <message>
        <source>What operation to perform on the original motor list?</source>
        <translation>Was soll mit der bisherigen Motorliste geschehen?</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Überschreiben</translation>
    </message>
    <message>
        <source>Append</source>
        <translation>Anhängen</translation>
    </message>
    <message>
        <source>Import failed!</source>
        <translation>Import fehlgeschlagen!</translation>
    </message>
</context>
<context>
    <name>MotorPage</name>
    <message>
        <source>Motor identification</source>
        <translation>Motoridentifikation</translation>
    </message>
    <message>
        <source>Identify</source>
        <translation>Identifizieren</translation>
    </message>
    <message>
        <source>Max current [A]</source>
        <translation>Max. Strom [A]</translation>
    </message>
    <message>
        <source>NoLoadCurrent</source>
        <translation>Leerlaufstrom</translation>
    </message>
    <message>
        <source>LiPo cells</source>
        <translation>LiPo-Zellen</translation>
    </message>
    <message>
        <source>Kv  [rpm/V]</source>
        <translation>Kv  [rpm/V]</translation>
    </message>
    <message>
        <source>Pole pairs</source>
        <translation>Polpaare</translation>
    </message>
    <message>
        <source>Identify a motor that is not in the list. Enter its data sheet figures: the maximum current, optionally the no-load current, the battery&apos;s LiPo cells (a 6-cell battery is 4.2 V x 6 = 25.2 V), KV and the pole pairs (7 pole pairs for a 12-slot, 14-pole motor).</source>
        <translation>Identifizieren Sie einen Motor, der nicht in der Liste steht. Geben Sie die Werte aus seinem Datenblatt ein: den maximalen Strom, optional den Leerlaufstrom, die LiPo-Zellen des Akkus (ein 6-Zellen-Akku hat 4,2 V x 6 = 25,2 V), KV und die Polpaare (7 Polpaare bei einem Motor mit 12 Nuten und 14 Polen).</translation>
    </message>
    <message>
        <source>Warning - Attention</source>
        <translation>Warnung - Achtung</translation>
    </message>
    <message>
        <source>The motor will spin on its own during identification. Watch it the whole time and be ready to stop it with the button on the running page.</source>
        <translation>Der Motor dreht sich während der Identifikation von selbst. Beobachten Sie ihn die ganze Zeit und seien Sie bereit, ihn mit der Schaltfläche auf der Ablaufseite anzuhalten.</translation>
    </message>
    <message>
        <source>Warning - No load motor</source>
        <translation>Warnung - Motor ohne Last</translation>
    </message>
    <message>
        <source>The motor must run without load: remove the propeller and free the shaft before you go on.</source>
        <translation>Der Motor muss ohne Last laufen: Entfernen Sie den Propeller und geben Sie die Welle frei, bevor Sie fortfahren.</translation>
    </message>
    <message>
        <source>Warning - Identification steps</source>
        <translation>Warnung - Schritte der Identifikation</translation>
    </message>
    <message>
        <source>1. No movement: the motor does not spin but makes a high-frequency noise.&lt;br&gt;2. Acceleration: the motor starts spinning and speeds up.&lt;br&gt;3. Variable speed: the speed may oscillate, but the motor does not stop.&lt;br&gt;4. Deceleration: the motor slows down to stop.&lt;br&gt;5. Finish: the motor does not spin.&lt;br&gt;If the motor does something else, press the button shown for the step.</source>
        <translation>1. Keine Bewegung: Der Motor dreht sich nicht, erzeugt aber ein hochfrequentes Geräusch.&lt;br&gt;2. Beschleunigung: Der Motor beginnt sich zu drehen und wird schneller.&lt;br&gt;3. Veränderliche Drehzahl: Die Drehzahl kann schwanken, aber der Motor bleibt nicht stehen.&lt;br&gt;4. Abbremsen: Der Motor wird bis zum Stillstand langsamer.&lt;br&gt;5. Abschluss: Der Motor dreht sich nicht.&lt;br&gt;Verhält sich der Motor anders, drücken Sie die für den Schritt angezeigte Schaltfläche.</translation>
    </message>
    <message>
        <source>Start identification</source>
        <translation>Identifikation starten</translation>
    </message>
    <message>
        <source>Yes, I am totally concentrated</source>
        <translation>Ja, ich bin voll konzentriert</translation>
    </message>
    <message>
        <source>Yes, I am sure the motor is no load</source>
        <translation>Ja, ich bin sicher, dass der Motor ohne Last ist</translation>
    </message>
    <message>
        <source>Yes, I know all the steps of identification</source>
        <translation>Ja, ich kenne alle Schritte der Identifikation</translation>
    </message>
    <message>
        <source>Actual State Identification:</source>
        <translation>Aktueller Schritt der Identifikation:</translation>
    </message>
    <message>
        <source>Next step:</source>
        <translation>Nächster Schritt:</translation>
    </message>
    <message>
        <source>Beware, you may need to break the identification!</source>
        <translation>Vorsicht, möglicherweise müssen Sie die Identifikation abbrechen!</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Abschluss</translation>
    </message>
    <message>
        <source>Motor identification is completed successfully</source>
        <translation>Die Motoridentifikation wurde erfolgreich abgeschlossen</translation>
    </message>
    <message>
        <source>Fill in the motor name and save it to the list</source>
        <translation>Geben Sie den Motornamen ein und speichern Sie den Motor in der Liste</translation>
    </message>
    <message>
        <source>Motor name:</source>
        <translation>Motorname:</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>The identification was broken. Repeat it, or cancel and adjust the parameters. A motor that does not accelerate suggests wrong pole pairs or KV; a motor that stops during variable speed suggests a too low maximum current.</source>
        <translation>Die Identifikation wurde abgebrochen. Wiederholen Sie sie oder brechen Sie ab und passen Sie die Parameter an. Beschleunigt der Motor nicht, deutet das auf falsche Polpaare oder KV hin; bleibt er bei veränderlicher Drehzahl stehen, auf einen zu niedrigen maximalen Strom.</translation>
    </message>
    <message>
        <source>The identification was broken after the controller&apos;s self-diagnosis. Use the correction, or cancel and adjust the parameters.</source>
        <translation>Die Identifikation wurde nach der Selbstdiagnose des Reglers abgebrochen. Verwenden Sie die Korrektur oder brechen Sie ab und passen Sie die Parameter an.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Device is in bootloader mode</source>
        <translation>Das Gerät ist im Bootloader-Modus</translation>
    </message>
    <message>
        <source>Parameters must be non-zero value</source>
        <translation>Die Parameter dürfen nicht null sein</translation>
    </message>
    <message>
        <source>Device is not connected</source>
        <translation>Das Gerät ist nicht verbunden</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Save motor</source>
        <translation>Motor speichern</translation>
    </message>
    <message>
        <source>Correction</source>
        <translation>Korrektur</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Unexpected error occurs</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten</translation>
    </message>
    <message>
        <source>&lt;b&gt;Right behaviour:&lt;/b&gt;&lt;br&gt;</source>
        <translation>&lt;b&gt;Richtiges Verhalten:&lt;/b&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Errors:&lt;/b&gt;&lt;br&gt;</source>
        <translation>&lt;b&gt;Fehler:&lt;/b&gt;&lt;br&gt;</translation>
    </message>
    <message>
        <source>Please fill in the motor name</source>
        <translation>Bitte geben Sie den Motornamen ein</translation>
    </message>
    <message>
        <source>This name exists, please choose another one</source>
        <translation>Dieser Name existiert bereits, bitte wählen Sie einen anderen</translation>
    </message>
    <message>
        <source>Rs: %1 Ohm
Ls_d: %2 H
Ls_q: %3 H
Flux: %4 V/Hz

Max current: %5 A
Max voltage: %6 V
Max frequency: %7 Hz
Pole pairs: %8</source>
        <translation>Rs: %1 Ohm
Ls_d: %2 H
Ls_q: %3 H
Fluss: %4 V/Hz

Maximalstrom: %5 A
Maximalspannung: %6 V
Maximalfrequenz: %7 Hz
Polpaare: %8</translation>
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
    <message>
        <source>The device did not store the settings</source>
        <translation>Das Gerät hat die Einstellungen nicht gespeichert</translation>
    </message>
    <message>
        <source>The device refused the settings</source>
        <translation>Das Gerät hat die Einstellungen abgelehnt</translation>
    </message>
    <message>
        <source>Settings were not sent to the device</source>
        <translation>Die Einstellungen wurden nicht an das Gerät gesendet</translation>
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
    <name>RecordingView</name>
    <message>
        <source>Whole recording</source>
        <translation>Ganze Aufzeichnung</translation>
    </message>
    <message>
        <source>Export plot…</source>
        <translation>Diagramm exportieren…</translation>
    </message>
    <message>
        <source>Drag: zoom into a box. Wheel: zoom the time. Middle or Ctrl+drag: move. Right click: the whole recording.</source>
        <translation>Ziehen: in einen Bereich zoomen. Mausrad: die Zeit zoomen. Mittlere Taste oder Strg+Ziehen: verschieben. Rechtsklick: die ganze Aufzeichnung.</translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>%1 is not a telemetry recording or a tuning pass file.</source>
        <translation>%1 ist weder eine Telemetrie-Aufzeichnung noch eine Datei eines Abstimmungsdurchlaufs.</translation>
    </message>
    <message>
        <source>%1 is damaged: line %2 cannot be read.</source>
        <translation>%1 ist beschädigt: Zeile %2 kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>%1 is truncated: line %2 is incomplete.</source>
        <translation>%1 ist abgeschnitten: Zeile %2 ist unvollständig.</translation>
    </message>
    <message>
        <source>%1 holds no samples.</source>
        <translation>%1 enthält keine Messwerte.</translation>
    </message>
    <message>
        <source>%1 is too large to open: at most %2 million values (samples times columns) can be shown.</source>
        <translation>%1 ist zu groß zum Öffnen: höchstens %2 Millionen Werte (Messwerte mal Spalten) können angezeigt werden.</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Point at the plot to read the values</source>
        <translation>Zeigen Sie auf das Diagramm, um die Werte abzulesen</translation>
    </message>
    <message>
        <source>tuning pass: %1 samples, %2 s</source>
        <translation>Abstimmungsdurchlauf: %1 Messwerte, %2 s</translation>
    </message>
    <message>
        <source>telemetry recording: %1 samples, %2 s from %3</source>
        <translation>Telemetrie-Aufzeichnung: %1 Messwerte, %2 s ab %3</translation>
    </message>
    <message>
        <source>Export plot</source>
        <translation>Diagramm exportieren</translation>
    </message>
    <message>
        <source>PNG image (*.png);;SVG drawing (*.svg)</source>
        <translation>PNG-Bild (*.png);;SVG-Zeichnung (*.svg)</translation>
    </message>
    <message>
        <source>Plot saved to %1</source>
        <translation>Diagramm gespeichert unter %1</translation>
    </message>
    <message>
        <source>The plot cannot be saved to %1: %2</source>
        <translation>Das Diagramm kann nicht unter %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <source>choose a name ending in .png or .svg</source>
        <translation>wählen Sie einen Namen, der auf .png oder .svg endet</translation>
    </message>
</context>
<context>
    <name>SettingsBackup</name>
    <message>
        <source>Settings backup: %1</source>
        <translation>Sicherung der Einstellungen: %1</translation>
    </message>
    <message>
        <source>No settings backup: the controller is not running its firmware</source>
        <translation>Keine Sicherung der Einstellungen: Der Regler führt seine Firmware nicht aus</translation>
    </message>
    <message>
        <source>The settings backup could not be written (%1). The update goes on without one.</source>
        <translation>Die Sicherung der Einstellungen konnte nicht geschrieben werden (%1). Die Aktualisierung wird ohne Sicherung fortgesetzt.</translation>
    </message>
    <message>
        <source>The settings backup could not be written (%1). The update was not started.</source>
        <translation>Die Sicherung der Einstellungen konnte nicht geschrieben werden (%1). Die Aktualisierung wurde nicht gestartet.</translation>
    </message>
    <message>
        <source>the controller&apos;s settings are not read yet; try again in a moment</source>
        <translation>die Einstellungen des Reglers sind noch nicht gelesen; versuchen Sie es gleich noch einmal</translation>
    </message>
    <message>
        <source>The controller of this backup is not connected</source>
        <translation>Der Regler dieser Sicherung ist nicht verbunden</translation>
    </message>
    <message>
        <source>File opening failed!</source>
        <translation>Öffnen der Datei fehlgeschlagen!</translation>
    </message>
    <message>
        <source>File not contain settings!</source>
        <translation>Die Datei enthält keine Einstellungen!</translation>
    </message>
    <message>
        <source>Settings restored from %1</source>
        <translation>Einstellungen aus %1 wiederhergestellt</translation>
    </message>
    <message>
        <source>the controller&apos;s settings could not be read</source>
        <translation>die Einstellungen des Reglers konnten nicht gelesen werden</translation>
    </message>
    <message>
        <source>The controller&apos;s settings are not read yet; try again in a moment</source>
        <translation>Die Einstellungen des Reglers sind noch nicht gelesen; bitte gleich noch einmal versuchen</translation>
    </message>
    <message>
        <source>the PWM-input settings</source>
        <translation>die PWM-Eingangseinstellungen</translation>
    </message>
    <message>
        <source>the motion settings</source>
        <translation>die Bewegungseinstellungen</translation>
    </message>
    <message>
        <source>the motor</source>
        <translation>der Motor</translation>
    </message>
    <message>
        <source>Not restored from %1: %2</source>
        <translation>Nicht wiederhergestellt aus %1: %2</translation>
    </message>
</context>
<context>
    <name>SettingsChangesDialog</name>
    <message>
        <source>Changes to the controller</source>
        <translation>Änderungen am Regler</translation>
    </message>
    <message>
        <source>Writing %1 changes these settings of the controller:</source>
        <translation>Das Schreiben von %1 ändert diese Einstellungen des Reglers:</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Feld</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>After</source>
        <translation>Danach</translation>
    </message>
    <message numerus="yes">
        <source>%n value(s) of the file out of range: the table shows the nearest allowed value, which is what would be written.</source>
        <translation>
            <numerusform>%n Wert der Datei außerhalb des Bereichs: die Tabelle zeigt den nächsten erlaubten Wert, der so geschrieben würde.</numerusform>
            <numerusform>%n Werte der Datei außerhalb des Bereichs: die Tabelle zeigt jeweils den nächsten erlaubten Wert, der so geschrieben würde.</numerusform>
        </translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The file holds the controller&apos;s settings: nothing to write.</source>
        <translation>Die Datei enthält die Einstellungen des Reglers: nichts zu schreiben.</translation>
    </message>
    <message>
        <source>Not every setting of the controller has been read yet: nothing is compared or written. Try again in a moment.</source>
        <translation>Noch sind nicht alle Einstellungen des Reglers gelesen: nichts wird verglichen oder geschrieben. Versuchen Sie es gleich noch einmal.</translation>
    </message>
</context>
<context>
    <name>SettingsDiff</name>
    <message>
        <source>on</source>
        <translation>ein</translation>
    </message>
    <message>
        <source>off</source>
        <translation>aus</translation>
    </message>
    <message>
        <source>Address from the hardware</source>
        <translation>Adresse von der Hardware</translation>
    </message>
    <message>
        <source>Motor</source>
        <translation>Motor</translation>
    </message>
</context>
<context>
    <name>TestHelper</name>
    <message>
        <source>Controller tuning was failed</source>
        <translation>Die Regleroptimierung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Controller tuning was succesful</source>
        <translation>Die Regleroptimierung war erfolgreich</translation>
    </message>
    <message>
        <source>Tuning stop: the controller keeps Kp %1, Ki %2</source>
        <translation>Optimierung angehalten: der Regler behält Kp %1, Ki %2</translation>
    </message>
    <message>
        <source>The motor is not running: run it before the tuning</source>
        <translation>Der Motor läuft nicht: vor der Optimierung bitte starten</translation>
    </message>
    <message>
        <source>The controller did not confirm the tuning&apos;s gains: tuning stopped</source>
        <translation>Der Regler hat die Verstärkungen der Optimierung nicht bestätigt: Optimierung angehalten</translation>
    </message>
    <message>
        <source>Tuning fail</source>
        <translation>Optimierung fehlgeschlagen</translation>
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
        <translation>Das Gerät läuft. Drücken Sie „Betrieb beenden“ auf der Seite „Steuerung“ oder trennen Sie den Regler ab; aktualisieren Sie danach die Firmware.</translation>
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
    <message>
        <source>The bootloader refused to read the flash back: the firmware was not verified.</source>
        <translation>Der Bootloader hat das Zurücklesen des Flash-Speichers verweigert: Die Firmware wurde nicht geprüft.</translation>
    </message>
    <message>
        <source>An encrypted image cannot be read back: the firmware was not verified.</source>
        <translation>Ein verschlüsseltes Abbild kann nicht zurückgelesen werden: Die Firmware wurde nicht geprüft.</translation>
    </message>
    <message>
        <source>The bootloader cannot read the flash back: the firmware was not verified.</source>
        <translation>Der Bootloader kann den Flash-Speicher nicht zurücklesen: Die Firmware wurde nicht geprüft.</translation>
    </message>
    <message>
        <source>Firmware verifying</source>
        <translation>Firmware wird geprüft</translation>
    </message>
    <message>
        <source>The written firmware did not read back correctly. Please repeat the update.</source>
        <translation>Die geschriebene Firmware wurde nicht korrekt zurückgelesen. Bitte wiederholen Sie die Aktualisierung.</translation>
    </message>
    <message>
        <source>Nothing was written: the firmware on the controller was started again.</source>
        <translation>Es wurde nichts geschrieben: Die Firmware auf dem Regler wurde wieder gestartet.</translation>
    </message>
    <message>
        <source>Starting the old firmware again</source>
        <translation>Die bisherige Firmware wird wieder gestartet</translation>
    </message>
    <message>
        <source>Nothing was written, but the controller did not answer with its firmware. Please switch it off and on again; if it still does not answer, repeat the update.</source>
        <translation>Es wurde nichts geschrieben, aber der Regler hat sich nicht mit seiner Firmware gemeldet. Bitte schalten Sie ihn aus und wieder ein; meldet er sich dann noch immer nicht, wiederholen Sie die Aktualisierung.</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>&lt;h2&gt;Welcome to ZRK manager&lt;/h2&gt;&lt;p&gt;Connect the controller to a serial port, directly or through the USB link adapter. The adapter is found and opened by itself; with other ports you are asked which one to use (click the port in the top bar to choose again).&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;b&gt;ESC settings&lt;/b&gt;: PWM input, motion, speed controller, logs&lt;/li&gt;&lt;li&gt;&lt;b&gt;Motor&lt;/b&gt;: identify the motor and keep the motor library&lt;/li&gt;&lt;li&gt;&lt;b&gt;Control&lt;/b&gt;: drive the motor and watch live telemetry&lt;/li&gt;&lt;li&gt;&lt;b&gt;Firmware&lt;/b&gt;: update the controller&apos;s firmware&lt;/li&gt;&lt;/ul&gt;</source>
        <translation>&lt;h2&gt;Willkommen beim ZRK manager&lt;/h2&gt;&lt;p&gt;Schließen Sie den Regler an eine serielle Schnittstelle an, direkt oder über den USB-Link-Adapter. Der Adapter wird von selbst gefunden und geöffnet; bei anderen Ports werden Sie gefragt, welcher benutzt werden soll (ein Klick auf den Port in der oberen Leiste wählt neu).&lt;/p&gt;&lt;ul&gt;&lt;li&gt;&lt;b&gt;ESC-Einstellungen&lt;/b&gt;: PWM-Eingang, Bewegung, Drehzahlregler, Protokolle&lt;/li&gt;&lt;li&gt;&lt;b&gt;Motor&lt;/b&gt;: den Motor identifizieren und die Motorbibliothek führen&lt;/li&gt;&lt;li&gt;&lt;b&gt;Steuerung&lt;/b&gt;: den Motor antreiben und die Messwerte live verfolgen&lt;/li&gt;&lt;li&gt;&lt;b&gt;Firmware&lt;/b&gt;: die Firmware des Reglers aktualisieren&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
</context>
</TS>
