#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;
class QTimer;
class CircularButton;

// The About box: logo, product name, the version of the build, a button to the licence page of
// the open-source components, a button that opens the user guide in the browser, and a notice line that turns into a credit line after the pointer
// has rested on it for 20 seconds.
class TorvaAboutDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::show;
    // Opens the About box as a modal dialog over context.
    static TorvaAboutDialog *show(QWidget *context, const QString &versionText);

    TorvaAboutDialog(const QString &versionText, QWidget *parent = nullptr);

    bool showCredit() const { return _showCredit; }
    bool isCreditTimerRunning() const;
    QLabel *noticeLine() const { return _notice; }
    QPushButton *licenseButton() const { return _licenses; }
    QPushButton *guideButton() const { return _guide; }
    CircularButton *closeButton() const { return _close; }
    QString versionText() const { return _versionText; }

    // The user guide's page for a program in programFolder: installed beside it
    // (<prefix>/bin -> <prefix>/share/doc/ombrevo/guide), or in the build folder the programs sit at
    // the top of (<build>/guide, made by the `guide` target). Empty when there is none.
    static QString guideFileFor(const QString &programFolder);
    // The same for the running program.
    static QString guideFile();

    static QString noticeText();
    static QString creditText();
    static constexpr int creditDelayMs = 20000;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setShowCredit(bool show);
    void openLicensePage();
    void openGuide();

    QString _versionText;
    bool _showCredit = false;
    QLabel *_notice;
    QPushButton *_licenses;
    QPushButton *_guide;
    CircularButton *_close;
    QPointer<QTimer> _creditTimer;
};
