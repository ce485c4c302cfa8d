#pragma once

#include <QString>

class QTranslator;

// Finding the message catalogues for a locale name such as "de_DE". The
// translator's own lookup does the rest: the name with ".qm", the name as
// it is, then cut at its last "_" or "." and tried again, so "de_DE" finds
// a catalogue named "..._de.qm". A catalogue that is not found leaves the
// texts in English.
namespace Translations {

// The updater's catalogue, compiled into the program (":/i18n/update_de.qm").
bool loadUpdaterCatalogue(QTranslator& translator, const QString& localeName);

// The toolkit's catalogue (button texts of message boxes and the like):
// "translations/qt_" + locale below the working directory, else the
// toolkit's installed translations.
bool loadToolkitCatalogue(QTranslator& translator, const QString& localeName);

} // namespace Translations
