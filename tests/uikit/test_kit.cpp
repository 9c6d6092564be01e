/*
 * Qt Test cases for the custom widgets and the theme helpers. Drawn results are checked by
 * grabbing a white-backed host window (WhiteHost) and comparing pixels within a small tolerance
 * (near). overWhite gives the expected colour wherever a translucent fill lies over that white.
 * Timing is checked with QTRY waits, QElapsedTimer lower bounds and QSignalSpy records of each
 * widget's own signals. Widgets are created as children of the host or a local window, so they go
 * away with it at the end of each case.
 */
#include "test_kit.h"

#include "my_uikits/circular_busy_indicator.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_color_bg_label.h"
#include "my_uikits/qm_countdown_button.h"
#include "my_uikits/qm_loading_text.h"
#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_painted_meters.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/qm_vertical_smooth_progress_bar.h"
#include "my_uikits/torva_common_ui.h"
#include "my_uikits/torva_input_dialog.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// A shown top-level with a plain white background, so that drawn colours can be read back.
struct WhiteHost
{
    // Parent of the widget under test. Its white fill is what unpainted or transparent parts read
    // back as.
    QWidget window;
    WhiteHost(QSize size = QSize(200, 200))
    {
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Qt::white);
        window.setPalette(pal);
        // Without autofill the palette's Window colour is not painted, and the grabbed background
        // would not be white.
        window.setAutoFillBackground(true);
        window.resize(size);
    }
    // Grabs the whole window, maps the child's point into window coordinates and scales it by the
    // image's device pixel ratio. For example, at ratio 2 the point (18, 2) in a child at (20, 20)
    // is read at (76, 44).
    QColor pixel(QWidget *child, QPointF at)
    {
        const QImage image = window.grab().toImage();
        const QPoint p = child->mapTo(&window, at.toPoint());
        return image.pixelColor(p * image.devicePixelRatio());
    }
};

// Compares only red, green and blue, each within the tolerance. Alpha is ignored, and the default
// of 3 allows small differences per channel.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// c drawn over white.
QColor overWhite(const QColor &c)
{
    // Blends onto white channel by channel as channel * a + (1 - a). Black at alpha 0.5 gives 0.5
    // grey, and an opaque colour comes back unchanged.
    const qreal a = c.alphaF();
    return QColor::fromRgbF(c.redF() * a + (1 - a), c.greenF() * a + (1 - a), c.blueF() * a + (1 - a));
}

// Snack bars are found by object name, and only the visible ones count, so a hidden bar still in
// the tree is skipped. Each visible bar is expected to hold a label named QmSnackBarText.
QStringList visibleSnackTexts(QWidget *window)
{
    QStringList texts;
    for (QWidget *bar : window->findChildren<QWidget *>(QStringLiteral("QmSnackBar")))
        if (bar->isVisible())
            texts << bar->findChild<QLabel *>(QStringLiteral("QmSnackBarText"))->text();
    return texts;
}

} // namespace

