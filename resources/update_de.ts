<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CheckSigFunc</name>
    <message>
        <source>Could not open file %1 for reading</source>
        <translation>Die Datei %1 konnte nicht zum Lesen geöffnet werden</translation>
    </message>
    <message>
        <source>could not read file %1 correctly</source>
        <translation>Die Datei %1 konnte nicht richtig gelesen werden</translation>
    </message>
</context>
<context>
    <name>CheckSignatureTaskSpecification</name>
    <message>
        <source>Signature check failed for %1</source>
        <translation>Die Signaturprüfung für %1 ist fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>CliFrontEnd</name>
    <message>
        <source>Update cancelled</source>
        <translation>Aktualisierung abgebrochen</translation>
    </message>
    <message>
        <source>Cancelling update; the downloads are kept for the next run</source>
        <translation>Die Aktualisierung wird abgebrochen; die Downloads bleiben für den nächsten Lauf erhalten</translation>
    </message>
    <message>
        <source>Update failed</source>
        <translation>Aktualisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not start the client: %1</source>
        <translation>Der Client konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>Update failed: %1</source>
        <translation>Aktualisierung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Warning: %1</source>
        <translation>Warnung: %1</translation>
    </message>
    <message>
        <source>The installation is up to date (version %1)</source>
        <translation>Die Installation ist auf dem neuesten Stand (Version %1)</translation>
    </message>
    <message>
        <source>An update to version %1 is available: %2 files to download (%3), %4 to install, %5 obsolete files to delete</source>
        <translation>Eine Aktualisierung auf Version %1 ist verfügbar: %2 Dateien herunterzuladen (%3), %4 zu installieren, %5 veraltete Dateien zu löschen</translation>
    </message>
</context>
<context>
    <name>CliOptions</name>
    <message>
        <source>Start the client after a successful update.</source>
        <translation>Nach einer erfolgreichen Aktualisierung den Client starten.</translation>
    </message>
    <message>
        <source>Print no log lines and no progress; errors still go to standard error.</source>
        <translation>Keine Protokollzeilen und keinen Fortschritt ausgeben; Fehler gehen weiterhin auf die Standardfehlerausgabe.</translation>
    </message>
    <message>
        <source>Print one JSON object per line on standard output: messages, errors, progress, download figures and the result.</source>
        <translation>Ein JSON-Objekt pro Zeile auf der Standardausgabe ausgeben: Meldungen, Fehler, Fortschritt, Downloadzahlen und das Ergebnis.</translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation>Diese Hilfe anzeigen und beenden.</translation>
    </message>
    <message>
        <source>Usage: %1 [options] [--nouser] [update-type version]

Brings the installation that holds this program up to date without a window.
Without a version, the latest version of the configured channel is asked of the version server; without any argument, the argument file in the temporary directory is read.

Options (anywhere before a &quot;--&quot;):
</source>
        <translation>Aufruf: %1 [Optionen] [--nouser] [Aktualisierungstyp Version]

Bringt die Installation, die dieses Programm enthält, ohne Fenster auf den neuesten Stand.
Ohne Version wird der Versionsserver nach der neuesten Version des eingestellten Kanals gefragt; ohne Argumente wird die Argumentdatei im temporären Verzeichnis gelesen.

Optionen (überall vor einem &quot;--&quot;):
</translation>
    </message>
    <message>
        <source>
Exit codes: 0 updated or up to date, 1 configuration or usage error, 2 update engine error, 3 update cancelled or failed, 4 an update is available (--check).
</source>
        <translation>
