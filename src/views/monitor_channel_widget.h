#pragma once

#include "my_uikits/qm_painted_meters.h"
#include "providers/channel_lease.h"

#include <QColor>
#include <QFont>
#include <QMetaObject>
#include <QRect>
#include <QStaticText>
#include <QPoint>
#include <QWidget>

#include <memory>

class QPushButton;
class QmMuteButton;
class TorvaChannelNotifier;

// One tile of the Monitor tab: a channel's address (red while offline), name, frequency, group
// and channel, live RF per antenna against the squelch line, audio, battery, the antenna in use,
// the mute button and "More…", which opens the channel's control dialog.
//
// The tile keeps only its address: every value is read from the channel's state object in the
// session, and each part repaints only its own rectangle when the value it shows changes. The
// tile holds a lease on the channel while it is seen: the Monitor tab visible and no other
// channel's control dialog open. The tile can be dragged (the address travels as MIME data of
// mimeType()); the page takes the drop.
class BusSession;
class HomeUiState;

class MonitorChannelWidget : public QWidget {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    explicit MonitorChannelWidget(BusSession &session, HomeUiState &ui, int address, qreal width = 160, QWidget *parent = nullptr);
    ~MonitorChannelWidget() override;

    const int address;
    // 0.018 and 0.036 of the width.
    const qreal spacing1;
    const qreal spacing2;

    static QString mimeType();
    // A tile's size for a width.
    static QSize sizeFor(qreal width);

    // True when the RF group shows one meter (qir8, or no state object), false for two.
    bool showsSingleRfMeter() const { return _singleRf; }

    // What the tile shows, read as the user sees it. The texts, the antenna squares, the
    // microphone and the meters are painted by the tile itself; the mute button and "More…" are
    // its only children.
    QString addressText() const;
    QColor addressColour() const; // red while the channel is offline
    QString nameText() const { return _shown.name; }
    QString frequencyText() const { return _frequencyText; }
    QString groupChannelText() const { return _grChText; }
    bool antennaLit(int antenna) const; // 0 = A, 1 = B
    const QmSmoothMeter *rfMeter(int antenna) const { return _rfMeters[antenna == 0 ? 0 : 1]; } // B: null for qir8
    const QmBlockMeter *afMeter() const { return _afMeter; }
    int batteryLevel() const { return _batteryLevel; }
    const QmBatteryLook &batteryLook() const { return _batteryLook; }
    // Where each meter is painted, in the tile's coordinates.
    QRect rfMeterRect(int antenna) const { return _rfRects[antenna == 0 ? 0 : 1]; } // B: empty for qir8
    QRect afMeterRect() const { return _afRect; }
    QRect batteryRect() const { return _batteryRect; }
    QmMuteButton *muteButton() const { return _muteButton; }
    QPushButton *moreButton() const { return _moreButton; }

    // Every text the tile paints, where and how (the rectangle it is drawn in).
    struct PaintedText {
        QString text;
        QRect rect;
        QFont font;
        Qt::Alignment alignment;
        QColor colour;
    };
    QList<PaintedText> paintedTexts() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The channel state while it is bound to a found channel; null while the address has none.
    std::shared_ptr<TorvaChannelNotifier> _state() const;
    // The tile watches its channel while it is seen: on the Monitor tab, unless the control
    // dialog of another channel is open.
    void _updateLease();
    void _onMore();
    void _onMute();

    void _makeRfMeters(bool single);
    void _placeParts();
    QRect _headerRect() const;
    // The name's font: as large as fits beside the address.
    QFont _nameFont(const QString &name) const;
    void _refresh();

    qreal _width;
    std::weak_ptr<TorvaChannelNotifier> _watched;
    ChannelLease _lease;
    QMetaObject::Connection _watchConnection;
    QPoint _pressPosition;
    bool _singleRf = true;

    // Values shown, so that each part repaints only on a change.
    struct Shown {
        bool valid = false;
        bool offline = false;
        bool busy = false;
        bool hasState = false;
        QString name;
        double frequency = -1;
        bool userDefined = false;
        int group = -1, channel = -1;
        double rfA = -1, rfB = -1, threshold = -1;
        int phase = -1;
        int af = -1, battery = -1;
        bool mute = false;
    } _shown;

    // The painted texts as last laid out, in paintedTexts() order.
    struct LaidOutText {
        QString text;
        QFont font;
        QStaticText layout;
    };
    LaidOutText _laidOut[7];
    QFont _addressFont, _nameFontNow, _frequencyFont, _grChFont, _titleFont, _squareFont;
    QString _frequencyText;
    QString _grChText;
    QRect _infoRect;
    QRect _squareRects[2];
    QRect _titleRects[3];
    QRect _dividerRect;
    QRect _micRect;
    QRect _rfRects[2];
    QRect _afRect;
    QRect _batteryRect;
    QmSmoothMeter *_rfMeters[2] = {nullptr, nullptr};
    QmBlockMeter *_afMeter = nullptr;
    QmBatteryLook _batteryLook;
    int _batteryLevel = 0;
    QmMuteButton *_muteButton = nullptr;
    QPushButton *_moreButton = nullptr;
};