void TestKit::snackBarDropsWhileOneShows()
{
    QWidget window;
    window.resize(800, 500);
    auto *inner = new QWidget(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The message is asked for through an inner child, but the bar is found and counted on the
    // top-level window.
    QmSnackBar::showMessage(inner, QStringLiteral("first"), 1500);
    // While the first message shows, the second message and the warning are dropped, not queued:
    // the check after the first ends finds nothing.
    QmSnackBar::showMessage(inner, QStringLiteral("second"), 600);
    QmSnackBar::showWarning(inner, QStringLiteral("a warning"), 600);
    QCOMPARE(visibleSnackTexts(&window), QStringList{QStringLiteral("first")});

    // Another window is not held back by this one's message.
    QWidget other;
    other.resize(600, 400);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // isShowing is kept per window, so the other window starts free.
    QVERIFY(!QmSnackBar::isShowing(&other));
    QmSnackBar::showMessage(&other, QStringLiteral("elsewhere"), 300);
    QCOMPARE(visibleSnackTexts(&other), QStringList{QStringLiteral("elsewhere")});
    QCOMPARE(visibleSnackTexts(&window), QStringList{QStringLiteral("first")});

    // Still dropped well into the first message's time.
    QTest::qWait(300);
    QmSnackBar::showMessage(inner, QStringLiteral("late"), 600);
    QCOMPARE(visibleSnackTexts(&window), QStringList{QStringLiteral("first")});

    // Once the first has ended, the next one shows, in amber for a warning.
    QTRY_VERIFY_WITH_TIMEOUT(!QmSnackBar::isShowing(&window), 3000);
    QVERIFY(visibleSnackTexts(&window).isEmpty());
    QmSnackBar::showWarning(inner, QStringLiteral("third"), 400);
    QCOMPARE(visibleSnackTexts(&window), QStringList{QStringLiteral("third")});
    QWidget *bar = window.findChild<QWidget *>(QStringLiteral("QmSnackBar"));
    const QImage image = bar->grab().toImage();
    QVERIFY(near(image.pixelColor(QPoint(6, image.height() / 2)), QmTheme::amber()));

    // Closing the bar by its close icon removes it; the flag still runs its full time.
    QTest::mouseClick(bar->findChild<QWidget *>(QStringLiteral("QmSnackBarClose")), Qt::LeftButton);
    QTRY_VERIFY(visibleSnackTexts(&window).isEmpty());
    // The close click hides the bar, but isShowing stays true, so messages keep being dropped
    // until the 400 ms are over.
    QVERIFY(QmSnackBar::isShowing(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!QmSnackBar::isShowing(&window), 3000);
}

namespace {
// How each row ends the dialog. clearThenOk, replaceThenOk and typeLongThenOk edit the text first;
// the others only press a button or a key.
enum class RenameAction { ok, cancel, escape, clearThenOk, replaceThenOk, typeLongThenOk };
}
Q_DECLARE_METATYPE(RenameAction)

void TestKit::renameDialog_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<RenameAction>("action");
    QTest::addColumn<bool>("hasResult");
    QTest::addColumn<QString>("result");

    QTest::newRow("OK keeps the text") << "Rack 1" << RenameAction::ok << true << "Rack 1";
    QTest::newRow("OK with a new text") << "Rack 1" << RenameAction::replaceThenOk << true << "Stage left";
    // OK on an empty field gives no result, the same as Cancel.
    QTest::newRow("OK on an empty text") << "Rack 1" << RenameAction::clearThenOk << false << "";
    QTest::newRow("Cancel") << "Rack 1" << RenameAction::cancel << false << "";
    QTest::newRow("Escape") << "Rack 1" << RenameAction::escape << false << "";
    // From an empty field, 26 letters are typed and only the first 20 are kept.
    QTest::newRow("no 21st character") << "" << RenameAction::typeLongThenOk << true << "abcdefghijklmnopqrst";
}

void TestKit::renameDialog()
{
    QFETCH(QString, initial);
    QFETCH(RenameAction, action);
    QFETCH(bool, hasResult);
    QFETCH(QString, result);

    QWidget host;
    host.resize(600, 400);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    TorvaInputDialog rename;
    // show returns a coroutine task at once while the dialog stays open for the test to drive.
    // waitFor below runs the event loop until the task ends.
    QCoro::Task<std::optional<QString>> task = rename.show(&host, initial);
    // Kept for the check after the answer, when the dialog must be hidden.
    QDialog *dialog = rename.dialog();
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename"));
    QCOMPARE(rename.editor()->placeholderText(), QStringLiteral("Please enter a new name for the item."));
    QCOMPARE(rename.editor()->text(), initial);
    // Focus reaches the editor only after the dialog shows, hence QTRY.
    QTRY_VERIFY(rename.editor()->hasFocus());

    QLineEdit *editor = rename.editor();
    switch (action) {
    case RenameAction::ok:
        QTest::mouseClick(rename.okButton(), Qt::LeftButton);
        break;
    case RenameAction::cancel:
        QTest::mouseClick(rename.cancelButton(), Qt::LeftButton);
        break;
    case RenameAction::escape:
        QTest::keyClick(editor, Qt::Key_Escape);
        break;
    case RenameAction::clearThenOk:
        // Ctrl+A selects everything, so the Backspace empties the field and, in the next case, the
        // typed text replaces it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::mouseClick(rename.okButton(), Qt::LeftButton);
        break;
    case RenameAction::replaceThenOk:
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Stage left"));
        QTest::mouseClick(rename.okButton(), Qt::LeftButton);
        break;
    case RenameAction::typeLongThenOk:
        QTest::keyClicks(editor, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
        // The editor stops taking characters at 20.
        QCOMPARE(editor->text().size(), 20);
        QTest::mouseClick(rename.okButton(), Qt::LeftButton);
        break;
    }

    // Blocks in a nested event loop until the coroutine returns its optional.
    const std::optional<QString> answer = QCoro::waitFor(task);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(answer.has_value(), hasResult);
    if (hasResult)
        QCOMPARE(*answer, result);
}

void TestKit::renameDialogOwnerGoneWhileOpen()
{
    // The screen that opened the dialog goes away while it is open: the wait ends with no text
    // and nothing is used after it is freed.
    QWidget host;
    host.resize(600, 400);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Owned by a unique_ptr so that it can be destroyed while the task still waits.
    auto rename = std::make_unique<TorvaInputDialog>();
    QCoro::Task<std::optional<QString>> task = rename->show(&host, QStringLiteral("Rack 1"));
    QTRY_VERIFY(rename->dialog()->isVisible());
    // The typed text makes the field differ from the initial one, yet no value must come back.
    QTest::keyClicks(rename->editor(), QStringLiteral(" B"));
    // The input dialog object itself is destroyed while the task is pending, and the task must end
    // with an empty optional.
    rename.reset();
    const std::optional<QString> answer = QCoro::waitFor(task);
    QVERIFY(!answer.has_value());
}

void TestKit::autoDismissDialog()
{
    QWidget window;
    window.resize(800, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A click on the panel keeps it; a click outside closes it and stops its timer.
    QPointer<QmAutoDismissDialog> dialog = QmAutoDismissDialog::showWarning(&window, QStringLiteral("Out of range"));
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->style(), QmDialogStyle::warning);
    // The warning style's background is compared with an exact ARGB value.
    QCOMPARE(dialog->backgroundColour(), QColor(0xFFFF6F00));
    QVERIFY(dialog->isTimerRunning());
    // A click on the panel counts as inside and keeps the dialog.
    QTest::mouseClick(dialog->panel(), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QSignalSpy dismissed(dialog.data(), &QmAutoDismissDialog::dismissed);
    // The point (5, 5) of the dialog itself is treated as outside the panel: one dismissed signal,
    // the timer stopped, then deletion.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(dismissed.count(), 1);
    QVERIFY(!dialog->isTimerRunning());
    QTRY_VERIFY(dialog.isNull());

    // Left alone, it closes itself after its 3 seconds.
    QElapsedTimer clock;
    clock.start();
    dialog = QmAutoDismissDialog::showWarning(&window, QStringLiteral("Out of range"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 6000);
    QVERIFY(clock.elapsed() >= 2900);

    // A new record recolours it.
    QmAutoDismissDialog error(QStringLiteral("x"), 3, QmDialogStyle::info, &window);
    QCOMPARE(error.backgroundColour(), QColor(Qt::white));
    // setRecord replaces the text and the style, and the background must follow the new style's
    // colourForStyle.
    error.setRecord(QStringLiteral("y"), 3, QmDialogStyle::error);
    QCOMPARE(error.backgroundColour(), QmAutoDismissDialog::colourForStyle(QmDialogStyle::error));
    QVERIFY(error.backgroundColour() != QColor(Qt::white));
}

void TestKit::intervalMeterStepsOneBlockPer50ms()
{
    WhiteHost host;
    // Wants level 2 on a meter of six blocks.
    auto *meter = new QmVerticalIntervalProgressBar(2, 6, 28.8, &host.window);
    QSignalSpy shown(meter, &QmVerticalIntervalProgressBar::shownLevelChanged);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    // First shown: climbs from 0.
    QTRY_VERIFY(meter->shownLevel() == 2 && !meter->isStepping());
    // The first show climbs from 0 through 1 to 2, hence two signals.
    QCOMPARE(shown.count(), 2);
    shown.clear();

    // 2 -> 6: four steps, one block at a time, each after 50 ms.
    QElapsedTimer clock;
    clock.start();
    meter->setLevel(6);
    // setLevel does not move the shown level at once; the first step waits one interval.
    QCOMPARE(meter->shownLevel(), 2);
    QTRY_VERIFY(meter->shownLevel() == 6 && !meter->isStepping());
    // Four steps of stepMs each set a lower bound on the elapsed time.
    QVERIFY(clock.elapsed() >= 4 * QmVerticalIntervalProgressBar::stepMs);
    QList<int> steps;
    for (const QList<QVariant> &s : std::as_const(shown))
        steps << s.at(0).toInt();
    QCOMPARE(steps, (QList<int>{3, 4, 5, 6}));

    // Back to 2, and while on the way up to 6 again, redrawn at 4 the moment it shows 4: it
    // restarts at 6 (the previous wanted level) and steps down to 4.
    meter->setLevel(2);
    QTRY_VERIFY(meter->shownLevel() == 2 && !meter->isStepping());
    shown.clear();
    bool redrawn = false;
    // Runs within the signal, as the meter shows each level. The flag makes the redraw at 4 happen
    // only once, so the handler's own setLevel cannot repeat it.
    auto conn = connect(meter, &QmVerticalIntervalProgressBar::shownLevelChanged, meter, [&](int level) {
        if (level == 4 && !redrawn) {
            redrawn = true;
            meter->setLevel(4);
        }
    });
    meter->setLevel(6);
    QTRY_VERIFY(redrawn && meter->shownLevel() == 4 && !meter->isStepping());
    disconnect(conn);
    steps.clear();
    for (const QList<QVariant> &s : std::as_const(shown))
        steps << s.at(0).toInt();
    // Up through 3 and 4, then 6 comes as a jump from the restart rather than as a step, then 5
    // and 4 on the way down.
    QCOMPARE(steps, (QList<int>{3, 4, 6, 5, 4}));

    // What is drawn: the four bottom blocks lit, the two above grey.
    for (int i = 0; i < meter->blocks(); ++i) {
        const QColor expected = i < 4 ? QmTheme::meterLit() : QmTheme::meterUnlit();
        // Each block's centre is read back from the grab. The block index is the failure message.
        QVERIFY2(near(host.pixel(meter, meter->blockRect(i).center()), expected), qPrintable(QString::number(i)));
    }
}

void TestKit::batteryMeterColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lit");
    QTest::addColumn<QColor>("colour");
    // With nothing lit, every block is expected in the case colour, so the invalid QColor is never
    // compared.
    QTest::newRow("level 0") << 0 << 0 << QColor();
    QTest::newRow("level 1 red") << 1 << 1 << QColor(0xFFFF370C);
    QTest::newRow("level 2 yellow") << 2 << 2 << QColor(0xFFFCE300);
    QTest::newRow("level 3 green") << 3 << 3 << QColor(0xFF26B00E);
    QTest::newRow("level 5 green") << 5 << 5 << QColor(0xFF26B00E);
    // Levels out of range, 6 and -1, light no block rather than being clamped.
    QTest::newRow("level 6 lights nothing") << 6 << 0 << QColor();
    QTest::newRow("level -1 lights nothing") << -1 << 0 << QColor();
}

void TestKit::batteryMeterColours()
{
    QFETCH(int, level);
    QFETCH(int, lit);
    QFETCH(QColor, colour);
    WhiteHost host;
    auto *meter = new QmVerticalBatteryLevelBar(level, 22, 19.36, &host.window);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    // Five blocks are checked. Level 2, for example, lights blocks 0 and 1 yellow and leaves
    // blocks 2 to 4 showing the case colour.
    for (int i = 0; i < 5; ++i) {
        // Unlit blocks are transparent: the case shows through.
        const QColor expected = i < lit ? colour : QmVerticalBatteryLevelBar::caseColour();
        QVERIFY2(near(host.pixel(meter, meter->blockRect(i).center()), expected), qPrintable(QString::number(i)));
    }
}

void TestKit::blinkingButtonIgnoresPressesWhileBlinking()
{
    int presses = 0;
    QWidget host;
    // Starts blinking. The lambda counts only the presses that reach the action.
    auto *button = new QmBlinkingButton(QStringLiteral("QIR"), true, [&presses] { ++presses; }, QSizeF(90, 44), &host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(button->isBlinkTimerRunning());
    QTRY_VERIFY_WITH_TIMEOUT(button->isInverted(), 2000); // it really blinks

    // A click while the button blinks is swallowed.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 0);

    // Turning blinking off stops the timer and leaves the normal, non-inverted look.
    button->setBlinking(false);
    QVERIFY(!button->isBlinkTimerRunning());
    QVERIFY(!button->isInverted());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 1);

    // Without an action the button is disabled: presses do nothing.
    button->setOnPressed({});
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 1);
}

void TestKit::countdownTimeline()
{
    int presses = 0;
    QWidget host;
    // Counts down from 5 and runs the action once for each accepted press.
    auto *button = new QmCountdownButton(QStringLiteral("Check"), 5, [&presses] { ++presses; }, &host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(button->label(), QStringLiteral("Check"));

    struct Tick { QString label; bool counting; };
    QList<Tick> ticks;
    int pressesAfterPressAtFiveSeconds = -1;
    // Records the label and the counting state at each tick. On the fifth tick a press is sent
    // from inside the handler.
    connect(button, &QmCountdownButton::ticked, button, [&] {
        ticks.append({button->label(), button->isCounting()});
        // At 5 s the title is back but the count-down still runs: a press is ignored.
        if (ticks.size() == 5) {
            QTest::mouseClick(button, Qt::LeftButton);
            pressesAfterPressAtFiveSeconds = presses;
        }
    });

    // The first press runs the action at once and switches the label to 5s.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 1);
    QVERIFY(button->isCounting());
    QCOMPARE(button->label(), QStringLiteral("5s"));
    // A second press during the count-down is ignored.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 1);

    // Six ticks: 4s to 1s, then two that show the title, the first still counting and the last
    // idle.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 6, 10000);
    // The press made at the fifth tick left the count at one.
    QCOMPARE(pressesAfterPressAtFiveSeconds, 1);
    const QStringList labels = {ticks[0].label, ticks[1].label, ticks[2].label, ticks[3].label, ticks[4].label, ticks[5].label};
    QCOMPARE(labels, (QStringList{"4s", "3s", "2s", "1s", "Check", "Check"}));
    QVERIFY(ticks[4].counting);
    QVERIFY(!ticks[5].counting);

    // Idle again: a press starts a new count-down.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 2);
    QCOMPARE(button->label(), QStringLiteral("5s"));
}

void TestKit::muteButton_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<int>("taps");
    // The expected colour on the top edge for each state. The disabled grey is translucent, so it
    // is blended over the white host, and disabled buttons take no taps.
    QTest::newRow("unmuted") << false << false << QmTheme::accent() << 1;
    QTest::newRow("muted is amber") << true << false << QmTheme::amber() << 1;
    QTest::newRow("disabled, unmuted") << false << true << overWhite(QmTheme::disabledGrey()) << 0;
    QTest::newRow("disabled wins over muted") << true << true << overWhite(QmTheme::disabledGrey()) << 0;
}

void TestKit::muteButton()
{
    QFETCH(bool, muted);
    QFETCH(bool, disabled);
    QFETCH(QColor, background);
    QFETCH(int, taps);
    int tapped = 0;
    WhiteHost host;
    QmMuteButton *button = TorvaCommonUI::buildMuteButton(muted, disabled, 36, [&tapped] { ++tapped; }, &host.window);
    button->move(20, 20);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    // The size argument gives a square button of that side.
    QCOMPARE(button->size(), QSize(36, 36));
    // Top edge, middle: background, clear of the picture and of the rounded corners.
    QVERIFY(near(host.pixel(button, QPointF(18, 2)), background));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(tapped, taps);
}

void TestKit::popupEntries_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("texts");
    // Marks in front of the entries: one for the selected entry, a wide space for the others.
    const QString mark = QStringLiteral("\u29BF ");
    const QString space = QString(QChar(0x3000));
    QTest::newRow("second selected") << 2 << QStringList{space + "USA", mark + "Japan", space + "China"};
    // With nothing selected (-1), no entry gets a prefix.
    QTest::newRow("none selected") << -1 << QStringList{"USA", "Japan", "China"};
    // A selected value that matches no entry still prefixes every entry with the space.
    QTest::newRow("selected value not in the list") << 7 << QStringList{space + "USA", space + "Japan", space + "China"};
}

void TestKit::popupEntries()
{
    QFETCH(int, selected);
    QFETCH(QStringList, texts);
    const QList<QmPopupMenuItem> items =
        TorvaCommonUI::createPopupMenuItems({QStringLiteral("USA"), QStringLiteral("Japan"), QStringLiteral("China")}, 1, selected);
    QCOMPARE(items.size(), 3);

    std::unique_ptr<QMenu> menu(TorvaCommonUI::buildPopupMenu(items));
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    // The menu shows the entries as they are where the fonts have the marks; else the selected
    // entry's mark is an icon and no entry has a prefix. Never an empty box.
    const bool marksRender = QmTheme::canRender(TorvaCommonUI::selectedPrefix() + TorvaCommonUI::unselectedPrefix(),
                                                items.first().font);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items[i].value, i + 1);
        QCOMPARE(items[i].text, texts[i]);
        QVERIFY(QmTheme::canRender(actions[i]->text(), actions[i]->font()));
        if (marksRender) {
            QCOMPARE(actions[i]->text(), texts[i]);
        } else {
            QCOMPARE(actions[i]->text(), QStringList({"USA", "Japan", "China"}).at(i));
            // Only the selected entry carries an icon; with 7 or -1 selected, none does.
            QCOMPARE(!actions[i]->icon().isNull(), items[i].value == selected);
        }
        // Each action's data carries its item's value, 1 to 3.
        QCOMPARE(actions[i]->data().toInt(), i + 1);
        QVERIFY(actions[i]->isEnabled());
        QVERIFY(actions[i]->font().bold());
        QCOMPARE(actions[i]->font().pixelSize(), 16);
    }
}

