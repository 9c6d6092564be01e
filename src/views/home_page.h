#pragma once

#include "utils/qm_log.h"

#include <QWidget>

class QLabel;
class QStackedWidget;
class QTabBar;

// The home shell: an application bar with the logo and "Ombrevo" over the three tabs
// "Device Arrangement", "Frequency Analysis" and "Monitor". The visible tab is published in
// gHomeTabProvider (set only when the index really changes). Pressing the logo opens the About box.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    enum Tab { deviceArrangement = 0, frequencyAnalysis = 1, monitor = 2 };

    explicit HomePage(QWidget *parent = nullptr);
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

signals:
    void versionTextChanged(const QString &versionText);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onTabChanged(int index);
    void _readVersion();

    QmLogger _log;
    QString _versionText;
    bool _started = false;
    QLabel *_logo;
    QTabBar *_tabBar;
    QStackedWidget *_pages;
};
