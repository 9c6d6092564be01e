#include "test_home.h"
#include "test_kit.h"

#include <QApplication>
#include <QTest>

#include "my_uikits/qm_theme.h"

namespace {

// Runs one test object with the command line's options and only the test functions it has, so
// that naming a function runs it in whichever object holds it.
int run(QObject *test, const QStringList &args)
{
    QStringList mine{args.first()};
    bool namedAny = false;
    bool namedMine = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a.startsWith(QLatin1Char('-'))) {
            mine << a;
            // Options with a value (-o file,format; -maxwarnings n; ...) keep it.
            if ((a == QStringLiteral("-o") || a == QStringLiteral("-maxwarnings") || a == QStringLiteral("-eventdelay")
                 || a == QStringLiteral("-keydelay") || a == QStringLiteral("-mousedelay")) && i + 1 < args.size())
                mine << args.at(++i);
            continue;
        }
        namedAny = true;
        const QString function = a.section(QLatin1Char(':'), 0, 0);
        if (test->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(qPrintable(function + QStringLiteral("()")))) >= 0) {
            mine << a;
            namedMine = true;
        }
    }
    if (namedAny && !namedMine)
        return 0;
    return QTest::qExec(test, mine);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QmTheme::apply(app);
    const QStringList args = app.arguments();
    int status = 0;
    {
        TestKit kit;
        status |= run(&kit, args);
    }
    {
        TestHome home;
        status |= run(&home, args);
    }
    return status;
}
