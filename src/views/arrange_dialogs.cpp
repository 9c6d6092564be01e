/*
 * Builds modal dialogs and file choosers and awaits them as QCoro tasks, so callers co_await an
 * answer instead of blocking in exec. ask assembles a titled dialog with a row of styled buttons,
 * each of which finishes the dialog with 2 plus its index. askUnsavedChanges and confirmDelete
 * turn that index into their own answers. The file dialogs go through the same runDialog path and
 * return the first selected path only when accepted. Each dialog is owned by a shared_ptr kept in
 * the coroutine frame, and placeOver ties it to the context's window.
 */
#include "arrange_dialogs.h"

#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

QString textButtonSheet()
{
    const QColor c = QmTheme::primary();
    // The same primary colour tints the hover and pressed backgrounds, at alpha 22 and 40 out of
    // 255.
    return QStringLiteral("QPushButton { background: transparent; color: rgb(%1, %2, %3); border: none;"
                          " border-radius: 6px; padding: 8px 16px; }"
                          "QPushButton:hover { background: rgba(%1, %2, %3, 22); }"
                          "QPushButton:pressed { background: rgba(%1, %2, %3, 40); }"
                          "QPushButton:focus { outline: none; }")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

QString dangerButtonSheet()
{
    return QStringLiteral("QPushButton { background: #C62828; color: white; border: none; border-radius: 6px;"
                          " padding: 8px 20px; }"
                          "QPushButton:hover { background: #D84343; }"
                          "QPushButton:pressed { background: #A31F1F; }"
                          "QPushButton:focus { outline: none; }");
}

// Makes the host window the dialog's transient parent and centres the dialog over it.
void placeOver(QWidget *dialog, QWidget *context)
{
    QWidget *host = context ? context->window() : nullptr;
    if (!host)
        return;
    // Forces creation of the native window, so windowHandle is non-null and the transient parent
    // can be set before showing.
    dialog->winId();
    if (dialog->windowHandle() && host->windowHandle())
        dialog->windowHandle()->setTransientParent(host->windowHandle());
    // Sized first, so the width and height used for centring are final.
    dialog->adjustSize();
    dialog->move(host->geometry().center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

// Every dialog here is held by the waiting frame, so it outlives the wait.
QCoro::Task<int> runDialog(std::shared_ptr<QDialog> dialog)
{
    // open shows the dialog window-modal without a nested event loop. The result arrives through
    // finished.
    dialog->open();
    // Suspends until finished is emitted and takes its int argument as the result.
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    co_return result;
}

} // namespace

QCoro::Task<std::optional<int>> ArrangeDialogs::ask(QWidget *context, QString objectName, QString title, QString text,
                                                    QList<Action> actions)
{
    // Has no parent and is owned only through shared_ptrs, so it is deleted when the last frame
    // holding one ends.
    auto dialog = std::make_shared<QDialog>();
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(380);
    auto *layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(24, 22, 24, 14);
    layout->setSpacing(16);
    auto *heading = new QLabel(title, dialog.get());
    heading->setObjectName(QStringLiteral("DialogTitle"));
    heading->setFont(QmTheme::font(22));
    layout->addWidget(heading);
    auto *body = new QLabel(text, dialog.get());
    body->setObjectName(QStringLiteral("DialogText"));
    body->setFont(QmTheme::font(15));
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // Results above QDialog::Accepted name the actions: 2 + index.
    for (int i = 0; i < actions.size(); ++i) {
        const Action &action = actions.at(i);
        auto *button = new QPushButton(action.text, dialog.get());
        button->setObjectName(action.objectName);
        button->setCursor(Qt::PointingHandCursor);
        // Without auto-default, Enter does not silently press the first button.
        button->setAutoDefault(false);
        switch (action.style) {
        case ActionStyle::text:
            button->setFont(QmTheme::font(14, QFont::DemiBold));
            button->setStyleSheet(textButtonSheet());
            break;
        case ActionStyle::filled:
            button->setFont(QmTheme::font(16, QFont::Medium));
            button->setStyleSheet(TorvaButtonFactory::filledStyleSheet());
            break;
        case ActionStyle::danger:
            button->setFont(QmTheme::font(16, QFont::Medium));
            button->setStyleSheet(dangerButtonSheet());
            break;
        }
        QDialog *d = dialog.get();
        // The button is the dialog's child, so this connection ends with the dialog. With two
        // actions, the second button finishes the dialog with 3.
        QObject::connect(button, &QPushButton::clicked, d, [d, i] { d->done(2 + i); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    placeOver(dialog.get(), context);

    const int result = co_await runDialog(dialog);
    // Any result that names no button, including 0 from closing the dialog, becomes nullopt.
    if (result < 2 || result - 2 >= actions.size())
        co_return std::nullopt;
    co_return result - 2;
}

QCoro::Task<std::optional<bool>> ArrangeDialogs::askUnsavedChanges(QWidget *context)
{
    QList<Action> actions{{QStringLiteral("Save"), QStringLiteral("UnsavedChangesSave"), ActionStyle::filled},
                          {QStringLiteral("No"), QStringLiteral("UnsavedChangesNo"), ActionStyle::text}};
    const std::optional<int> answer = co_await ask(context, unsavedChangesName(), QStringLiteral("Unsaved Changes"),
                                                   QStringLiteral("Do you want to save these changes?"), actions);
    if (!answer)
        co_return std::nullopt;
    // Save (index 0) gives true and No gives false. Closing the dialog gives nullopt, so the
    // caller can cancel.
    co_return *answer == 0;
}

QCoro::Task<bool> ArrangeDialogs::confirmDelete(QWidget *context)
{
    QList<Action> actions{{QStringLiteral("Cancel"), QStringLiteral("DeleteConfirmationCancel"), ActionStyle::text},
                          {QStringLiteral("Delete"), QStringLiteral("DeleteConfirmationDelete"), ActionStyle::danger}};
    const std::optional<int> answer = co_await ask(context, deleteConfirmationName(), QStringLiteral("Delete Confirmation"),
                                                   QStringLiteral("Do you really want to delete this item?"), actions);
    // Only an explicit Delete (index 1) confirms. Cancel and closing the dialog both give false.
    co_return answer && *answer == 1;
}

QCoro::Task<std::optional<QString>> ArrangeDialogs::saveFilePath(QWidget *context, QString title, QString proposedName,
                                                                 QString folder)
{
    auto dialog = std::make_shared<QFileDialog>(nullptr, title, folder);
    dialog->setObjectName(saveFileDialogName());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);
    placeOver(dialog.get(), context);
    const int result = co_await runDialog(dialog);
    // Read after finished, while the shared_ptr still keeps the dialog alive.
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<std::optional<QString>> ArrangeDialogs::openJsonFilePath(QWidget *context, QString folder)
{
    // Only files matching *.json are offered, and ExistingFile below requires a file that already
    // exists.
    auto dialog = std::make_shared<QFileDialog>(nullptr, QString(), folder, QStringLiteral("JSON (*.json)"));
    dialog->setObjectName(openFileDialogName());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    placeOver(dialog.get(), context);
    const int result = co_await runDialog(dialog);
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty())
        co_return std::nullopt;
    co_return files.first();
}
