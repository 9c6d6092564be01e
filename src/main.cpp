// The window: options, look, languages, window size, then the home shell.

#include "apps/port_options.h"
#include "my_uikits/qm_theme.h"
#include "views/device_arrangement_page.h"
#include "views/home_languages.h"
#include "views/home_page.h"
#include "views/home_window_size.h"
#include "views/rx_channel_widget.h"
#include "views/torva_channel_control_dialog.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrevo"));
    QApplication::setOrganizationName(QStringLiteral("TORVA"));
    QApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));
    QApplication::setApplicationDisplayName(QStringLiteral("TORVA Ombrevo"));

    QStringList args = app.arguments().mid(1);
    QString error;
    if (!applyPortOptions(&args, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }

    QmTheme::apply(app);
    // The toolkit's own texts in Chinese when the system speaks it.
    HomeLanguages::installToolkitTranslations(app);

    // The rack tiles' "..." button opens the channel control dialog.
    RxChannelWidget::showControlDialog = [](QWidget *context, int address) {
        TorvaChannelControlDialog::show(address, context);
    };

    HomePage home;
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.setTabPage(HomePage::deviceArrangement,
                    new DeviceArrangementPage([&home](int index) { home.setHomeTabIndex(index); }));
    HomeWindowSize::_initWindowSize(&home);
    HomeWindowSize::centre(&home);
    home.show();
    return app.exec();
}
