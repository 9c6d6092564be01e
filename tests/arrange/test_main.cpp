/*
 * Runs the scanner tests, then the page tests, in one themed application.
 */
#include "test_page.h"
#include "test_scanner.h"

#include "harness/pty_harness.h"
#include "my_uikits/qm_theme.h"

#include <QApplication>
#include <QTest>

int main(int argc, char **argv)
{
    PtyHarness::enter(argv, {TestScanner::kLocalPort}, OMBREVO_PTY_RUNNER, OMBREVO_PTY_SHIM);
    QApplication app(argc, argv);
    QmTheme::apply(app);
    // Each qExec result is ORed in, so a failure in either run makes the exit status nonzero.
    int status = 0;
    {
        TestScanner scanner;
        status |= QTest::qExec(&scanner, argc, argv);
    }
    {
        TestPage page;
        status |= QTest::qExec(&page, argc, argv);
    }
    return status;
}