Exit-Codes: 0 aktualisiert oder auf dem neuesten Stand, 1 Konfigurations- oder Aufruffehler, 2 Fehler der Aktualisierung, 3 Aktualisierung abgebrochen oder fehlgeschlagen, 4 eine Aktualisierung ist verfügbar (--check).
</translation>
    </message>
    <message>
        <source>Show the updater&apos;s version and exit.</source>
        <translation>Die Version der Aktualisierung anzeigen und beenden.</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unbekannte Option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--nouser must come before the update type and version</source>
        <translation>--nouser muss vor Aktualisierungstyp und Version stehen</translation>
    </message>
    <message>
        <source>the update type &apos;%1&apos; needs a version</source>
        <translation>der Aktualisierungstyp &apos;%1&apos; braucht eine Version</translation>
    </message>
    <message>
        <source>too many arguments: &apos;%1&apos;; expected [--nouser] [update-type version]</source>
        <translation>zu viele Argumente: &apos;%1&apos;; erwartet: [--nouser] [Aktualisierungstyp Version]</translation>
    </message>
    <message>
        <source>%1 (see %2 --help)</source>
        <translation>%1 (siehe %2 --help)</translation>
    </message>
    <message>
        <source>Only check: fetch and verify the product ini, build the plan and print what an update would download, install and delete; change nothing. Exit code 0 when up to date, 4 when an update is available.</source>
        <translation>Nur prüfen: die Produkt-INI holen und prüfen, den Plan erstellen und ausgeben, was eine Aktualisierung herunterladen, installieren und löschen würde; nichts ändern. Exit-Code 0 bei aktuellem Stand, 4 wenn eine Aktualisierung verfügbar ist.</translation>
    </message>
    <message>
        <source>
Every run&apos;s log, for support, is appended to %1 (kept below about 2 MB).
</source>
        <translation>
Das Protokoll jedes Laufs wird für den Support an %1 angehängt (unter etwa 2 MB gehalten).
</translation>
    </message>
</context>
<context>
    <name>DirCreateTaskSpecification</name>
    <message>
        <source>Could not create dir &apos;%1&apos; because it already exists and is not a dir</source>
        <translation>Das Verzeichnis &apos;%1&apos; konnte nicht angelegt werden, weil es bereits existiert und kein Verzeichnis ist</translation>
    </message>
    <message>
        <source>Could not create dir %1</source>
        <translation>Das Verzeichnis %1 konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>unable to create dir %1</source>
        <translation>Das Verzeichnis %1 kann nicht angelegt werden</translation>
    </message>
</context>
<context>
    <name>DownloadFileListTaskSpecification</name>
    <message>
        <source>No downloads needed</source>
        <translation>Keine Downloads nötig</translation>
    </message>
    <message>
        <source>Downloading files</source>
        <translation>Dateien werden heruntergeladen</translation>
    </message>
    <message>
        <source>could not make dir %1</source>
        <translation>Das Verzeichnis %1 konnte nicht angelegt werden</translation>
    </message>
</context>
<context>
    <name>DownloadFileTaskSpecification</name>
    <message>
        <source>md5 sum for %1 failed, invalidating mirror and retrying</source>
        <translation>Die MD5-Summe für %1 stimmt nicht; der Mirror wird verworfen und der Download wiederholt</translation>
    </message>
