/*
 * Picks the application locale from the system locale, and for Chinese systems installs Qt's own
 * simplified-Chinese base translations into the application. Every non-Chinese language maps to US
 * English. Chinese maps to simplified (China) for simplified script and to traditional (Taiwan)
 * for any other script.
 */
#include "home_languages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool HomeLanguages::installToolkitTranslations(QCoreApplication &app, const QLocale &locale)
{
    if (locale.language() != QLocale::Chinese)
        return false;
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // When loading fails, the translator is deleted rather than left parented to app, and
        // nothing is installed.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QLocale HomeLanguages::applicationLocale(const QLocale &system)
{
    if (system.language() != QLocale::Chinese)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    if (system.script() == QLocale::SimplifiedHanScript)
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
}
