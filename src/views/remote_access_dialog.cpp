#include "remote_access_dialog.h"

#include "my_uikits/qm_theme.h"
#include "remote/remote_access.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

RemoteAccessDialog::RemoteAccessDialog(RemoteAccess &access, QWidget *parent) : QDialog(parent), _access(&access)
{
    setObjectName(QStringLiteral("RemoteAccessDialog"));
    setWindowTitle(QStringLiteral("Remote access"));
    auto *column = new QVBoxLayout(this);

    auto *intro = new QLabel(QStringLiteral("Serve this console's channels to tablets, phones and control surfaces: "
                                            "a live page for a browser, and a JSON and WebSocket API."),
                             this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    _serve = new QCheckBox(QStringLiteral("Serve the live page and the API"), this);
    _serve->setObjectName(QStringLiteral("RemoteServe"));
    column->addWidget(_serve);

    auto *form = new QFormLayout;
    _local = new QRadioButton(QStringLiteral("This computer only (127.0.0.1)"), this);
    _local->setObjectName(QStringLiteral("RemoteLocal"));
    _network = new QRadioButton(QStringLiteral("The network (needs a token file)"), this);
    _network->setObjectName(QStringLiteral("RemoteNetwork"));
    // The button group makes the two choices exclusive, and _load always checks exactly one of
    // them.
    auto *where = new QButtonGroup(this);
    where->addButton(_local);
    where->addButton(_network);
    auto *whereBox = new QVBoxLayout;
    whereBox->addWidget(_local);
    whereBox->addWidget(_network);
    form->addRow(QStringLiteral("Listen on"), whereBox);

    _port = new QSpinBox(this);
    _port->setObjectName(QStringLiteral("RemotePort"));
    // Port numbers run from 1 to 65535, so 0 cannot be entered.
    _port->setRange(1, 65535);
    form->addRow(QStringLiteral("Port"), _port);

    _tokenFile = new QLineEdit(this);
    _tokenFile->setObjectName(QStringLiteral("RemoteTokenFile"));
    _tokenFile->setPlaceholderText(QStringLiteral("none"));
    _tokenFile->setMinimumWidth(260);
    _chooseToken = new QPushButton(QStringLiteral("Choose…"), this);
    _newToken = new QPushButton(QStringLiteral("New token file…"), this);
    _newToken->setObjectName(QStringLiteral("RemoteNewToken"));
    _clearToken = new QPushButton(QStringLiteral("None"), this);
    auto *tokenRow = new QVBoxLayout;
    tokenRow->addWidget(_tokenFile);
    auto *tokenButtons = new QHBoxLayout;
    tokenButtons->addWidget(_chooseToken);
    tokenButtons->addWidget(_newToken);
    tokenButtons->addWidget(_clearToken);
    tokenButtons->addStretch(1);
    tokenRow->addLayout(tokenButtons);
    form->addRow(QStringLiteral("Token file"), tokenRow);

    _control = new QCheckBox(QStringLiteral("Allow control (mute, squelch, frequency, group and channel, name)"), this);
    _control->setObjectName(QStringLiteral("RemoteControl"));
    form->addRow(QString(), _control);
    column->addLayout(form);

    auto *note = new QLabel(QStringLiteral("A client gives the token as a bearer token; the live page asks for it once. "
                                           "The token stays in its file: give that file to no one else."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    column->addWidget(note);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("RemoteStatus"));
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_status);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close, this);
    _applyButton = buttons->button(QDialogButtonBox::Apply);
    _applyButton->setObjectName(QStringLiteral("RemoteApply"));
    connect(_applyButton, &QPushButton::clicked, this, &RemoteAccessDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    connect(_serve, &QCheckBox::toggled, this, &RemoteAccessDialog::_updateEnabled);
    connect(_tokenFile, &QLineEdit::textChanged, this, &RemoteAccessDialog::_updateEnabled);
    connect(_chooseToken, &QPushButton::clicked, this, &RemoteAccessDialog::_chooseTokenFile);
    connect(_newToken, &QPushButton::clicked, this, &RemoteAccessDialog::_newTokenFile);
    // Clearing the field emits textChanged, so _updateEnabled then unchecks and disables control.
    connect(_clearToken, &QPushButton::clicked, _tokenFile, &QLineEdit::clear);
    // Every change of the settings, from any source, reloads the form.
    connect(&access, &RemoteAccess::changed, this, &RemoteAccessDialog::_load);
    // The count of stream clients follows while the dialog is open.
    _refresh = new QTimer(this);
    _refresh->setInterval(1000);
    connect(_refresh, &QTimer::timeout, this, &RemoteAccessDialog::_updateStatus);
    _refresh->start();
    // Loading comes after the connections, so the checks and texts it sets also run
    // _updateEnabled.
    _load();
}

RemoteAccessDialog *RemoteAccessDialog::show(RemoteAccess &access, QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    if (window) {
        // Only a dialog parented directly to the same window counts. With no context there is no
        // window and no search, and each call opens a new parentless dialog.
        if (auto *open = window->findChild<RemoteAccessDialog *>(QString(), Qt::FindDirectChildrenOnly)) {
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto *dialog = new RemoteAccessDialog(access, window);
    // Closing deletes the dialog, so the next call finds no child and builds a fresh one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The call is qualified because the static show hides QWidget::show by name inside this class.
    dialog->QDialog::show();
    return dialog;
}

void RemoteAccessDialog::_load()
{
    const RemoteAccess::Settings s = _access->settings();
    _serve->setChecked(s.enabled);
    (s.network ? _network : _local)->setChecked(true);
    _port->setValue(s.port);
    _tokenFile->setText(s.tokenFile);
    _control->setChecked(s.allowControl);
    _updateEnabled();
    _updateStatus();
}

void RemoteAccessDialog::_updateEnabled()
{
    const bool token = !_tokenFile->text().trimmed().isEmpty();
    // Another address than 127.0.0.1, and control, are refused without a token.
    _network->setEnabled(token || _network->isChecked());
    _control->setEnabled(token);
    if (!token)
        _control->setChecked(false);
}

void RemoteAccessDialog::_updateStatus()
{
    if (!_access)
        return;
    QString text;
    bool error = false;
    if (_access->isServing()) {
        const int clients = _access->streamClientCount();
        // The suffix gives "1 live client" but "0 live clients" and "3 live clients".
        text = QStringLiteral("Serving on %1 (%2 live client%3)")
                   .arg(_access->url())
                   .arg(clients)
                   .arg(clients == 1 ? QString() : QStringLiteral("s"));
        if (_access->settings().network)
            text += QStringLiteral(", on every address of this computer");
    } else if (!_access->lastError().isEmpty()) {
        text = QStringLiteral("Not serving: %1").arg(_access->lastError());
        error = true;
    } else {
        text = QStringLiteral("Off");
    }
    // An error reported while still serving is appended in parentheses and turns the line red as
    // well.
    if (_access->isServing() && !_access->lastError().isEmpty()) {
        text += QStringLiteral(" (%1)").arg(_access->lastError());
        error = true;
    }
    _status->setText(text);
    // An empty style sheet removes the red left by an earlier error.
    _status->setStyleSheet(error ? QStringLiteral("color: %1;").arg(QmTheme::error().name()) : QString());
}

void RemoteAccessDialog::apply()
{
    if (!_access)
        return;
    RemoteAccess::Settings s;
    s.enabled = _serve->isChecked();
    s.network = _network->isChecked();
    s.port = _port->value();
    s.tokenFile = _tokenFile->text().trimmed();
    s.allowControl = _control->isChecked();
    _access->apply(s);
    // The new status is shown at once rather than at the next timer tick.
    _updateStatus();
}

void RemoteAccessDialog::_chooseTokenFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Token file"), QDir::homePath());
    // A cancelled file dialog returns an empty path and leaves the field as it was.
    if (!path.isEmpty())
        _tokenFile->setText(path);
}

void RemoteAccessDialog::_newTokenFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("New token file"),
                                                      QDir::home().filePath(QStringLiteral("ombrevo-token.txt")));
    if (path.isEmpty())
        return;
    QString error;
    // On failure the field keeps its old path. The refresh timer replaces this message at its next
    // tick, within a second.
    if (!RemoteAccess::makeTokenFile(path, &error)) {
        _status->setText(QStringLiteral("No token file made: %1").arg(error));
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::error().name()));
        return;
    }
    // Filling the field enables the network choice and control through textChanged; nothing is
    // saved until Apply.
    _tokenFile->setText(path);
}