</context>
<context>
    <name>DownloadTaskSpecification</name>
    <message>
        <source>Downloading %1</source>
        <translation>%1 wird heruntergeladen</translation>
    </message>
    <message>
        <source>Unable to create file %1 for saving</source>
        <translation>Die Datei %1 kann zum Speichern nicht angelegt werden</translation>
    </message>
    <message>
        <source>Download failed to initialize</source>
        <translation>Der Download konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>%1 returned %2</source>
        <translation>%1 antwortete mit %2</translation>
    </message>
    <message>
        <source>Error writing to file %1. Should write %2 bytes but wrote %3 bytes</source>
        <translation>Fehler beim Schreiben der Datei %1: %3 statt %2 Bytes geschrieben</translation>
    </message>
    <message>
        <source>Downloading %1 finished</source>
        <translation>Download von %1 abgeschlossen</translation>
    </message>
    <message>
        <source>file %1 timed out on mirror %2</source>
        <translation>Zeitüberschreitung bei Datei %1 auf Mirror %2</translation>
    </message>
    <message>
        <source>Invalid name of a file to download: %1</source>
        <translation>Ungültiger Name einer herunterzuladenden Datei: %1</translation>
    </message>
    <message>
        <source>%1 announced %2 bytes, more than the %3 bytes expected</source>
        <translation>%1 kündigte %2 Bytes an, mehr als die erwarteten %3 Bytes</translation>
    </message>
    <message>
        <source>%1 sent more than the %2 bytes expected</source>
        <translation>%1 sandte mehr als die erwarteten %2 Bytes</translation>
    </message>
    <message>
        <source>Not enough disk space to save %1 on %2: %3</source>
        <translation>Nicht genug Speicherplatz, um %1 auf %2 zu speichern: %3</translation>
    </message>
    <message>
        <source>Unable to save file %1: %2</source>
        <translation>Datei %1 konnte nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>file %1 timed out on mirror %2: fewer than %3 bytes in %4 s</source>
        <translation>Zeitüberschreitung bei Datei %1 auf Mirror %2: weniger als %3 Bytes in %4 s</translation>
    </message>
    <message>
        <source>file %1 failed on mirror %2: %3</source>
        <translation>Datei %1 ist auf dem Spiegelserver %2 fehlgeschlagen: %3</translation>
    </message>
</context>
<context>
    <name>FastFileOpTaskSpecification</name>
    <message>
        <source>Could not write the installation journal &apos;%1&apos;</source>
        <translation>Das Installationsprotokoll „%1“ konnte nicht geschrieben werden</translation>
    </message>
</context>
<context>
    <name>FileCopyTaskSpecification</name>
    <message>
        <source>Could not copy &apos;%1&apos; to &apos;%2&apos;</source>
        <translation>&apos;%1&apos; konnte nicht nach &apos;%2&apos; kopiert werden</translation>
    </message>
</context>
<context>
    <name>FileDeleteListTaskSpecification</name>
    <message>
        <source>Starting file deletes</source>
        <translation>Dateien werden gelöscht</translation>
    </message>
</context>
<context>
    <name>FileDeleteTaskSpecification</name>
    <message>
        <source>Could not delete &apos;%1&apos;</source>
        <translation>&apos;%1&apos; konnte nicht gelöscht werden</translation>
    </message>
</context>
<context>
    <name>FileRenameTaskSpecification</name>
    <message>
        <source>Could not rename &apos;%1&apos; to &apos;%2&apos;</source>
        <translation>&apos;%1&apos; konnte nicht in &apos;%2&apos; umbenannt werden</translation>
    </message>
</context>
<context>
    <name>FileReplaceListTaskSpecification</name>
    <message>
        <source>Starting file updates</source>
        <translation>Dateien werden aktualisiert</translation>
    </message>
    <message>
        <source>rolling back file updates</source>
        <translation>Dateiänderungen werden zurückgenommen</translation>
    </message>
    <message>
        <source>Could not replace &apos;%1&apos;: the name of its old copy &apos;%2&apos; belongs to another file of the update</source>
        <translation>&apos;%1&apos; konnte nicht ersetzt werden: der Name seiner alten Kopie &apos;%2&apos; gehört einer anderen Datei der Aktualisierung</translation>
    </message>
    <message>
        <source>Could not write the installation journal &apos;%1&apos;</source>
        <translation>Das Installationsprotokoll „%1“ konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Could not save &apos;%1&apos; to disk: %2</source>
        <translation>&apos;%1&apos; konnte nicht auf die Festplatte geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Not enough disk space to install %1 on %2: %3</source>
        <translation>Nicht genug Speicherplatz, um %1 auf %2 zu installieren: %3</translation>
    </message>
</context>
<context>
    <name>FileReplaceTaskSpecification</name>
    <message>
        <source>add/replace %1</source>
        <translation>%1 hinzufügen/ersetzen</translation>
    </message>
