#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class RemoteAccess;

// "Remote access" of the application bar: the network server of the window's bus (the live page
// for tablets and phones, the JSON and WebSocket API for control surfaces), off by default. Apply
// saves the settings and serves by them; the status line says where it serves, or why it does not.
class RemoteAccessDialog : public QDialog {
    Q_OBJECT
public:
    RemoteAccessDialog(RemoteAccess &access, QWidget *parent = nullptr);

    // Opens the dialog (one at a time per window) and answers it.
    static RemoteAccessDialog *show(RemoteAccess &access, QWidget *context);

    void apply();

private:
    void _load();
    void _updateEnabled();
    void _updateStatus();
    void _chooseTokenFile();
    void _newTokenFile();

    QPointer<RemoteAccess> _access;
    QCheckBox *_serve = nullptr;
    QRadioButton *_local = nullptr;
    QRadioButton *_network = nullptr;
    QSpinBox *_port = nullptr;
    QLineEdit *_tokenFile = nullptr;
    QPushButton *_chooseToken = nullptr;
    QPushButton *_newToken = nullptr;
    QPushButton *_clearToken = nullptr;
    QCheckBox *_control = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_applyButton = nullptr;
    QTimer *_refresh = nullptr;
};
