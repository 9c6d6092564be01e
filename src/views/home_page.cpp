/*
 * Builds the main shell: an application bar with logo, title and a hidden remote-access button,
 * then a four-tab bar, then a stacked widget whose page follows the tab bar's index. The UI state
 * is either given by the caller or made and owned here. The private constructor decides which, and
 * every page gets the same reference. Alerts and remote access are followed through the UI state's
 * change signals. Each time the object is replaced, the old per-object connection is dropped, a
 * new one is made, and the Monitor title or remote button is refreshed. One-time startup work runs
 * on the first show event, not in the constructor.
 */
#include "home_page.h"

#include "about_dialog.h"
#include "remote_access_dialog.h"
#include "remote/remote_access.h"
#include "home_languages.h"
#include "monitor_page.h"
#include "my_uikits/qm_theme.h"
#include "home_ui_state.h"
#include "providers/alert_engine.h"
#include "providers/tv_channel_notifier.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Fits the bundled logo into a 64 x 22 logical box at the device pixel ratio. At 2.0 it is scaled
// into 128 x 44 device pixels and tagged 2.0, so it draws at 64 x 22. A missing resource returns
// the null pixmap unchanged.
QPixmap logoPixmap(qreal dpr)
{
    QPixmap source(QStringLiteral(":/assets/images/dark/appbar_torva_logo.png"));
    if (source.isNull())
        return source;
    QPixmap scaled = source.scaled(QSize(64, 22) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

} // namespace

QStringList HomePage::tabTitles()
{
    return {QStringLiteral("Device Arrangement"), QStringLiteral("Frequency Analysis"), QStringLiteral("Monitor"),
            QStringLiteral("Timeline")};
}

// With no UI state given, this delegates with null, so the private constructor makes and owns one.
HomePage::HomePage(BusSession &session, QWidget *parent) : HomePage(session, nullptr, parent) {}

HomePage::HomePage(BusSession &session, HomeUiState &ui, QWidget *parent) : HomePage(session, &ui, parent) {}

// The class declares _uiOwned before _ui, so _ui can bind to the state just made here. With a
// caller's state, _uiOwned stays null and the caller must keep that state alive.
HomePage::HomePage(BusSession &session, HomeUiState *ui, QWidget *parent)
    : QWidget(parent),
      _session(session),
      _uiOwned(ui ? nullptr : std::make_unique<HomeUiState>(session)),
      _ui(ui ? *ui : *_uiOwned),
      _log(QmLog::getLogger(QStringLiteral("Home")))
{
    setObjectName(QStringLiteral("HomePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Application bar.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("HomeAppBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    bar->setStyleSheet(QStringLiteral("QWidget#HomeAppBar { background: %1; }").arg(QmTheme::surface().name()));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 0, 18, 0);
    barRow->setSpacing(14);
    _logo = new QLabel(bar);
    _logo->setObjectName(QStringLiteral("HomeLogo"));
    _logo->setFixedSize(64, 22);
    _logo->setPixmap(logoPixmap(devicePixelRatioF()));
    _logo->setCursor(Qt::PointingHandCursor);
    _logo->setToolTip(QStringLiteral("About Ombrevo"));
    // A QLabel has no click signal, so presses on the logo are caught in eventFilter.
    _logo->installEventFilter(this);
    barRow->addWidget(_logo);
    auto *name = new QLabel(QStringLiteral("Ombrevo"), bar);
    name->setObjectName(QStringLiteral("HomeTitle"));
    name->setFont(QmTheme::font(22, QFont::Normal));
    barRow->addWidget(name);
    barRow->addStretch(1);
    _remoteButton = new QPushButton(bar);
    _remoteButton->setObjectName(QStringLiteral("HomeRemoteButton"));
    _remoteButton->setFlat(true);
    _remoteButton->setCursor(Qt::PointingHandCursor);
    _remoteButton->setToolTip(QStringLiteral("The live page and the API for tablets, phones and control surfaces"));
    // The button stays hidden until _updateRemoteButton finds a RemoteAccess.
    _remoteButton->hide();
    connect(_remoteButton, &QPushButton::clicked, this, [this]() {
        // The object is looked up at click time because the UI state can replace or clear it after
        // construction.
        if (RemoteAccess *access = _ui.remoteAccess())
            RemoteAccessDialog::show(*access, this);
    });
    barRow->addWidget(_remoteButton);
    column->addWidget(bar);

    // Tab bar: tabs share the width, the indicator is as wide as its tab.
    auto *tabStrip = new QWidget(this);
    tabStrip->setObjectName(QStringLiteral("HomeTabStrip"));
    tabStrip->setAttribute(Qt::WA_StyledBackground);
    tabStrip->setStyleSheet(QStringLiteral("QWidget#HomeTabStrip { background: %1; border-bottom: 1px solid %2; }")
                                .arg(QmTheme::surface().name(), QmTheme::outline().name()));
    auto *tabRow = new QHBoxLayout(tabStrip);
    tabRow->setContentsMargins(0, 0, 0, 0);
    _tabBar = new QTabBar(tabStrip);
    _tabBar->setObjectName(QStringLiteral("HomeTabBar"));
    _tabBar->setExpanding(true);
    _tabBar->setDocumentMode(true);
    _tabBar->setDrawBase(false);
    _tabBar->setFont(QmTheme::font(15, QFont::DemiBold));
    _tabBar->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 200px; }"));
    for (const QString &title : tabTitles())
        _tabBar->addTab(title);
    tabRow->addWidget(_tabBar);
    column->addWidget(tabStrip);

    _pages = new QStackedWidget(this);
    // There is one stack page per tab. Only Monitor gets a real page here; the others are empty
    // named widgets that setTabPage can replace.
    for (int i = 0; i < _tabBar->count(); ++i) {
        QWidget *page = nullptr;
        if (i == monitor) {
            page = new MonitorPage(_session, _ui, _pages);
        } else {
            page = new QWidget(_pages);
            page->setObjectName(QStringLiteral("HomeTabPage%1").arg(i));
        }
        _pages->addWidget(page);
    }
    column->addWidget(_pages, 1);

    connect(_tabBar, &QTabBar::currentChanged, this, &HomePage::_onTabChanged);
    connect(&_ui, &HomeUiState::alertsChanged, this, &HomePage::_followAlerts);
    // Called once directly so that the title and the button reflect objects set before
    // construction, not only later changes.
    _followAlerts();
    connect(&_ui, &HomeUiState::remoteAccessChanged, this, &HomePage::_followRemoteAccess);
    _followRemoteAccess();
}

void HomePage::_followRemoteAccess()
{
    // Dropping the previous connection keeps a replaced RemoteAccess from still driving the
    // button.
    disconnect(_remoteConnection);
    if (RemoteAccess *access = _ui.remoteAccess())
        _remoteConnection = connect(access, &RemoteAccess::changed, this, &HomePage::_updateRemoteButton);
    _updateRemoteButton();
}

void HomePage::_updateRemoteButton()
{
    const RemoteAccess *access = _ui.remoteAccess();
    _remoteButton->setVisible(access != nullptr);
    if (!access)
        return;
    // Failed means enabled in settings but not serving. There are three outcomes: serving gives
    // "Remote: on" in primary colour, failed gives "Remote: not serving" in error colour, and
    // anything else gives "Remote: off" in the muted colour.
    const bool failed = access->settings().enabled && !access->isServing();
    _remoteButton->setText(access->isServing() ? QStringLiteral("Remote: on")
                           : failed            ? QStringLiteral("Remote: not serving")
                                               : QStringLiteral("Remote: off"));
    _remoteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 4px 10px; }")
                                     .arg((failed ? QmTheme::error() : access->isServing() ? QmTheme::primary() : QmTheme::onSurfaceVariant()).name()));
}

