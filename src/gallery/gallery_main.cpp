// Renders the UI kit, the dialogs and the home shell to PNG files.

#include "gallery_arrange.h"

#include "my_uikits/circular_busy_indicator.h"
#include "my_uikits/circular_button.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_color_bg_label.h"
#include "my_uikits/qm_countdown_button.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_group_widget.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_loading_text.h"
#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/qm_vertical_smooth_progress_bar.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "my_uikits/torva_input_dialog.h"
#include "gallery_freqan.h"
#include "gallery_monitor.h"
#include "gallery_timeline.h"
#include "views/about_dialog.h"
#include "views/about_licenses.h"
#include "providers/bus_session.h"
#include "views/home_page.h"
#include "views/home_ui_state.h"
#include "views/remote_access_dialog.h"
#include "remote/remote_access.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Output folder used by save(). main() sets it, and creates the folder, before any sheet is
// rendered.
QString gOut;

// Spins a local event loop for ms milliseconds, so layouts, timers and animations advance before a
// widget is grabbed.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The path is relative to gOut. A failed save is reported on stderr and the render goes on; a
// successful one prints the path on stdout.
void save(QWidget *w, const QString &name)
{
    const QString path = QDir(gOut).filePath(name);
    QPixmap pm = w->grab();
    if (!pm.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Caption in the theme's 12 pt demi-bold font, coloured through a style sheet built from the
// theme's colour name.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(QmTheme::font(12, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    return label;
}

// A sheet: a titled column of rows, each row a caption and its controls.
class Sheet : public QWidget
{
public:
    // The heading is the column's first item. Margins are 28 on the left, right and bottom and 24
    // on top, with 14 px between items.
    explicit Sheet(const QString &title)
    {
        setAutoFillBackground(true);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(28, 24, 28, 28);
        _column->setSpacing(14);
        auto *heading = new QLabel(title, this);
        heading->setFont(QmTheme::font(22, QFont::DemiBold));
        _column->addWidget(heading);
    }

    // Each call adds a 4 px gap, the caption and then an empty horizontal layout, which the caller
    // fills. Controls sit 18 px apart.
    QHBoxLayout *row(const QString &text)
    {
        _column->addSpacing(4);
        _column->addWidget(caption(text, this));
        auto *row = new QHBoxLayout;
        row->setSpacing(18);
        _column->addLayout(row);
        return row;
    }

    // Call this once, after the last row. The final stretch keeps the rows at the top, and each
    // row gets a trailing stretch so its controls stay left at their natural sizes. Only items
    // that are horizontal layouts get one; the heading and captions are widgets, so layout() gives
    // null for them. A second call would add the stretches again.
    void finish()
    {
        _column->addStretch(1);
        for (int i = 0; i < _column->count(); ++i)
            if (auto *l = qobject_cast<QHBoxLayout *>(_column->itemAt(i)->layout()))
                l->addStretch(1);
    }

private:
    QVBoxLayout *_column;
};

// Renders kit_buttons.png. In each row, the control built with an empty {} callback is the one the
// row's caption lists as disabled.
void buttonsSheet()
{
    Sheet sheet(QStringLiteral("Buttons"));
    auto noop = [] {};
    QHBoxLayout *r = sheet.row(QStringLiteral("Filled — enabled, with icon, fixed size, disabled"));
    r->addWidget(TorvaButtonFactory::buildFilledButton(QStringLiteral("Scan"), {}, {}, noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildFilledButton(QStringLiteral("Save"), {}, QmIcons::checkBox(true, QmTheme::onAccent()), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildFilledButton(QStringLiteral("Start"), QSizeF(140, 44), {}, noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildFilledButton(QStringLiteral("Stop"), {}, {}, {}, &sheet));

    r = sheet.row(QStringLiteral("Outlined — enabled, check-box icons, disabled"));
    r->addWidget(TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Sort by address"), {}, noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Select all"), QmIcons::checkBox(false, QmTheme::accent()), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Select all"), QmIcons::checkBox(true, QmTheme::accent()), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Load"), {}, {}, &sheet));

    r = sheet.row(QStringLiteral("Icon buttons (23.9 and 34) — enabled and disabled; close button, normal and hovered"));
    r->addWidget(TorvaButtonFactory::buildIconFAB(23.9316, QmIcons::arrowUp(), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildIconFAB(23.9316, QmIcons::arrowDown(), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildIconFAB(34, QmIcons::arrowUp(), noop, &sheet));
    r->addWidget(TorvaButtonFactory::buildIconFAB(34, QmIcons::arrowDown(), {}, &sheet));
    r->addSpacing(20);
    r->addWidget(new CircularButton(noop, &sheet));
    auto *hovered = new CircularButton(noop, &sheet);
    // Setting WA_UnderMouse makes the button draw its hovered look without a real pointer over it.
    hovered->setAttribute(Qt::WA_UnderMouse);
    r->addWidget(hovered);

    r = sheet.row(QStringLiteral("Mute buttons (36 and 28.8) — unmuted, muted, disabled"));
    // Two sizes, each in three states: unmuted, muted and disabled, followed by a 20 px gap.
    for (qreal size : {36.0, 28.8}) {
        r->addWidget(TorvaCommonUI::buildMuteButton(false, false, size, noop, &sheet));
        r->addWidget(TorvaCommonUI::buildMuteButton(true, false, size, noop, &sheet));
        r->addWidget(TorvaCommonUI::buildMuteButton(true, true, size, noop, &sheet));
        r->addSpacing(20);
    }

    r = sheet.row(QStringLiteral("QIR blinking button — normal, blinking (inverted phase), disabled"));
    r->addWidget(new QmBlinkingButton(QStringLiteral("QIR"), false, noop, QSizeF(90, 44), &sheet));
    auto *blinking = new QmBlinkingButton(QStringLiteral("QIR"), true, noop, QSizeF(90, 44), &sheet);
    r->addWidget(blinking);
    r->addWidget(new QmBlinkingButton(QStringLiteral("QIR"), false, {}, QSizeF(90, 44), &sheet));

    r = sheet.row(QStringLiteral("Count-down button — idle, counting, disabled"));
    r->addWidget(new QmCountdownButton(QStringLiteral("Check"), 5, noop, &sheet));
    auto *counting = new QmCountdownButton(QStringLiteral("Check"), 5, noop, &sheet);
    r->addWidget(counting);
    r->addWidget(new QmCountdownButton(QStringLiteral("Check"), 5, {}, &sheet));

    r = sheet.row(QStringLiteral("Address labels (online, offline) and coloured labels (text, loading)"));
    r->addWidget(TorvaCommonUI::buildAddressLabel(QStringLiteral("07"), 114.4, 70.928, Qt::black, &sheet));
    r->addWidget(TorvaCommonUI::buildAddressLabel(QStringLiteral("12"), 114.4, 70.928, QColor(0xFF93000A), &sheet));
    r->addWidget(TorvaCommonUI::buildAddressLabel(QStringLiteral("03"), 40, 28, Qt::black, &sheet));
    r->addWidget(TorvaCommonUI::buildColorBgLabel(90, QStringLiteral("QIR-8"), QColor(0xFF80DEEA), &sheet), 0, Qt::AlignVCenter);
    r->addWidget(TorvaCommonUI::buildColorBgLabel(90, QStringLiteral("QIR-7"), QColor(0xFFFFCC80), &sheet), 0, Qt::AlignVCenter);
    r->addWidget(TorvaCommonUI::buildColorBgLabel(60, std::nullopt, QColor(0xFFB0BEC5), &sheet), 0, Qt::AlignVCenter);
    sheet.finish();

    sheet.resize(900, 760);
    sheet.show();
    // The countdown is started before the waits, so the grab below shows it counting.
    counting->click();
    settle(2150); // two ticks: "3s"; the blinking button flips a few times
    // Land on the inverted phase of the blink for the picture.
    QElapsedTimer guard;
    guard.start();
    // Polls in 50 ms steps, up to 2 s, until the blinking button reports its inverted phase, then
    // waits 550 ms more before the grab.
    while (!blinking->isInverted() && guard.elapsed() < 2000)
        settle(50);
    settle(550);
    save(&sheet, QStringLiteral("kit_buttons.png"));
}

// Renders kit_meters.png.
void metersSheet()
{
    Sheet sheet(QStringLiteral("Meters and progress"));
    QHBoxLayout *r = sheet.row(QStringLiteral("Interval meters, 6 blocks (width 28.8): levels 0 to 6; 5 blocks (width 30): levels 2 and 5"));
    // Levels 0 through 6 of 6 give seven bars, from empty to full.
    for (int level = 0; level <= 6; ++level)
        r->addWidget(new QmVerticalIntervalProgressBar(level, 6, 28.8, &sheet), 0, Qt::AlignBottom);
    r->addSpacing(20);
    r->addWidget(new QmVerticalIntervalProgressBar(2, 5, 30, &sheet), 0, Qt::AlignBottom);
    r->addWidget(new QmVerticalIntervalProgressBar(5, 5, 30, &sheet), 0, Qt::AlignBottom);

    r = sheet.row(QStringLiteral("Smooth meters (28.8 x 118): values 0.2, 0.5, 0.9 with squelch markers; a pair for antennas A and B"));
    QList<QmVerticalSmoothProgressBar *> smooth;
    // Each pair holds the value applied after the sheet is shown and the squelch marker given at
    // construction. 28.8 × 4.1 = 118.08, the "118" of the caption.
    const QList<QPair<qreal, qreal>> values = {{0.2, 0.45}, {0.5, 0.3}, {0.9, 0.6}, {0.7, 0.4}, {0.35, 0.4}};
    for (int i = 0; i < values.size(); ++i) {
        auto *bar = new QmVerticalSmoothProgressBar(28.8, 28.8 * 4.1, 0, values[i].second, &sheet);
        // The 20 px gap goes before the fourth bar and the -12 spacer after it. Together they set
        // off the last two bars, the A and B pair of the caption.
        if (i == 3)
            r->addSpacing(20);
        r->addWidget(bar, 0, Qt::AlignBottom);
        if (i == 3)
            r->addSpacing(-12);
        smooth << bar;
    }

    r = sheet.row(QStringLiteral("Battery meters (width 20.16, block 19.15): levels 0 to 6"));
    for (int level = 0; level <= 6; ++level)
        r->addWidget(new QmVerticalBatteryLevelBar(level, 28.8 * 0.7, 28.8 * 0.7 * 0.95, &sheet), 0, Qt::AlignBottom);
    r->addSpacing(20);
    r->addWidget(new QmVerticalBatteryLevelBar(4, 22, 19.36, &sheet), 0, Qt::AlignBottom);

    r = sheet.row(QStringLiteral("Busy indicator with its label; rolling placeholders"));
    r->addWidget(new CircularBusyIndicator(QStringLiteral("42%"), &sheet));
    r->addWidget(new CircularBusyIndicator(QStringLiteral("7%"), &sheet));
    r->addSpacing(20);
    r->addWidget(new QmLoadingText(QmTheme::monoFont(16), Qt::white, &sheet));
    r->addWidget(new QmLoadingText(QmTheme::monoFont(24, QFont::Bold), QmTheme::primary(), &sheet));
    sheet.finish();

    sheet.resize(900, 700);
    sheet.show();
    // Each bar is built with 0 and gets its value only after show(). The grab waits 700 ms after
    // that.
    for (int i = 0; i < smooth.size(); ++i)
        smooth[i]->setValue(values[i].first);
    settle(700);
    save(&sheet, QStringLiteral("kit_meters.png"));
}

// Renders kit_groups.png.
void groupSheet()
{
    Sheet sheet(QStringLiteral("Framed groups"));
    QHBoxLayout *r = sheet.row(QStringLiteral("Padding 0, 12 and 13, as the control dialog uses them"));
    const QColor grey(0xFF9AA3A8);
    // Builds a group around an address label with up and down arrow buttons beside it, framed in
    // grey with corner radius 6 and the given padding.
    auto stepper = [&](const QString &title, const QString &value, qreal padding) {
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *label = new QmAddressLabel(value, 64.68, 71.148, Qt::transparent);
        row->addWidget(label);
        auto *arrows = new QVBoxLayout;
        arrows->setSpacing(6);
        arrows->addWidget(TorvaButtonFactory::buildIconFAB(23.9316, QmIcons::arrowUp(), [] {}));
        arrows->addWidget(TorvaButtonFactory::buildIconFAB(23.9316, QmIcons::arrowDown(), [] {}));
        row->addLayout(arrows);
        return new QmGroupWidget(title, content, grey, QmTheme::background(), 6, padding, &sheet);
    };
    r->addWidget(stepper(QStringLiteral("Group"), QStringLiteral("03"), 12));
    r->addWidget(stepper(QStringLiteral("Channel"), QStringLiteral("--"), 12));
    auto *nameEdit = new QLineEdit(QStringLiteral("VOX 1"));
    nameEdit->setFont(QmTheme::font(42));
    nameEdit->setAlignment(Qt::AlignCenter);
    nameEdit->setFixedWidth(220);
    // The name field is framed with padding 13.
    r->addWidget(new QmGroupWidget(QStringLiteral("Name"), nameEdit, grey, QmTheme::background(), 6, 13, &sheet));

    r = sheet.row(QStringLiteral("A group in the accent colour holding controls"));
    auto *inner = new QWidget;
    auto *innerRow = new QHBoxLayout(inner);
    innerRow->setContentsMargins(0, 4, 0, 0);
    innerRow->addWidget(TorvaButtonFactory::buildFilledButton(QStringLiteral("Analyse"), {}, {}, [] {}));
    innerRow->addWidget(new QLabel(QStringLiteral("Total Channels")));
    innerRow->addWidget(TorvaCommonUI::buildColorBgLabel(34, std::nullopt, QColor(0xFFB0BEC5)));
    r->addWidget(new QmGroupWidget(QStringLiteral("Free Channel Analysis"), inner, QmTheme::primary(), QmTheme::background(), 6, 0, &sheet));
    sheet.finish();

    sheet.resize(900, 380);
    sheet.show();
    settle(300);
    save(&sheet, QStringLiteral("kit_groups.png"));
}

// Renders kit_popup_menu.png. The host is never shown; it only serves as the menu's parent.
void popupMenu()
{
    QWidget host;
    host.resize(10, 10);
    QMenu *menu = TorvaCommonUI::buildPopupMenu(
        TorvaCommonUI::createPopupMenuItems({QStringLiteral("China"), QStringLiteral("Japan"), QStringLiteral("United States")}, 1, 2),
        &host);
    // The menu opens at screen position (40, 40) and is grabbed on its own, without the host.
    menu->popup(QPoint(40, 40));
    settle(200);
    save(menu, QStringLiteral("kit_popup_menu.png"));
    menu->close();
}

// Renders the home shell, snack bars and dialogs using a BusSession to which no port is ever
// added.
void shellAndOverlays()
{
    BusSession session;
    HomePage home(session);
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.resize(1000, 750);
    home.show();
    settle(200);
    save(&home, QStringLiteral("shell_device_arrangement.png"));
    home.setHomeTabIndex(HomePage::monitor);
    settle(100);
    save(&home, QStringLiteral("shell_monitor.png"));

    // Each snack bar is given 800 ms. It is grabbed after 150 ms, then the code waits a further
    // 800 ms before the next one.
    QmSnackBar::showMessage(&home, QStringLiteral("\"rackConf.json\" has been saved successfully"), 800);
    settle(150);
    save(&home, QStringLiteral("snack_message.png"));
    settle(800);
    QmSnackBar::showWarning(&home, QStringLiteral("Cannot go to other page while performing spectrum analysis."), 800);
    settle(150);
    save(&home, QStringLiteral("snack_warning.png"));
    settle(800);

    QmAutoDismissDialog::showWarning(&home, QStringLiteral("Out of range"));
    settle(150);
    save(&home, QStringLiteral("auto_dismiss_warning.png"));
    // All open auto-dismiss dialogs are closed, so the next picture shows only the new one.
    for (auto *d : home.findChildren<QmAutoDismissDialog *>())
        d->close();
    settle(50);

    // The scan's word on a local port this user may not open: longer than the window is wide.
    QmAutoDismissDialog::showWarning(&home, BusSession::noPermissionMessage({QStringLiteral("/dev/ttyUSB0")}));
    settle(150);
    save(&home, QStringLiteral("auto_dismiss_no_permission.png"));
    for (auto *d : home.findChildren<QmAutoDismissDialog *>())
        d->close();
    settle(50);

    {
        // The block scope makes the dialog and its task end here. The task is kept in a variable
        // while the dialog is grabbed, then the dialog is rejected.
        TorvaInputDialog rename;
        auto task = rename.show(&home, QStringLiteral("Rack 1"));
        settle(150);
        save(rename.dialog(), QStringLiteral("rename_dialog.png"));
        rename.dialog()->reject();
        settle(20);
    }

    TorvaAboutDialog *about = TorvaAboutDialog::show(&home, home.versionText());
    settle(150);
    save(about, QStringLiteral("about_box.png"));
    TorvaLicensePage licenses(home.versionText());
    licenses.show();
    // The license page opens with row 2 selected before it is grabbed.
    licenses.componentList()->setCurrentRow(2);
    settle(150);
    save(&licenses, QStringLiteral("about_licenses.png"));
    licenses.close();
    about->close();
    settle(50);

    // Remote access, off and then refused (the network without a token file): the application
    // bar's button and the dialog's status say so.
    RemoteAccess remote(session, nullptr);
    home.uiState().setRemoteAccess(&remote);
    RemoteAccessDialog *remoteDialog = RemoteAccessDialog::show(remote, &home);
    settle(150);
    save(remoteDialog, QStringLiteral("remote_access_off.png"));
    RemoteAccess::Settings network;
    network.enabled = true;
    network.network = true;
    remote.apply(network);
    settle(150);
    save(remoteDialog, QStringLiteral("remote_access_refused.png"));
    save(&home, QStringLiteral("shell_remote_refused.png"));
    remoteDialog->close();
    // The remote-access object is destroyed before home, because it is declared later. Detaching
    // it first keeps home's state from pointing at a destroyed object.
    home.uiState().setRemoteAccess(nullptr);
    settle(50);
}

// Each SVG under <imagesDir>/svg is rendered, antialiased, onto a transparent premultiplied ARGB
// image at the given scale and saved relative to imagesDir. A file that cannot be read or written
// is counted and the loop moves on; the result is 1 if anything failed, 0 otherwise.
int renderAssets(const QString &imagesDir)
{
    const QDir dir(imagesDir);
    // name, output (relative to the images folder), scale
    const struct { const char *svg; const char *png; qreal scale; } assets[] = {
        {"appbar_torva_logo.svg", "dark/appbar_torva_logo.png", 2},
        {"torva_device.svg", "torva_device.png", 2},
        {"microphone.svg", "microphone.png", 2},
        {"mute_on.svg", "mute_on.png", 2},
        {"enc_key.svg", "enc_key.png", 2},
    };
    int failures = 0;
    for (const auto &a : assets) {
        QSvgRenderer svg(dir.filePath(QStringLiteral("svg/") + QLatin1String(a.svg)));
        if (!svg.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", a.svg);
            ++failures;
            continue;
        }
        // The default size is scaled and rounded, so a 120×40 SVG at scale 2 gives a 240×80 image.
        const QSize size = (QSizeF(svg.defaultSize()) * a.scale).toSize();
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        p.end();
        const QString out = dir.filePath(QLatin1String(a.png));
        // Creates subfolders such as "dark" before saving.
        QDir().mkpath(QFileInfo(out).absolutePath());
        if (!image.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            ++failures;
        } else {
            std::printf("%s (%dx%d)\n", qPrintable(out), size.width(), size.height());
        }
    }
    return failures ? 1 : 0;
}

} // namespace

// Runs in one of two modes. Exactly "--render-assets <dir>" renders only the assets and returns
// their result; any other arguments start the gallery. The theme is applied only in gallery mode.
// Each render function builds and destroys its own widgets, so they run one after another.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(OMBREVO_VERSION));
    QStringList args = app.arguments().mid(1);
    // Any argument count other than exactly two, such as a folder after --render-assets, falls
    // through to gallery mode.
    if (args.size() == 2 && args.first() == QStringLiteral("--render-assets"))
        return renderAssets(args.at(1));

    QmTheme::apply(app);
    // The first argument is the output folder; without one, the build-time default is used.
    // Further arguments are ignored.
    gOut = args.isEmpty() ? QStringLiteral(OMBREVO_GALLERY_DEFAULT_OUT) : args.first();
    QDir().mkpath(gOut);
    buttonsSheet();
    metersSheet();
    groupSheet();
    popupMenu();
    shellAndOverlays();
    renderDeviceArrangement(gOut);
    monitorScreens(gOut);
    frequencyAnalysisScreens(gOut);
    timelineScreens(gOut);
    // Write failures are only printed to stderr; the gallery's exit code is always 0.
    return 0;
}