// The coloured label keeps its background whatever name a screen gives it.
void TestKit::colourLabelBackgroundSurvivesRenaming()
{
    WhiteHost host;
    const QColor grey(0xFFB0BEC5);
    auto *label = TorvaCommonUI::buildColorBgLabel(34, QStringLiteral("5"), grey, &host.window);
    // The object name is set after construction and before the show. The background is sampled 4
    // px in from the left edge at mid-height.
    label->setObjectName(QStringLiteral("SpectrumTotalChannels"));
    label->move(20, 20);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    QVERIFY(near(host.pixel(label, QPointF(4, label->height() / 2.0)), grey));
}

void TestKit::renderableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("renders");
    QTest::newRow("plain") << QStringLiteral("Run 470.000 MHz") << true;
    // An empty string counts as renderable.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("unassigned code point") << QStringLiteral("\u0378") << false;
    // A single character that cannot be drawn fails the whole text.
    QTest::newRow("one missing among plain") << QStringLiteral("Peak \u0378 Peak") << false;
}

// Whether a text can be drawn with the installed fonts, and the fallback when it cannot.
void TestKit::renderableText()
{
    QFETCH(QString, text);
    QFETCH(bool, renders);
    const QFont font = QmTheme::font(15, QFont::Bold);
    // The bold theme font and the mono font must agree. renderableOr returns the text itself, or
    // the dash when it cannot be drawn.
    QCOMPARE(QmTheme::canRender(text, font), renders);
    QCOMPARE(QmTheme::canRender(text, QmTheme::monoFont(15)), renders);
    QCOMPARE(QmTheme::renderableOr(text, QStringLiteral("-"), font), renders ? text : QStringLiteral("-"));
}

