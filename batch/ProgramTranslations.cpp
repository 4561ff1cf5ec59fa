#include "batch/ProgramTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InstallTranslations()
{
    QCoreApplication* application = QCoreApplication::instance();
    const QLocale locale;
    // Qt's catalogue for a language (qt_de.qm) gathers its modules' own.
    auto* qt = new QTranslator(application);
    if (qt->load(locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    auto* own = new QTranslator(application);
    if (own->load(locale, QStringLiteral("fuellfarbe"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(own);
    else
        delete own; // a language we do not ship: the English the texts are written in
}
