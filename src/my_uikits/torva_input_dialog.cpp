/*
 * Builds the modal rename dialog once in the constructor and runs it as a coroutine: show() fills
 * and centres it, then _run() opens it and waits for QDialog::finished. The QDialog is held by a
 * shared_ptr so the waiting frame keeps its own reference to it. The destructor rejects a visible
 * dialog, which ends that wait with none. The line edit is watched through a QPointer, so a field
 * that is gone answers none instead of being read.
 */
#include "torva_input_dialog.h"

#include "qm_theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <qcoro/qcorosignal.h>

namespace {

// Flat text-button style in the theme's primary colour; hover and pressed tint the background with
// the same colour at alpha 22 and 40 out of 255.
QString textButtonSheet()
{
    const QColor c = QmTheme::primary();
    return QStringLiteral("QPushButton { background: transparent; color: rgb(%1, %2, %3); border: none;"
                          " border-radius: 6px; padding: 8px 16px; }"
                          "QPushButton:hover { background: rgba(%1, %2, %3, 22); }"
                          "QPushButton:pressed { background: rgba(%1, %2, %3, 40); }"
                          "QPushButton:focus { outline: none; }")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

} // namespace

TorvaInputDialog::TorvaInputDialog() : _dialog(std::make_shared<QDialog>())
{
    QDialog *dialog = _dialog.get();
    dialog->setObjectName(QStringLiteral("TorvaInputDialog"));
    dialog->setWindowTitle(QStringLiteral("Rename"));
    dialog->setModal(true);
    dialog->setMinimumWidth(400);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 14);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Rename"), dialog);
    title->setFont(QmTheme::font(22));
    layout->addWidget(title);

    _editor = new QLineEdit(dialog);
    _editor->setPlaceholderText(QStringLiteral("Please enter a new name for the item."));
    _editor->setMaxLength(maxLength);
    _editor->setFont(QmTheme::font(16));
    layout->addWidget(_editor);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    _ok = new QPushButton(QStringLiteral("OK"), dialog);
    for (QPushButton *b : {_cancel, _ok}) {
        b->setFont(QmTheme::font(14, QFont::DemiBold));
        b->setStyleSheet(textButtonSheet());
        b->setCursor(Qt::PointingHandCursor);
        // Auto-default is off on both, so a focused Cancel never becomes the default button and
        // Return in the window goes to OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    _ok->setDefault(true);
    layout->addLayout(buttons);

    QObject::connect(_cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(_ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // Return in the field accepts as well; an empty field still answers none in _run.
    QObject::connect(_editor, &QLineEdit::returnPressed, dialog, &QDialog::accept);
}

TorvaInputDialog::~TorvaInputDialog()
{
    // A waiting show() holds its own reference to the dialog; closing it here resumes the wait.
    if (_dialog->isVisible())
        _dialog->reject();
}

QCoro::Task<std::optional<QString>> TorvaInputDialog::show(QWidget *context, const QString &initialText)
{
    _editor->setText(initialText);
    _editor->selectAll();
    if (context && context->window()) {
        QWidget *host = context->window();
        _dialog->winId(); // makes the native window, so the host becomes its transient parent
        if (_dialog->windowHandle() && host->windowHandle())
            _dialog->windowHandle()->setTransientParent(host->windowHandle());
        _dialog->adjustSize();
        const QRect frame = host->geometry();
        // Centres the dialog on the host window: a 400 x 180 dialog over a host centred at (800,
        // 450) moves to (600, 360).
        _dialog->move(frame.center() - QPoint(_dialog->width() / 2, _dialog->height() / 2));
    }
    // _run takes its own copy of the shared pointer, so the dialog stays alive through the wait
    // even if this object goes first.
    return _run(_dialog, _editor);
}

QCoro::Task<std::optional<QString>> TorvaInputDialog::_run(std::shared_ptr<QDialog> dialog, QLineEdit *editor)
{
    // dialog is held by this frame, so it stays alive across the wait whatever happens to its owner.
    QPointer<QLineEdit> field(editor);
    // open() shows the dialog without blocking; the result arrives through the finished signal
    // awaited below.
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    // Cancel, Escape and a window close all give a result other than Accepted.
    if (result != QDialog::Accepted || !field)
        co_return std::nullopt;
    const QString text = field->text();
    if (text.isEmpty())
        co_return std::nullopt;
    co_return text;
}