void TestKit::smoothMeterTransitions()
{
    WhiteHost host;
    // The later checks treat 0.8 as the earlier record's value and 0.5 as the marker's height
    // fraction on a bar 118 px high.
    auto *meter = new QmVerticalSmoothProgressBar(28.8, 118, 0.8, 0.5, &host.window);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    // Empty until the first new record, whatever the value it was built with.
    QTest::qWait(150);
    QCOMPARE(meter->shownValue(), 0.0);
    // Near the bottom of the bar, a spot inside the fill once anything is shown.
    const QPointF nearBottom(14, 110);
    QVERIFY(near(host.pixel(meter, nearBottom), QmTheme::meterUnlit()));
    // The red marker's bottom edge sits at half the height.
    QVERIFY(host.pixel(meter, QPointF(14, 118 * 0.5 - 1)).red() > 200);

    meter->setValue(0.5);
    // setValue starts an animation rather than jumping to the value.
    QVERIFY(meter->isAnimating());
    // From the previous record's value (0.8), not from the empty fill.
    QVERIFY(meter->shownValue() > 0.5);
    QTRY_VERIFY(!meter->isAnimating());
    QCOMPARE(meter->shownValue(), 0.5);
    QVERIFY(near(host.pixel(meter, nearBottom), QmTheme::meterLit()));
    // At 0.5 the bottom is lit, while y = 10 near the top stays unlit.
    QVERIFY(near(host.pixel(meter, QPointF(14, 10)), QmTheme::meterUnlit()));
}

