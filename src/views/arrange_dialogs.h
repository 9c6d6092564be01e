#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

// The modal dialogs of the Device Arrangement tab. Each dialog is owned by the waiting task (never
// by a widget that could go away during the wait) and is centred over the context's window.
class ArrangeDialogs
{
public:
    enum class ActionStyle { text, filled, danger };
    struct Action {
        QString text;
        QString objectName;
        ActionStyle style = ActionStyle::text;
    };

    // A question with its actions in order; answers the index of the chosen action, or none when
    // the dialog is dismissed (Escape, closed).
    static QCoro::Task<std::optional<int>> ask(QWidget *context, QString objectName, QString title, QString text,
                                               QList<Action> actions);

    // "Unsaved Changes": "Do you want to save these changes?" with "Save" (yes) and "No" (no);
    // none when dismissed.
    static QCoro::Task<std::optional<bool>> askUnsavedChanges(QWidget *context);
    // "Delete Confirmation": "Do you really want to delete this item?" with "Cancel" and a red
    // "Delete"; answers true only for "Delete".
    static QCoro::Task<bool> confirmDelete(QWidget *context);

    // The save-file dialog with a title and a proposed file name (in folder when given); answers
    // the chosen path or none when cancelled.
    static QCoro::Task<std::optional<QString>> saveFilePath(QWidget *context, QString title, QString proposedName,
                                                            QString folder);
    // The open-file dialog for ".json" files; answers the chosen path or none when cancelled.
    static QCoro::Task<std::optional<QString>> openJsonFilePath(QWidget *context, QString folder);

    // Object names of the dialogs (for tests and style).
    static QString unsavedChangesName() { return QStringLiteral("UnsavedChangesDialog"); }
    static QString deleteConfirmationName() { return QStringLiteral("DeleteConfirmationDialog"); }
    static QString saveFileDialogName() { return QStringLiteral("SaveRackFileDialog"); }
    static QString openFileDialogName() { return QStringLiteral("OpenRackFileDialog"); }
};
