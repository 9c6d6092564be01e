#pragma once

#include "providers/channel_lease.h"

#include "utils/qm_log.h"

#include <QDialog>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QmAddressLabel;
class QmBlinkingButton;
class QmFloatingActionButton;
class QmGroupWidget;
class QmMuteButton;
class QmSwitch;
class QmVerticalBatteryLevelBar;
class QmVerticalIntervalProgressBar;
class TorvaChannelNotifier;
class ControlMeterSection;
class ControlQirSection;
class ControlAntennaSection;
enum class TorvaModel;

// The modal dialog where every setting of one receiver channel is changed: name, frequency,
// group and channel, squelch, EQ, antenna mode, encryption, mute and the infra-red transmitter
// sync, with the live RF / AF / battery meters and the TV channel of the frequency.
//
// It owns no channel data: everything comes from the channel's state object in the registry
// (looked up by address whenever it is needed) and from the TV channel state; each control calls
// an operation of the state object. While open it monitors the channel under "ControlDialog" and
// HomeUiState::ctrlDialogAddress names its address, so the tiles of other channels stop theirs. It
// closes only through its own close button, and deletes itself then.
class BusSession;
class HomeUiState;

class TorvaChannelControlDialog : public QDialog {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    // Opens the dialog of the channel at address over context's window, modal, and answers it
    // (finished() tells when it has closed). Answers null and opens nothing when no channel is
    // found at address.
    static TorvaChannelControlDialog *show(BusSession &session, HomeUiState &ui, int address, QWidget *context);

    ~TorvaChannelControlDialog() override;

    // Fixed when the dialog opens: the address and the channel's model, which chooses the layout.
    const int address;
    const TorvaModel model;

    // 750 for qir8, 620 for the other models.
    qreal dialogHeight() const { return _dialogHeight; }
    bool hasTwoColumns() const { return _twoColumns; }

    // Ends the dialog (the close button): stops the dialog's monitoring and closes.
    void close();

    void groupUp();
    void groupDown();
    void channelUp();
    void channelDown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TorvaChannelControlDialog(BusSession &session, HomeUiState &ui, int address, TorvaModel model, QWidget *parent);

    // The registry's state object for address (none when the channel is not found); keeps the
    // change listener on the object that is current.
    // The channel state while it is bound to a found channel; null otherwise.
    std::shared_ptr<TorvaChannelNotifier> _state() const;

    static qreal _determineDialogSize(TorvaModel model);
    bool _isBusy() const;

    QWidget *_buildAddressLabel();
    QWidget *_buildAdjustGroup(const QString &title, const QString &key, void (TorvaChannelControlDialog::*onUp)(),
                               void (TorvaChannelControlDialog::*onDown)());
    QWidget *_buildNameGroup();
    QWidget *_buildTvChannel();
    QWidget *_buildFixedFrame(const QString &label, const QString &key, QLabel **value, QLabel **gear);
    QWidget *_buildFrequencyGroup();
    QWidget *_buildEqForModel8();

    void _onNameEditorFocusChanged();
    void _onFreqEditorFocusChanged();
    void _revertEditorFrequency(double frequency);
    void _onTapDownTvChannel(QPoint globalPosition);

    // Brings every section up to date; each widget changes only when its value does.
    void _refresh();
    void _refreshBusy();
    void _refreshTv();
    void _setStepperValue(const QString &key, int value, int minimum);
    void _setFrequencyText(double frequency);

    QmFloatingActionButton *_arrow(qreal size, bool up, const QString &name, std::function<void()> action, QWidget *parent);
    void _eqUp();
    void _eqDown();

    QmLogger _log;
    qreal _dialogHeight;
    // Sections in two columns side by side (a qir8's in a low window).
    bool _twoColumns = false;
    static constexpr int kColumnWidth = 440;
    // Room kept between the dialog and the window's edges.
    static constexpr int kWindowMargin = 10;
    QString lastName;
    bool _closing = false;
    bool _tvFollowsFrequency = false;
    bool _started = false;
    ChannelLease _lease; // held from the first showing until the dialog closes
    bool _nameCommitPending = false;
    bool _frequencyCommitPending = false;

    std::weak_ptr<TorvaChannelNotifier> _watched;
    QMetaObject::Connection _watchConnection;

    // Values last shown, so that a notification redraws only what changed.
    struct Shown {
        bool valid = false;
        bool offline = false;
        bool hasState = false;
        QString name;
        double frequency = -1;
        double start = -1, end = -1;
        int group = -2, channel = -2, eq = -2;
        int sq = -2, af = -1, battery = -1, rfA = -1, rfB = -1;
        int antenna = -1, phase = -1;
        bool mute = false, encryption = false, qiring = false;
        int busy = -1;
        QString firmware = QStringLiteral("\x01");
    } _shown;

    QmAddressLabel *_addressLabel = nullptr;
    QMap<QString, QmAddressLabel *> _stepperValues;
    // Arrow buttons that lose their action while busy, with the action they get back.
    QList<QPair<QmFloatingActionButton *, std::function<void()>>> _busyButtons;
    QLineEdit *nameEditor = nullptr;
    QLineEdit *frequencyEditor = nullptr;
    QLabel *_rangeLabel = nullptr;
    QLabel *_tvValue = nullptr;
    QLabel *_tvGear = nullptr;
    QLabel *_firmwareValue = nullptr;
    QLabel *_firmwareGear = nullptr;
    ControlMeterSection *_meters = nullptr;
    ControlQirSection *_qir = nullptr;
    ControlAntennaSection *_antenna = nullptr; // qir8 only
};
