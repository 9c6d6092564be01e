// The window: options, look, languages, window size, then the home shell.

#include "apps/port_options.h"
#include "my_uikits/qm_theme.h"
#include "views/device_arrangement_page.h"
#include "views/frequency_analysis_page.h"
#include "views/home_languages.h"
#include "views/home_page.h"
#include "views/home_window_size.h"
#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "remote/remote_access.h"
#include "utils/qm_shared_preferences.h"
#include "views/home_ui_state.h"
#include "views/torva_channel_control_dialog.h"
#include "views/timeline_page.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Answered before the application starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ombrevo %s\n", OMBREVO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs("usage: ombrevo [--port URL]... [--simulate[=RACKFILE]]\n"
                       "The console window for racks of wireless-microphone receivers: finds every\n"
                       "channel on the serial bus, watches and sets them, sweeps the spectrum and\n"
                       "records the show.\n"
                       "options:\n"
                       "  --port URL             a serial port (/dev/ttyUSB0) or a raw TCP serial server\n"
                       "                         (tcp://HOST:PORT), tried before the local serial ports;\n"
                       "                         repeatable\n"
                       "  --simulate[=RACKFILE]  a simulated rack in the program (the demo rack, or the\n"
                       "                         rack a file describes)\n"
                       "  --version              the version, then exit\n"
                       "  --help                 this text, then exit\n",
                       stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The application name is the window's X11 class and the desktop file name its Wayland id:
    // both match the installed desktop entry, so the desktop groups the window under its icon.
    QApplication::setApplicationName(QStringLiteral("Ombrevo"));
    QApplication::setOrganizationName(QStringLiteral("TORVA"));
    QApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("TORVA Ombrevo"));
    QApplication::setDesktopFileName(QStringLiteral("ombrevo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/ombrevo.svg")));

    QStringList args = app.arguments().mid(1);
    QString error;
    QStringList ports;
    if (!applyPortOptions(&args, &ports, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // The one bus of the window; it outlives the window, which leaves it when it closes.
    BusSession session;
    for (const QString &port : ports)
        session.addPort(port);

    QmTheme::apply(app);
    // The toolkit's own texts in Chinese when the system speaks it.
    HomeLanguages::installToolkitTranslations(app);

    // The show-time alerts of that bus, made next to it; the screens go before it.
    AlertEngine alerts(session);
    alerts.setSettings(&QmSharedPreferences::shared());
    // The network server of that bus, off unless the user turned it on ("Remote" in the
    // application bar); it goes before the alerts it shows.
    RemoteAccess remote(session, &QmSharedPreferences::shared());
    remote.setAlertSource(&alerts);

    // Show recording: the recorder follows the Monitor list and starts once a rack is found,
    // into the data folder's Recordings folder, as the settings allow.
    ShowRecorder recorder(session);
    recorder.setAlertEngine(&alerts);
    const QString dataFolder = QmSharedPreferences::shared().outputPath.isEmpty()
        ? QString()
        : QFileInfo(QmSharedPreferences::shared().outputPath).absolutePath();
    ShowRecordingPolicy recording(session, recorder, &QmSharedPreferences::shared(),
                                  dataFolder.isEmpty() ? QString() : dataFolder + QLatin1Char('/') + ShowRecordingPolicy::kFolderName);

    HomePage home(session);
    HomeUiState &ui = home.uiState();
    ui.setAlerts(&alerts);
    ui.setRemoteAccess(&remote);
    // The rack tiles' "..." button opens the channel control dialog.
    ui.showControlDialog = [&session, &ui](QWidget *context, int address) {
        TorvaChannelControlDialog::show(session, ui, address, context);
    };
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.setTabPage(HomePage::deviceArrangement,
                    new DeviceArrangementPage(session, ui, [&home](int index) { home.setHomeTabIndex(index); }));
    home.setTabPage(HomePage::frequencyAnalysis,
                    new FrequencyAnalysisPage(session, ui, [&home](int index) { home.setHomeTabIndex(index); }));
    home.setTabPage(HomePage::timeline, new TimelinePage(&recorder, &recording));
    HomeWindowSize::_initWindowSize(&home);
    HomeWindowSize::centre(&home);
    home.show();
    return app.exec();
}