</context>
<context>
    <name>FileUnzipTaskSpecification</name>
    <message>
        <source>Could not unzip &apos;%1&apos; to &apos;%2&apos;</source>
        <translation>&apos;%1&apos; konnte nicht nach &apos;%2&apos; entpackt werden</translation>
    </message>
</context>
<context>
    <name>IniDownloadTaskSpecification</name>
    <message>
        <source>Download / check product ini</source>
        <translation>Produkt-INI herunterladen und prüfen</translation>
    </message>
    <message>
        <source>Could not verify the product ini file. Aborting</source>
        <translation>Die Produkt-INI-Datei konnte nicht verifiziert werden. Abbruch</translation>
    </message>
    <message>
        <source>Could not verify the product ini file. Retrying</source>
        <translation>Die Produkt-INI-Datei konnte nicht verifiziert werden. Neuer Versuch</translation>
    </message>
    <message>
        <source>Mirror %1 sent a product ini that does not verify</source>
        <translation>Der Spiegelserver %1 hat eine Produkt-INI gesendet, die sich nicht prüfen lässt</translation>
    </message>
    <message>
        <source>The product ini of version %1 was replaced on the mirrors since this session began; fetching it again</source>
        <translation>Die Produkt-INI der Version %1 wurde seit Beginn dieser Sitzung auf den Spiegelservern ersetzt; sie wird neu geholt</translation>
    </message>
</context>
<context>
    <name>InstallRecovery</name>
    <message>
        <source>Completing an interrupted installation</source>
        <translation>Eine unterbrochene Installation wird abgeschlossen</translation>
    </message>
    <message>
        <source>Undoing an interrupted installation</source>
        <translation>Eine unterbrochene Installation wird rückgängig gemacht</translation>
    </message>
    <message>
        <source>warning: rollback create file %1 skipped: %2 is not the file moved there</source>
        <translation>Warnung: Zurücknehmen des Anlegens der Datei %1 übersprungen: %2 ist nicht die dorthin verschobene Datei</translation>
    </message>
    <message>
        <source>The journal of an interrupted installation, %1, is damaged at byte %2: nothing was undone or changed, and the journal was kept.</source>
        <translation>Das Protokoll einer unterbrochenen Installation, %1, ist bei Byte %2 beschädigt: Es wurde nichts rückgängig gemacht oder geändert, und das Protokoll wurde aufbewahrt.</translation>
    </message>
</context>
<context>
    <name>MainTaskSpecification</name>
    <message>
        <source>Starting update process</source>
        <translation>Aktualisierung wird gestartet</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Voxharbor 3 Client Update</source>
        <translation>Voxharbor 3 Client-Aktualisierung</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:14pt; font-weight:bold;&quot;&gt;Voxharbor 3 Client Update&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:14pt; font-weight:bold;&quot;&gt;Voxharbor 3 Client-Aktualisierung&lt;/span&gt;</translation>
    </message>
    <message>
        <source>0 KB/s</source>
        <translation>0 KB/s</translation>
    </message>
    <message>
        <source>0 KB</source>
        <translation>0 KB</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Start Update</source>
        <translation>Aktualisierung starten</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:8pt;&quot;&gt;&amp;copy; %1 %2. All rights reserved. &lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:8pt;&quot;&gt;&amp;copy; %1 %2. Alle Rechte vorbehalten. &lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;&lt;/span&gt;</translation>
    </message>
    <message>
        <source>Beta channel</source>
        <translation>Beta-Kanal</translation>
    </message>
    <message>
        <source>Alpha channel (%1)</source>
        <translation>Alpha-Kanal (%1)</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 KB/s</source>
        <translation>%1 KB/s</translation>
    </message>
    <message>
        <source>Start Voxharbor</source>
        <translation>Voxharbor starten</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Update cancelled</source>
        <translation>Aktualisierung abgebrochen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisierung</translation>
    </message>
    <message>
        <source>Update cancelled. Push &quot;Details&quot; to check reasons.</source>
        <translation>Aktualisierung abgebrochen. Unter „Details“ stehen die Gründe.</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Frage</translation>
    </message>
    <message>
        <source>&lt;p&gt;Update in progress.&lt;/p&gt;&lt;p&gt;Are you sure you want to abort?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die Aktualisierung läuft.&lt;/p&gt;&lt;p&gt;Wirklich abbrechen?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Copy the whole log</source>
        <translation>Das ganze Protokoll kopieren</translation>
    </message>
    <message>
        <source>Banner</source>
        <translation>Banner</translation>
    </message>
    <message>
        <source>Voxharbor home page</source>
        <translation>Voxharbor-Startseite</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Fortschritt der Aktualisierung</translation>
    </message>
