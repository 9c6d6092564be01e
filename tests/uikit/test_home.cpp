/*
 * Qt Test cases for the home shell. HomeWindowSize::compute is checked as a plain function against
 * a table of screens, platforms and content sizes, including the log lines it returns. HomePage's
 * tab bar is driven by mouse clicks and checked against the changed signal of the shared homeTab
 * provider. The About dialog, its licence page and its user-guide lookup are exercised through
 * their accessors and through a URL handler that records what would be opened. Pictures, toolkit
 * translations and the language mapping are probed directly. Several cases share the state from
 * testUi() and testBus(), so the tab test puts homeTab back to 0, and shellStartsTvChannelState
 * counts on earlier cases having already shown a shell.
 */
#include "test_home.h"

#include "harness/ui_state_fixture.h"

#include "my_uikits/circular_button.h"
#include "providers/tv_channel_notifier.h"
#include "views/about_dialog.h"
#include "views/about_licenses.h"
#include "views/home_languages.h"
#include "views/home_page.h"
#include "views/home_window_size.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTranslator>

// Registers the platform enum as a metatype so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(HomeWindowSize::Platform)

void TestHome::windowSizes_data()
{
    using P = HomeWindowSize::Platform;
    QTest::addColumn<P>("platform");
    QTest::addColumn<bool>("hasScreen");
    QTest::addColumn<QSizeF>("screen"); // the visible frame is 25 lower
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QSizeF>("fits");   // what the window's contents fit in
    QTest::addColumn<QSizeF>("frame");
    QTest::addColumn<QSizeF>("minimum");

    // In every row the expected minimum equals the content size, so the minimum follows the
    // contents and never the screen.
    const QSizeF small(960, 640);
    // A 1280 x 800 screen leaves a 1280 x 775 visible frame, and the expected frame is 1000 x 750.
    // On a 1512 x 982 screen the visible 1512 x 957 holds the full 1400 x 830.
    QTest::newRow("macOS 1280x800") << P::macos << true << QSizeF(1280, 800) << 2.0 << small << QSizeF(1000, 750) << small;
    QTest::newRow("macOS 1512x982") << P::macos << true << QSizeF(1512, 982) << 2.0 << small << QSizeF(1400, 830) << small;
    // The screen as Qt gives it: logical size and scale. Windows measures in device pixels, so a
    // 1920 x 1080 screen at 1.5 (1280 x 720 logical) gets the large frame, in device pixels, as
    // high as its visible frame.
    QTest::newRow("Windows 1920x1080 at 1.5") << P::windows << true << QSizeF(1280, 720) << 1.5 << small << QSizeF(1920, 1042.5) << small;
    QTest::newRow("Windows 1366x768 at 1") << P::windows << true << QSizeF(1366, 768) << 1.0 << small << QSizeF(1000, 743) << small;
    // A screen of exactly 1400 x 830 has a visible height of 805, so the expected frame keeps the
    // width of 1400 and takes that height.
    QTest::newRow("Linux exactly 1400x830") << P::linux << true << QSizeF(1400, 830) << 1.0 << small << QSizeF(1400, 805) << small;
    // Extra width does not help: 2560 x 800 still gives 1400 x 750, the same height as on the 1280
    // x 800 Mac.
    QTest::newRow("Linux wide but low") << P::linux << true << QSizeF(2560, 800) << 1.0 << small << QSizeF(1400, 750) << small;
    // 1280 x 720 leaves 695 visible, so the expected frame is 1000 x 695 rather than 1000 x 750.
    QTest::newRow("Linux 1280x720: within the screen") << P::linux << true << QSizeF(1280, 720) << 1.0 << small << QSizeF(1000, 695) << small;
    // Contents wider than the frame widen it; a screen smaller than them does not shrink it.
    QTest::newRow("Linux 1280x800, wide contents") << P::linux << true << QSizeF(1280, 800) << 1.0 << QSizeF(1150, 640)
                                                   << QSizeF(1150, 750) << QSizeF(1150, 640);
    QTest::newRow("Linux 1024x600, larger contents") << P::linux << true << QSizeF(1024, 600) << 1.0 << QSizeF(1150, 640)
                                                     << QSizeF(1150, 640) << QSizeF(1150, 640);
    // With no screen, the large 1400 x 830 frame is expected on every platform, and no screen line
    // is logged.
    QTest::newRow("no screen, macOS") << P::macos << false << QSizeF() << 1.0 << small << QSizeF(1400, 830) << small;
    QTest::newRow("no screen, Windows") << P::windows << false << QSizeF() << 1.0 << small << QSizeF(1400, 830) << small;
}

