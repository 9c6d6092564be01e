#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

// The rename dialog: a modal "Rename" dialog with a one-line field of at most 20 characters,
// "Cancel" and "OK". The dialog is built (with an empty field) by the constructor and opened by
// show(). Destroying the object while the dialog is open dismisses it.
class TorvaInputDialog
{
public:
    static constexpr int maxLength = 20;

    TorvaInputDialog();
    ~TorvaInputDialog();
    TorvaInputDialog(const TorvaInputDialog &) = delete;
    TorvaInputDialog &operator=(const TorvaInputDialog &) = delete;

    // Opens the dialog over context with initialText in the field; answers the edited text on
    // "OK", or none for "Cancel", an empty text or a dismissal (Escape, window close).
    QCoro::Task<std::optional<QString>> show(QWidget *context, const QString &initialText);

    QDialog *dialog() const { return _dialog.get(); }
    QLineEdit *editor() const { return _editor; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *okButton() const { return _ok; }

private:
    static QCoro::Task<std::optional<QString>> _run(std::shared_ptr<QDialog> dialog, QLineEdit *editor);

    std::shared_ptr<QDialog> _dialog;
    QLineEdit *_editor = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_ok = nullptr;
};