</context>
<context>
    <name>MakeDownloadReplaceListFunc</name>
    <message>
        <source>Compiling download and replace list</source>
        <translation>Liste der herunterzuladenden und zu ersetzenden Dateien wird erstellt</translation>
    </message>
    <message>
        <source>no files in product ini</source>
        <translation>keine Dateien in der Produkt-ini</translation>
    </message>
    <message>
        <source>warning: product ini contains invalid line in section %1</source>
        <translation>Warnung: Die Produkt-ini enthält eine ungültige Zeile im Abschnitt %1</translation>
    </message>
    <message>
        <source>warning: product ini contains invalid section name %1: %2</source>
        <translation>Warnung: Die Produkt-ini enthält den ungültigen Abschnittsnamen %1: %2</translation>
    </message>
    <message>
        <source>warning: product ini contains invalid name %1 in section %2: %3</source>
        <translation>Warnung: Die Produkt-ini enthält den ungültigen Namen %1 im Abschnitt %2: %3</translation>
    </message>
    <message>
        <source>warning: product ini contains invalid unpacked name %1 for %2: %3</source>
        <translation>Warnung: Die Produkt-ini enthält den ungültigen entpackten Namen %1 für %2: %3</translation>
    </message>
    <message>
        <source>warning: product ini cannot be read unambiguously at entry %1</source>
        <translation>Warnung: Die Produkt-ini ist beim Eintrag %1 nicht eindeutig lesbar</translation>
    </message>
    <message>
        <source>warning: product ini entry %1 needs the product ini&apos;s own file %2 as a directory</source>
        <translation>Warnung: Der Eintrag %1 der Produkt-ini braucht die Datei %2 der Produkt-ini selbst als Verzeichnis</translation>
    </message>
    <message>
        <source>warning: product ini entry %1 would overwrite the product ini&apos;s own file %2</source>
        <translation>Warnung: Der Eintrag %1 der Produkt-ini würde die Datei %2 der Produkt-ini selbst überschreiben</translation>
    </message>
    <message>
        <source>warning: product ini entries %1 and %2 would share one session file</source>
        <translation>Warnung: Die Einträge %1 und %2 der Produkt-ini würden sich eine Sitzungsdatei teilen</translation>
    </message>
    <message>
        <source>warning: product ini entries %1 and %2 cannot both be fetched: one needs the other&apos;s file as a directory</source>
        <translation>Warnung: Die Einträge %1 und %2 der Produkt-ini können nicht beide geladen werden: einer braucht die Datei des anderen als Verzeichnis</translation>
    </message>
    <message>
        <source>invalid line %1 in product ini: a value starting with &quot;@&quot;</source>
        <translation>ungültige Zeile %1 in der Produkt-INI: ein Wert, der mit „@“ beginnt</translation>
    </message>
    <message>
        <source>warning: product ini entry %1 would delete %2, which the updater keeps for itself</source>
        <translation>Warnung: Der Eintrag %1 der Produkt-ini würde %2 löschen, das der Updater für sich selbst verwendet</translation>
    </message>
    <message>
        <source>warning: product ini entry %1 would install %2, which the updater keeps for itself</source>
        <translation>Warnung: Der Eintrag %1 der Produkt-ini würde %2 installieren, das der Updater für sich selbst verwendet</translation>
    </message>
    <message>
        <source>warning: product ini entries %1 and %2 would install to one file %3 (names that differ only in letter case or Unicode normalisation are one file on the client&apos;s disk)</source>
        <translation>Warnung: die Einträge %1 und %2 der Produkt-INI würden in eine Datei %3 installiert (Namen, die sich nur in Groß- und Kleinschreibung oder Unicode-Normalisierung unterscheiden, sind auf dem Datenträger des Clients eine Datei)</translation>
    </message>
    <message>
        <source>warning: product ini entries %1 and %2 cannot both be installed: %3 would have to be a file and a directory</source>
        <translation>Warnung: die Einträge %1 und %2 der Produkt-INI können nicht beide installiert werden: %3 müsste Datei und Verzeichnis sein</translation>
    </message>
    <message>
        <source>warning: product ini entry %1 would delete %2, which entry %3 installs</source>
        <translation>Warnung: der Eintrag %1 der Produkt-INI würde %2 löschen, das der Eintrag %3 installiert</translation>
    </message>