void HomePage::_followAlerts()
{
    disconnect(_alertsConnection);
    if (AlertEngine *alerts = _ui.alerts())
        _alertsConnection = connect(alerts, &AlertEngine::changed, this, &HomePage::_updateMonitorTitle);
    _updateMonitorTitle();
}

void HomePage::_updateMonitorTitle()
{
    // No alert engine counts as zero. With 3 unacknowledged alerts the title becomes "Monitor
    // (3)"; with 0 it is plain "Monitor".
    const int count = _ui.alerts() ? _ui.alerts()->unacknowledgedCount() : 0;
    const QString title = count > 0 ? QStringLiteral("%1 (%2)").arg(tabTitles().at(monitor)).arg(count) : tabTitles().at(monitor);
    // Compared first so that an unchanged count leaves the tab text alone.
    if (_tabBar->tabText(monitor) != title)
        _tabBar->setTabText(monitor, title);
    // Alerts waiting are shown in the alert colour, so they are seen from the other tabs.
    _tabBar->setTabTextColor(monitor, count > 0 ? QmTheme::alertSignal() : QColor());
}

HomePage::~HomePage()
{
    // Disconnected first so that tab-bar signals during teardown do not reach _onTabChanged and
    // write into the UI state.
    disconnect(_tabBar, nullptr, this, nullptr);
    // The pages hold the UI state: they go before it does.
    const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Deleting the direct children inside the body runs before the members are destroyed, so an
    // owned _uiOwned is still alive while each page tears down.
    qDeleteAll(children);
    _log.debug(QStringLiteral("dispose"));
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show runs the startup work; showing again after a hide returns here.
    if (_started)
        return;
    _started = true;
    _log.debug(QStringLiteral("initState"));
    // The TV channel state makes its country labels in the console's language (once).
    _ui.tvChannel.init(HomeLanguages::applicationLocale());
    _readVersion();
    // The retention sweep runs on its own; nobody waits for it.
    QmLog::deleteFilesOlderThan();
}