void TestHome::windowSizes()
{
    QFETCH(HomeWindowSize::Platform, platform);
    QFETCH(bool, hasScreen);
    QFETCH(QSizeF, screen);
    QFETCH(qreal, scale);
    QFETCH(QSizeF, fits);
    QFETCH(QSizeF, frame);
    QFETCH(QSizeF, minimum);

    // The rows without a screen reach compute as an empty optional. Otherwise the visible frame is
    // the screen less 25 in height, e.g. 1280 x 800 becomes 1280 x 775.
    std::optional<HomeWindowSize::Screen> s;
    if (hasScreen)
        s = HomeWindowSize::Screen{screen, screen - QSizeF(0, 25), scale};
    const HomeWindowSize::Result r = HomeWindowSize::compute(s, platform, fits);
    QCOMPARE(r.frame, frame);
    QCOMPARE(r.minimumSize, minimum);

    QStringList expected;
    // The printed sizes are the measured ones: device pixels on Windows.
    const qreal measured = platform == HomeWindowSize::Platform::windows ? scale : 1.0;
    // For the Windows row at 1.5 the logged visible frame is 1280 * 1.5 = 1920.0 by (720 - 25) *
    // 1.5 = 1042.5. The other platforms print the logical size.
    if (hasScreen)
        expected << QStringLiteral("screen visibleFrame: %1, %2, scaleFactor: %3")
                        .arg(QString::number(screen.width() * measured, 'f', 1),
                             QString::number((screen.height() - 25) * measured, 'f', 1), QString::number(scale));
    // Sizes are printed with one decimal, and the list comparison is order-sensitive: the screen
    // line, then the minimum, then the frame.
    expected << QStringLiteral("setWindowMinSize: %1, %2").arg(QString::number(minimum.width(), 'f', 1), QString::number(minimum.height(), 'f', 1));
    expected << QStringLiteral("setWindowFrame: %1, %2").arg(QString::number(frame.width(), 'f', 1), QString::number(frame.height(), 'f', 1));
    QCOMPARE(r.lines, expected);
}

void TestHome::homeTabProviderSetOnlyOnRealChange()
{
    // Resets the shared provider before the spy exists, so a value left by an earlier case is not
    // counted and building the page must emit nothing.
    testUi().homeTab.set(0);
    QSignalSpy changes(&testUi().homeTab, &QmIntProvider::changed);
    HomePage home(testBus(), testUi());
    // Shown and exposed so that clicks land on real tab rectangles and the visibility of each page
    // can be checked.
    home.resize(1000, 750);
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    QTabBar *tabs = home.tabBar();
    QCOMPARE(tabs->count(), 4);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    QCOMPARE(titles, (QStringList{"Device Arrangement", "Frequency Analysis", "Monitor", "Timeline"}));
    QCOMPARE(changes.count(), 0);

    // Index 2 is Monitor. The changed signal carries the old and the new value as its two
    // arguments, here 0 and 2.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    QCOMPARE(testUi().homeTab.value(), 2);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toInt(), 0);
    QCOMPARE(changes.at(0).at(1).toInt(), 2);
    QVERIFY(home.tabPage(2)->isVisible());
    QVERIFY(!home.tabPage(0)->isVisible());

    // The same tab again: nothing is published.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    QCOMPARE(changes.count(), 1);

    // Pages can switch tabs themselves.
    home.setHomeTabIndex(HomePage::frequencyAnalysis);
    QCOMPARE(testUi().homeTab.value(), 1);
    QCOMPARE(changes.count(), 2);
    QVERIFY(home.tabPage(1)->isVisible());

    // A page put in later is the one shown for its tab.
    auto *monitorPage = new QLabel(QStringLiteral("monitor"));
    // Tab 2 is clicked while homeTab is 1, so this is a real change, and the label put in after
    // construction must be the page that is shown.
    home.setTabPage(HomePage::monitor, monitorPage);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    QVERIFY(monitorPage->isVisible());
    // Puts the shared provider back to tab 0 for the cases that follow.
    testUi().homeTab.set(0);
}