// Whatever a meter is given, it paints inside its box: empty below its range, full above it,
// the marker line inside at either end of the scale. Painted without a widget (as a Monitor
// tile paints them), where nothing clips it.
void TestKit::metersPaintInsideThemselves_data()
{
    QTest::addColumn<qreal>("value");
    QTest::addColumn<qreal>("marker");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("level"); // of a block meter of six
    QTest::addColumn<int>("shownLevel");
    // Values below and above 0..1, exactly full scale, and NaN, which is expected to paint as
    // empty.
    QTest::newRow("below the range") << -0.4 << -0.2 << false << -3 << 0;
    // A block level of 9 on six blocks is held at 6, and -3 is held at 0.
    QTest::newRow("above the range") << 1.7 << 1.3 << true << 9 << 6;
    QTest::newRow("full scale") << 1.0 << 1.0 << true << 6 << 6;
    QTest::newRow("not a number") << qQNaN() << qQNaN() << false << 0 << 0;
}

void TestKit::metersPaintInsideThemselves()
{
    QFETCH(qreal, value);
    QFETCH(qreal, marker);
    QFETCH(bool, full);
    QFETCH(int, level);
    QFETCH(int, shownLevel);

    QmSmoothMeter meter(28.8, 118, 0, 0);
    meter.setValue(value, marker, false);
    // A larger transparent canvas around the meter's box at (30, 140): any pixel that is not
    // transparent outside that box counts as drawing outside.
    QImage image(90, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPoint at(30, 140);
    {
        QPainter p(&image);
        meter.paint(p, at, 1.0);
    }
    const QRect box(at, meter.size());
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            outside += !box.contains(x, y) && qAlpha(image.pixel(x, y)) != 0;
    QCOMPARE(outside, 0);
    // 20 px below the meter's top, a spot that is lit only when the value reaches full scale.
    const QColor top = image.pixelColor(at + QPoint(14, 20));
    QVERIFY(near(top, full ? QmTheme::meterLit() : QmTheme::meterUnlit()));

    QmBlockMeter blocks(0, 6, 28.8);
    blocks.setLevel(level, true);
    // level() must already hold the clamped value. shownLevel reaches it only after stepping,
    // hence QTRY.
    QCOMPARE(blocks.level(), shownLevel);
    QTRY_COMPARE(blocks.shownLevel(), shownLevel);
}

void TestKit::timersRunOnlyOnScreen()
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    // Wants level 6 on six blocks, so the first show starts it stepping up from 0.
    auto *meter = new QmVerticalIntervalProgressBar(6, 6, 28.8);
    auto *blinking = new QmBlinkingButton(QStringLiteral("QIR"), true, [] {});
    auto *countdown = new QmCountdownButton(QStringLiteral("Check"), 5, [] {});
    auto *loading = new QmLoadingText(QmTheme::monoFont(16));
    auto *spinner = new CircularBusyIndicator(QStringLiteral("50%"));
    // The layout belongs to host, so adding each widget reparents it to host, and all of them are
    // deleted with it.
    for (QWidget *w : std::initializer_list<QWidget *>{meter, blinking, countdown, loading, spinner})
        column->addWidget(w);

    // Nothing runs before the controls are first shown.
    QVERIFY(!meter->isStepping());
    QVERIFY(!blinking->isBlinkTimerRunning());
    QVERIFY(!loading->isAnimating());
    QCOMPARE(loading->currentText(), QString());
    QVERIFY(!spinner->isAnimating());

    // Showing starts them (checked before the event loop runs, so none has finished yet).
    host.show();
    QVERIFY(meter->isStepping());
    QVERIFY(blinking->isBlinkTimerRunning());
    QVERIFY(loading->isAnimating());
    QVERIFY(spinner->isAnimating());
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The count-down runs only once pressed, so a click starts it.
    QTest::mouseClick(countdown, Qt::LeftButton);
    QTRY_VERIFY(!loading->currentText().isEmpty());
    // The spy starts after the press, so any tick it records would have come while the window was
    // hidden.
    QSignalSpy ticks(countdown, &QmCountdownButton::ticked);

    // Hiding stops the timers at once; this is checked without running the event loop.
    host.hide();
    QVERIFY(!meter->isStepping());
    QVERIFY(!blinking->isBlinkTimerRunning());
    QVERIFY(!loading->isAnimating());
    QVERIFY(!spinner->isAnimating());
    const int shownLevel = meter->shownLevel();
    // Hidden for 1.2 s: no count-down tick arrives and the meter does not step.
    QTest::qWait(1200);
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(meter->shownLevel(), shownLevel);

    // Back on screen they carry on.
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(blinking->isBlinkTimerRunning());
    QVERIFY(loading->isAnimating());
    QVERIFY(spinner->isAnimating());
    // The meter carries on from where it stopped and reaches 6.
    QTRY_COMPARE(meter->shownLevel(), 6);
    // The count-down resumes too: a tick arrives within 2 s.
    QVERIFY(ticks.wait(2000));
}
