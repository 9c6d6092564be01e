#pragma once

#include <QLocale>

class QCoreApplication;

// The languages of the console: English, and Chinese ("zh", also in simplified script). The
// screens' own texts are English; the toolkit's texts (standard buttons, dialogs) follow the
// system language.
class HomeLanguages
{
public:
    // For a Chinese locale, installs Qt's own simplified-Chinese texts (qtbase_zh_CN from the Qt
    // translations folder) into app. Answers whether a translation was installed.
    static bool installToolkitTranslations(QCoreApplication &app, const QLocale &locale = QLocale::system());

    // The console's language for a system locale: Chinese in simplified script, other Chinese
    // (traditional script), or English for every other language.
    static QLocale applicationLocale(const QLocale &system = QLocale::system());
};
