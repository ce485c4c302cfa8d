/*
 * Loads message catalogues into translators that the caller owns and installs, and returns whether
 * one was found.
 */
#include "app/Translations.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace Translations {

bool loadUpdaterCatalogue(QTranslator& translator, const QString& localeName)
{
    return translator.load(QStringLiteral(":/i18n/update_") + localeName);
}

bool loadToolkitCatalogue(QTranslator& translator, const QString& localeName)
{
    // For "de_DE" this is "qt_de_DE", which the translator can shorten to "qt_de".
    const QString name = QStringLiteral("qt_") + localeName;
    return translator.load(QStringLiteral("translations/") + name) ||
           translator.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

} // namespace Translations