void HomePage::_readVersion()
{
    // The application's own version comes first, and the build-time OMBREVO_VERSION is used only
    // when it is empty. With neither, _versionText stays empty and no signal is sent.
    QString version = QCoreApplication::applicationVersion();
#ifdef OMBREVO_VERSION
    if (version.isEmpty())
        version = QStringLiteral(OMBREVO_VERSION);
#endif
    if (version.isEmpty())
        return;
    _versionText = QStringLiteral("Version ") + version;
    emit versionTextChanged(_versionText);
}

bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left press on the logo opens the About box, and that event is consumed. Everything
    // else goes on to the base filter.
    if (watched == _logo && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        TorvaAboutDialog::show(this, _versionText);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HomePage::setHomeTabIndex(int index)
{
    if (index >= 0 && index < _tabBar->count())
        _tabBar->setCurrentIndex(index);
}

int HomePage::homeTabIndex() const
{
    return _tabBar->currentIndex();
}

void HomePage::setTabPage(int index, QWidget *page)
{
    // An index outside the stack or a null page leaves everything unchanged.
    if (index < 0 || index >= _pages->count() || !page)
        return;
    QWidget *old = _pages->widget(index);
    // Inserting before removing keeps every other page at its index. For example, replacing index
    // 0 puts the new page at 0 and shifts the old one to 1; removing it then brings the next tab's
    // page back to 1.
    _pages->insertWidget(index, page);
    _pages->removeWidget(old);
    delete old;
    // The stack's current page may have moved during the swap, so it is pinned back to the tab
    // bar's index.
    _pages->setCurrentIndex(_tabBar->currentIndex());
}

QWidget *HomePage::tabPage(int index) const
{
    return _pages->widget(index);
}

void HomePage::_onTabChanged(int index)
{
    _pages->setCurrentIndex(index);
    // homeTab is set only on a real change. The UI state's handler then tells the session whether
    // the Monitor tab is visible.
    if (index != _ui.homeTab.value())
        _ui.homeTab.set(index);
}