</context>
<context>
    <name>Mirrors</name>
    <message>
        <source>alpha parameter in channel section in update ini file not found</source>
        <translation>Der Eintrag alpha im Abschnitt Channel der Datei update.ini fehlt</translation>
    </message>
    <message>
        <source>There are no (more) known working mirrors available</source>
        <translation>Es sind keine (weiteren) funktionierenden Mirrors bekannt</translation>
    </message>
    <message>
        <source>Mirror %1 failed too many times, removing</source>
        <translation>Mirror %1 ist zu oft fehlgeschlagen und wird entfernt</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>--nouser option is missing</source>
        <translation>Die Option --nouser fehlt</translation>
    </message>
    <message>
        <source>Update server returned invalid version nr (%1)</source>
        <translation>Der Aktualisierungsserver lieferte eine ungültige Versionsnummer (%1)</translation>
    </message>
    <message>
        <source>No client type specified</source>
        <translation>Kein Client-Typ angegeben</translation>
    </message>
    <message>
        <source>Invalid client type (%1)</source>
        <translation>Ungültiger Client-Typ (%1)</translation>
    </message>
    <message>
        <source>No client version specified</source>
        <translation>Keine Client-Version angegeben</translation>
    </message>
    <message>
        <source>Invalid version nr (%1)</source>
        <translation>Ungültige Versionsnummer (%1)</translation>
    </message>
    <message>
        <source>Unable to get temp directory.</source>
        <translation>Das temporäre Verzeichnis ist nicht bekannt.</translation>
    </message>
    <message>
        <source>Unable to create temp directory.</source>
        <translation>Das temporäre Verzeichnis kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Failed to query latest client
version from update server.</source>
        <translation>Die neueste Client-Version konnte
nicht vom Aktualisierungsserver abgefragt werden.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>warning: rollback rename %1 to %2 failed</source>
        <translation>Warnung: Zurücknehmen der Umbenennung von %1 in %2 fehlgeschlagen</translation>
    </message>
    <message>
        <source>warning: rollback create file %1 failed</source>
        <translation>Warnung: Zurücknehmen des Anlegens der Datei %1 fehlgeschlagen</translation>
    </message>
    <message>
        <source>warning: rollback create dir %1 failed</source>
        <translation>Warnung: Zurücknehmen des Anlegens des Verzeichnisses %1 fehlgeschlagen</translation>
    </message>
    <message>
        <source>warning: rollback stopped, cannot write %1; the next start undoes the rest</source>
        <translation>Warnung: Rücknahme angehalten, %1 kann nicht geschrieben werden; der nächste Start nimmt den Rest zurück</translation>
    </message>
    <message>
        <source>The update server sent no version for the %1 channel</source>
        <translation>Der Aktualisierungsserver hat keine Version für den Kanal %1 gesendet</translation>
    </message>