void TestHome::aboutBoxAndLicences()
{
    HomePage home(testBus(), testUi());
    home.resize(1000, 750);
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    // Every version check in this file expects this same text, in the shell, the About box and the
    // licence page.
    QCOMPARE(home.versionText(), QStringLiteral("Version 9.8.7"));

    // Pressing the logo opens the About box with the version of the build.
    QTest::mousePress(home.logo(), Qt::LeftButton);
    // Held in a QPointer so that the last check can see the dialog destroyed, not merely hidden.
    QPointer<TorvaAboutDialog> about = home.findChild<TorvaAboutDialog *>();
    QVERIFY(about);
    QTRY_VERIFY(about->isVisible());
    QVERIFY(about->isModal());
    QCOMPARE(about->findChild<QLabel *>(QStringLiteral("AboutVersion"))->text(), QStringLiteral("Version 9.8.7"));
    QVERIFY(about->width() <= 390 && about->height() <= 210);

    // Resting on the notice line starts the credit timer; leaving cancels it.
    QCOMPARE(about->noticeLine()->text(), TorvaAboutDialog::noticeText());
    // Enter and Leave are sent straight to the notice label instead of moving the mouse, so the
    // timer state can be checked at once.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(about->noticeLine(), &enter);
    QVERIFY(about->isCreditTimerRunning());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(about->noticeLine(), &leave);
    QVERIFY(!about->isCreditTimerRunning());
    // Leaving before the timer fires must leave the credit unshown.
    QVERIFY(!about->showCredit());

    // The licence page lists the shipped components, each with its full licence text.
    QTest::mouseClick(about->licenseButton(), Qt::LeftButton);
    auto *page = about->findChild<TorvaLicensePage *>();
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("LicenseVersion"))->text(), QStringLiteral("Version 9.8.7"));
    // Checked by index: the list has exactly these four entries, each item's text starts with its
    // name, and the heading at the same index must appear in its licence.
    const QStringList names = {"Qt 6", "Qt Charts", "QCoro", "libserialport"};
    const QStringList headings = {"GNU LESSER GENERAL PUBLIC LICENSE", "GNU GENERAL PUBLIC LICENSE", "MIT License",
                                  "GNU LESSER GENERAL PUBLIC LICENSE"};
    QCOMPARE(page->componentList()->count(), names.size());
    for (int row = 0; row < names.size(); ++row) {
        // The text view is read right after the row is selected, so selecting must load that
        // component's text synchronously.
        page->componentList()->setCurrentRow(row);
        QVERIFY(page->componentList()->item(row)->text().startsWith(names[row]));
        const QString text = page->textView()->toPlainText();
        QVERIFY2(text.contains(headings[row]), qPrintable(names[row]));
        // More than 1000 characters rules out a heading-only text. The component's name is the
        // failure message.
        QVERIFY2(text.size() > 1000, qPrintable(names[row]));
    }
    // Closes the licence page before the About box's own close button is used.
    page->close();

    // The round button in the corner closes the box.
    QTest::mouseClick(about->closeButton(), Qt::LeftButton);
    // QTRY because the deletion may come later on the event loop. The QPointer becomes null once
    // the dialog object is destroyed.
    QTRY_VERIFY(about.isNull());
}

void TestHome::aboutBoxOpensTheUserGuide()
{
    // Creates the file and any missing parent folders with a small HTML body. It returns true only
    // if the open succeeds and the write writes something.
    auto touch = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("<html></html>") > 0;
    };
    // The guide of an installed program (<prefix>/bin beside <prefix>/share/doc/ombrevo/guide),
    // of a program in its build folder (<build>/guide), or none.
    QTemporaryDir prefix;
    QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    // With only bin present, guideFileFor finds nothing and returns an empty string.
    QCOMPARE(TorvaAboutDialog::guideFileFor(prefix.filePath(QStringLiteral("bin"))), QString());
    QVERIFY(touch(prefix.filePath(QStringLiteral("share/doc/ombrevo/guide/index.html"))));
    // The expected value is a canonical path, so a result that still held bin or dot segments
    // would not match.
    QCOMPARE(TorvaAboutDialog::guideFileFor(prefix.filePath(QStringLiteral("bin"))),
             QFileInfo(prefix.filePath(QStringLiteral("share/doc/ombrevo/guide/index.html"))).canonicalFilePath());
    QTemporaryDir build;
    QVERIFY(touch(build.filePath(QStringLiteral("guide/index.html"))));
    // A build folder is passed as itself, not a bin beneath it, and its guide is read directly
    // from guide/index.html.
    QCOMPARE(TorvaAboutDialog::guideFileFor(build.path()),
             QFileInfo(build.filePath(QStringLiteral("guide/index.html"))).canonicalFilePath());

    // Without a guide beside the program the button is there but disabled.
    const QString besideTest = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("guide/index.html"));
    QFile::remove(besideTest);
    {
        // Each dialog lives in its own block, so it is destroyed before the file changes or the
        // handler is removed.
        TorvaAboutDialog about(QStringLiteral("Version 9.8.7"));
        QVERIFY(!about.guideButton()->isEnabled());
    }

    // With one, a click asks the desktop to open its page.
    QVERIFY(touch(besideTest));
    // The expected URL is worked out while the file exists, since canonicalFilePath is empty for a
    // missing file.
    const QUrl page = QUrl::fromLocalFile(QFileInfo(besideTest).canonicalFilePath());
    UrlCatcher catcher;
    // File URLs are sent to UrlCatcher::open instead of the desktop, so the click is recorded and
    // nothing is launched.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    {
        TorvaAboutDialog about(QStringLiteral("Version 9.8.7"));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(about.guideButton()->isVisible());
        QVERIFY(about.guideButton()->isEnabled());
        QTest::mouseClick(about.guideButton(), Qt::LeftButton);
    }
    // The handler and the file are removed before the comparison, so a failing QCOMPARE leaves
    // neither behind.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QFile::remove(besideTest);
    // Exactly one URL, the guide's page, must have been requested.
    QCOMPARE(catcher.urls, QList<QUrl>{page});
}

