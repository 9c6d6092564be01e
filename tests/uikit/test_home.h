#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the URLs the program asks the desktop to open (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { urls << url; }

public:
    QList<QUrl> urls;
};

// Window sizing, the home shell, the About box and the picture assets.
class TestHome : public QObject
{
    Q_OBJECT
private slots:
    void windowSizes_data();
    void windowSizes();
    void homeTabProviderSetOnlyOnRealChange();
    void aboutBoxAndLicences();
    void aboutBoxOpensTheUserGuide();
    void pictureAssets_data();
    void pictureAssets();
    void toolkitTextsFollowChinese();
    void shellStartsTvChannelState();
};