</context>
<context>
    <name>RelativePathCheck</name>
    <message>
        <source>acceptable</source>
        <translation>zulässig</translation>
    </message>
    <message>
        <source>the name is empty</source>
        <translation>der Name ist leer</translation>
    </message>
    <message>
        <source>the name starts with &quot;/&quot;</source>
        <translation>der Name beginnt mit &quot;/&quot;</translation>
    </message>
    <message>
        <source>the name has an empty component</source>
        <translation>der Name hat einen leeren Bestandteil</translation>
    </message>
    <message>
        <source>the name has a &quot;.&quot; or &quot;..&quot; component</source>
        <translation>der Name hat einen Bestandteil &quot;.&quot; oder &quot;..&quot;</translation>
    </message>
    <message>
        <source>the name holds a backslash</source>
        <translation>der Name enthält einen umgekehrten Schrägstrich</translation>
    </message>
    <message>
        <source>the name holds a control character</source>
        <translation>der Name enthält ein Steuerzeichen</translation>
    </message>
    <message>
        <source>the name is not valid text</source>
        <translation>der Name ist kein gültiger Text</translation>
    </message>
    <message>
        <source>a section name cannot hold &quot;/&quot;</source>
        <translation>ein Abschnittsname darf kein &quot;/&quot; enthalten</translation>
    </message>
</context>
<context>
    <name>SlowFileOpSpecification</name>
    <message>
        <source>Not enough disk space to install %1 on %2: %3</source>
        <translation>Nicht genug Speicherplatz, um %1 auf %2 zu installieren: %3</translation>
    </message>
    <message>
        <source>Could not write the installation journal &apos;%1&apos;</source>
        <translation>Das Installationsprotokoll „%1“ konnte nicht geschrieben werden</translation>
    </message>
</context>
<context>
    <name>UpdateEngine</name>
    <message>
        <source>&apos;%1&apos; is an invalid proxy specification</source>
        <translation>&apos;%1&apos; ist keine gültige Proxy-Angabe</translation>
    </message>
    <message>
        <source>%1 is missing, cannot proceed.</source>
        <translation>%1 fehlt, es kann nicht weitergehen.</translation>
    </message>
    <message>
        <source>Previous update session for v. %1 found</source>
        <translation>Frühere Aktualisierung für Version %1 gefunden</translation>
    </message>
    <message>
        <source>Cleanup previous session (v. %1, %2) files...</source>
        <translation>Dateien der früheren Aktualisierung (Version %1, %2) werden entfernt...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Failed to remove directory</source>
        <translation>Das Verzeichnis konnte nicht entfernt werden</translation>
    </message>
    <message>
        <source>Update successfully finished</source>
        <translation>Aktualisierung erfolgreich abgeschlossen</translation>
    </message>
    <message>
        <source>User aborted update</source>
        <translation>Aktualisierung vom Benutzer abgebrochen</translation>
    </message>
    <message>
        <source>Remove temporary files...</source>
        <translation>Temporäre Dateien werden entfernt...</translation>
    </message>
    <message>
        <source>Temporary files removed.</source>
        <translation>Temporäre Dateien entfernt.</translation>
    </message>
    <message>
        <source>Could not write the installation journal &apos;%1&apos;; the interrupted installation is undone at the next start</source>
        <translation>Das Installationsprotokoll „%1“ konnte nicht geschrieben werden; die unterbrochene Installation wird beim nächsten Start rückgängig gemacht</translation>
    </message>
    <message>
        <source>The installation journal &apos;%1&apos; is damaged, so it is not known what the interrupted installation changed. Nothing was undone or installed, and the journal was kept; reinstall Voxharbor, or send the journal to support.</source>
        <translation>Das Installationsprotokoll „%1“ ist beschädigt, daher ist nicht bekannt, was die unterbrochene Installation geändert hat. Es wurde nichts rückgängig gemacht oder installiert, und das Protokoll wurde aufbewahrt; installieren Sie Voxharbor neu oder senden Sie das Protokoll an den Support.</translation>
    </message>
    <message>
        <source>Another update of this installation (%1) is running. This one ends without changing anything.</source>
        <translation>Eine andere Aktualisierung dieser Installation (%1) läuft bereits. Diese hier endet, ohne etwas zu ändern.</translation>
    </message>
    <message>
        <source>Cannot lock the installation (%1) for the update: %2</source>
        <translation>Die Installation (%1) kann für die Aktualisierung nicht gesperrt werden: %2</translation>
    </message>
    <message>
        <source>The update stopped in its %1 stage without saying why</source>
        <translation>Die Aktualisierung hat im Abschnitt %1 ohne Angabe eines Grundes angehalten</translation>
    </message>
    <message>
        <source>The new version is installed, but the removal of obsolete files was stopped (%1 were planned); the next update run finishes it</source>
        <translation>Die neue Version ist installiert, aber das Entfernen veralteter Dateien wurde angehalten (%1 waren geplant); der nächste Aktualisierungslauf schließt es ab</translation>
    </message>
    <message>
        <source>The installation is already up to date</source>
        <translation>Die Installation ist bereits auf dem neuesten Stand</translation>
    </message>
    <message>
        <source>An interrupted installation is pending; the next update run finishes it first, so the check may be off</source>
        <translation>Eine unterbrochene Installation steht aus; der nächste Aktualisierungslauf schließt sie zuerst ab, daher kann die Prüfung abweichen</translation>
    </message>