void TestHome::pictureAssets_data()
{
    QTest::addColumn<QString>("path");
    // Each row is named after its file, which is read from the :/assets/images/ resource prefix.
    for (const char *name : {"dark/appbar_torva_logo.png", "torva_device.png", "microphone.png", "mute_on.png", "enc_key.png"})
        QTest::newRow(name) << QStringLiteral(":/assets/images/") + QLatin1String(name);
}

void TestHome::pictureAssets()
{
    QFETCH(QString, path);
    const QPixmap picture(path);
    QVERIFY(!picture.isNull());
    // A null pixmap means the resource is missing or could not be decoded. The size check sets a
    // lower bound on each picture.
    QVERIFY(picture.width() >= 64 && picture.height() >= 22);
}

void TestHome::toolkitTextsFollowChinese()
{
    // Cancel in the QPlatformTheme context is one of Qt's own strings, so it shows whether the
    // toolkit translations are loaded.
    const QString english = QCoreApplication::translate("QPlatformTheme", "Cancel");
    QCOMPARE(english, QStringLiteral("Cancel"));
    // An English locale installs nothing and returns false, and the text stays unchanged.
    QVERIFY(!HomeLanguages::installToolkitTranslations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates)));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), english);

    QVERIFY(HomeLanguages::installToolkitTranslations(*qApp, QLocale(QLocale::Chinese, QLocale::China)));
    const QString chinese = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // Every translator that is a child of qApp is removed and deleted before the checks, so the
    // later cases run in English again.
    for (QTranslator *t : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    QVERIFY(chinese != english);
    QVERIFY(chinese.contains(QChar(0x53D6))); // 取 of 取消
}

void TestHome::shellStartsTvChannelState()
{
    // Country labels in the console's language once the shell has been shown (the earlier tests
    // showed it already; a new shell must not undo that).
    HomePage home(testBus(), testUi());
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    // Showing the shell marks the shared TV-channel state as initialized.
    QVERIFY(testUi().tvChannel.isInitialized);
    // The labels may fill in after the show, hence QTRY. There must be one label for each country.
    QTRY_VERIFY(!testUi().tvChannel.countryLabels.isEmpty());
    QCOMPARE(testUi().tvChannel.countryLabels.size(), testUi().tvChannel.countries.size());
    // Joined with a separator so that the Japan label can be searched for anywhere in the list.
    QVERIFY(testUi().tvChannel.countryLabels.join(QLatin1Char('|')).contains(QStringLiteral("Japan")));

    // A language with no translation of its own maps to English. Chinese keeps the script of its
    // region: simplified for China, traditional for Taiwan.
    QCOMPARE(HomeLanguages::applicationLocale(QLocale(QLocale::German, QLocale::Germany)).language(), QLocale::English);
    QCOMPARE(HomeLanguages::applicationLocale(QLocale(QLocale::Chinese, QLocale::China)).script(), QLocale::SimplifiedHanScript);
    QCOMPARE(HomeLanguages::applicationLocale(QLocale(QLocale::Chinese, QLocale::Taiwan)).script(), QLocale::TraditionalHanScript);
}
