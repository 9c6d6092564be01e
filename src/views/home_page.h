#pragma once

#include "utils/qm_log.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The home shell: an application bar with the logo and "Ombrevo" over the three tabs
// "Device Arrangement", "Frequency Analysis" and "Monitor". The visible tab is published in
// the UI state's homeTab (set only when the index really changes). Pressing the logo opens the About box.
class BusSession;
class HomeUiState;

class HomePage : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    // The screens' own state (tabs, selection, the dialog's address, the rack plan), handed to
    // the pages; made before them and gone after them.
    std::unique_ptr<HomeUiState> _uiOwned;
    HomeUiState &_ui;

public:
    enum Tab { deviceArrangement = 0, frequencyAnalysis = 1, monitor = 2, timeline = 3 };

    explicit HomePage(BusSession &session, QWidget *parent = nullptr);
    // A home page on a UI state made elsewhere (it must outlive the page): a test that holds
    // the UI state its screens are built with.
    HomePage(BusSession &session, HomeUiState &ui, QWidget *parent = nullptr);
    ~HomePage() override;

    // Switches the visible tab; handed to the pages that switch tabs themselves.
    void setHomeTabIndex(int index);
    int homeTabIndex() const;

    // Puts page into the tab at index in place of what was there (the old page is deleted).
    void setTabPage(int index, QWidget *page);
    QWidget *tabPage(int index) const;

    QString versionText() const { return _versionText; }
    QTabBar *tabBar() const { return _tabBar; }
    QLabel *logo() const { return _logo; }

    static QStringList tabTitles();

    // The UI state this home page owns and hands to its pages, and the session it was given.
    HomeUiState &uiState() const { return _ui; }
    BusSession &session() const { return _session; }

signals:
    void versionTextChanged(const QString &versionText);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HomePage(BusSession &session, HomeUiState *ui, QWidget *parent);
    void _onTabChanged(int index);
    void _readVersion();
    // The Monitor tab's title carries the number of alerts not acknowledged: "Monitor (3)".
    void _followAlerts();
    void _updateMonitorTitle();
    // The application bar's "Remote" button: shown when the window has a remote-access switch,
    // its text says whether the server is on.
    void _followRemoteAccess();
    void _updateRemoteButton();

    QmLogger _log;
    QString _versionText;
    bool _started = false;
    QLabel *_logo;
    QTabBar *_tabBar;
    QStackedWidget *_pages;
    QMetaObject::Connection _alertsConnection;
    QMetaObject::Connection _remoteConnection;
    QPushButton *_remoteButton = nullptr;
};