</context>
<context>
    <name>ProcessTools</name>
    <message>
        <source>no client bundle found</source>
        <translation>kein Client-Paket gefunden</translation>
    </message>
    <message>
        <source>no client program in %1</source>
        <translation>kein Client-Programm in %1</translation>
    </message>
</context>
<context>
    <name>RunSummary</name>
    <message>
        <source>Downloaded %1 files (%2), installed %3, removed %4 obsolete files in %5 s</source>
        <translation>%1 Dateien heruntergeladen (%2), %3 installiert, %4 veraltete Dateien entfernt in %5 s</translation>
    </message>
    <message>
        <source>; mirrors used: %1</source>
        <translation>; benutzte Spiegelserver: %1</translation>
    </message>
    <message>
        <source>; mirrors removed: %1</source>
        <translation>; entfernte Spiegelserver: %1</translation>
    </message>
</context>
<context>
    <name>DiskSpace</name>
    <message>
        <source>Not enough disk space for the update: its downloads and its installation need %1 on %2, where %3 are free. Nothing was changed.</source>
        <translation>Nicht genug Speicherplatz für die Aktualisierung: ihre Downloads und ihre Installation brauchen %1 auf %2, wo %3 frei sind. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Not enough disk space for the downloads: they need %1 on %2, where %3 are free. Nothing was changed.</source>
        <translation>Nicht genug Speicherplatz für die Downloads: sie brauchen %1 auf %2, wo %3 frei sind. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Not enough disk space for the installation: it needs %1 on %2 (the files it replaces are kept until it is complete), where %3 are free. Nothing was changed.</source>
        <translation>Nicht genug Speicherplatz für die Installation: sie braucht %1 auf %2 (die ersetzten Dateien bleiben bis zu ihrem Abschluss erhalten), wo %3 frei sind. Es wurde nichts geändert.</translation>
    </message>
</context>
<context>
    <name>PendingFilesTaskSpecification</name>
    <message>
        <source>Large files of the listed size found changed: %1 (%2 to fetch)</source>
        <translation>Große Dateien der angegebenen Größe als geändert erkannt: %1 (%2 herunterzuladen)</translation>
    </message>
</context>
</TS>
