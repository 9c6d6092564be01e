/*
 * Builds two sections of the control dialog: the infra-red sync row (the QIR button and a progress
 * bar) and the antenna row (three antenna buttons and the encryption switch). Their sizes are
 * derived from the dialog height. Every button and the switch ask state() for the channel at the
 * moment of use and do nothing when it is null. None of them changes its own look: the dialog
 * calls showSyncing() and show() with the values read back, and show() redraws only what changed
 * since its last call.
 */
#include "control_sections.h"

#include "control_dialog_parts.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_group_widget.h"
#include "my_uikits/qm_switch.h"
#include "my_uikits/qm_theme.h"
#include "providers/torva_channel_notifier.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ControlDialogParts;

ControlQirSection::ControlQirSection(qreal dialogHeight, std::function<std::shared_ptr<TorvaChannelNotifier>()> state, QWidget *parent)
    : QWidget(parent), _state(std::move(state))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("ControlQirFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#ControlQirFrame { border: 1px solid %1; border-radius: 6px; }")
                             .arg(QmTheme::outline().name()));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 5, 16, 5);
    row->setSpacing(14);
    // The button is built without a press action; it gets one only from setBusy(false).
    _button = new QmBlinkingButton(QStringLiteral("QIR"), false, {}, QSizeF(96, 44), frame);
    _button->setObjectName(QStringLiteral("ControlQirButton"));
    row->addWidget(_button);
    row->addStretch(1);
    // The device picture is 5% of the dialog height, so a dialog 800 high gives a picture 40 high.
    auto *device = picture(QStringLiteral("torva_device.png"), dialogHeight * 0.05, frame);
    device->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(device);
    _progress = new QProgressBar(frame);
    _progress->setObjectName(QStringLiteral("ControlQirProgress"));
    // 140 wide where there is room; narrower (never under 48) beside a wide device picture.
    _progress->setFixedHeight(6);
    _progress->setMinimumWidth(48);
    _progress->setMaximumWidth(140);
    _progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _progress->setTextVisible(false);
    // A 0 to 1 range at value 0 shows an empty bar until showSyncing() switches it.
    _progress->setRange(0, 1);
    _progress->setValue(0);
    _progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                               "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                                    .arg(QmTheme::surfaceHigh().name(), kLightCyan.name()));
    row->addWidget(_progress);
    auto *mic = picture(QStringLiteral("microphone.png"), 36, frame);
    mic->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(mic);
    row->addStretch(1);
    outer->addWidget(frame);
}

void ControlQirSection::showSyncing(bool syncing)
{
    // A range of 0 to 0 makes QProgressBar show its endless busy animation. Going back to 0 to 1
    // with value 0 empties the bar again.
    _progress->setRange(0, syncing ? 0 : 1);
    _progress->setValue(0);
}

void ControlQirSection::setBusy(bool busy)
{
    // A fresh action is built at each call. While busy an empty action replaces it, so presses do
    // nothing.
    _button->setOnPressed(busy ? QmAction() : QmAction([this] {
        if (const auto s = _state())
            s->qir();
    }));
}

ControlAntennaSection::ControlAntennaSection(qreal dialogHeight, std::function<std::shared_ptr<TorvaChannelNotifier>()> state,
                                             QWidget *parent)
    : QWidget(parent), _state(std::move(state))
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(_buildAntenna(dialogHeight));
    col->addWidget(_buildEncryption(dialogHeight));
}

// Buttons are stored by their TorvaAntenna value as an index, so each value used here must lie
// between 0 and 2, and show() loops over exactly three. A click only asks the state for the
// antenna; the highlight follows later, through show().
QPushButton *ControlAntennaSection::_antennaButton(const QString &text, int antenna, QSize size, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedSize(size);
    button->setFont(QmTheme::font(16, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    // Return in an editor commits the editor; it never presses a button.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, antenna] {
        if (const auto s = _state())
            s->setAntenna(TorvaAntenna(antenna));
    });
    _antennaButtons[antenna] = button;
    return button;
}

QWidget *ControlAntennaSection::_buildAntenna(qreal dialogHeight)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The square buttons are 6.14% of the dialog height: 800 gives 49.12, rounded to 49. The
    // Diversity button keeps that height but is a fixed 140 wide.
    const int side = qRound(dialogHeight * 0.0614);
    QPushButton *a = _antennaButton(QStringLiteral("A"), int(TorvaAntenna::a), QSize(side, side), content);
    a->setObjectName(QStringLiteral("ControlAntennaA"));
    QPushButton *d = _antennaButton(QStringLiteral("Diversity"), int(TorvaAntenna::phase), QSize(140, side), content);
    d->setObjectName(QStringLiteral("ControlAntennaDiversity"));
    QPushButton *b = _antennaButton(QStringLiteral("B"), int(TorvaAntenna::b), QSize(side, side), content);
    b->setObjectName(QStringLiteral("ControlAntennaB"));
    row->addWidget(a);
    row->addWidget(d);
    row->addWidget(b);
    row->addStretch(1);
    auto *group = new QmGroupWidget(QStringLiteral("Antenna"), content, kFrameGrey, QmTheme::surface(), 6, 12, this);
    group->setObjectName(QStringLiteral("ControlAntennaGroup"));
    return group;
}

QWidget *ControlAntennaSection::_buildEncryption(qreal dialogHeight)
{
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("ControlEncryptionFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#ControlEncryptionFrame { border: 1px solid %1; border-radius: 6px; }")
                             .arg(QmTheme::outline().name()));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(12);
    // The key picture is 4.8% of the dialog height.
    auto *key = picture(QStringLiteral("enc_key.png"), dialogHeight * 0.048, frame);
    key->setStyleSheet(QStringLiteral("border: none;"));
    row->addWidget(key);
    auto *text = new QLabel(QStringLiteral("Encryption"), frame);
    text->setFont(QmTheme::font(16));
    text->setStyleSheet(QStringLiteral("color: white; border: none;"));
    row->addWidget(text);
    row->addStretch(1);
    // The switch only asks the state to toggle; its shown position is set by show() from the value
    // read back.
    _encryptionSwitch = new QmSwitch(false, [this] {
        if (const auto s = _state())
            s->toggleEncryption();
    }, frame);
    _encryptionSwitch->setObjectName(QStringLiteral("ControlEncryptionSwitch"));
    row->addWidget(_encryptionSwitch);
    return frame;
}

// Only the button whose index equals antenna gets the accent colours; the others are light grey.
// An antenna outside 0 to 2 leaves none chosen. As with the meters, the first call draws
// everything, and later calls redraw only what differs from the stored _antenna and _encryption.
void ControlAntennaSection::show(int antenna, bool encryption)
{
    const bool all = !_drawn;
    if (all || antenna != _antenna) {
        for (int i = 0; i < 3; ++i) {
            const bool chosen = i == antenna;
            _antennaButtons[i]->setStyleSheet(
                QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; }")
                    .arg(chosen ? QmTheme::accent().name() : QStringLiteral("#D6DADC"),
                         chosen ? QmTheme::onAccent().name() : QStringLiteral("#1D2327")));
            // The "chosen" property exposes the choice to tests and style sheets.
            _antennaButtons[i]->setProperty("chosen", chosen);
        }
    }
    if (all || encryption != _encryption)
        _encryptionSwitch->setOn(encryption);
    _antenna = antenna;
    _encryption = encryption;
    _drawn = true;
}
