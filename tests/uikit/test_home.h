#pragma once

#include <QObject>

// Window sizing, the home shell, the About box and the picture assets.
class TestHome : public QObject
{
    Q_OBJECT
private slots:
    void windowSizes_data();
    void windowSizes();
    void homeTabProviderSetOnlyOnRealChange();
    void aboutBoxAndLicences();
    void pictureAssets_data();
    void pictureAssets();
    void toolkitTextsFollowChinese();
    void shellStartsTvChannelState();
};
