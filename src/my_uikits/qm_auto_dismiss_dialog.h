#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

enum class QmDialogStyle { info, warning, error };

// A self-closing message over a transparent barrier that covers the window: the panel shows an
// information icon and the message at 30 px on a colour chosen by the style (info white,
// warning orange, error red). It closes itself after `seconds`, or earlier on a click outside the
// panel (or Escape), which cancels its timer. The timer starts when it is shown.
class QmAutoDismissDialog : public QWidget
{
    Q_OBJECT
public:
    QmAutoDismissDialog(const QString &message, int seconds, QmDialogStyle style, QWidget *window);

    // Opens a 3-second warning over context's window.
    static QmAutoDismissDialog *showWarning(QWidget *context, const QString &message);

    // A new record: message, display time and style; the colour is worked out again.
    void setRecord(const QString &message, int seconds, QmDialogStyle style);

    QString message() const { return _message; }
    int seconds() const { return _seconds; }
    QmDialogStyle style() const { return _style; }
    QColor backgroundColour() const;
    QWidget *panel() const { return _panel; }
    bool isTimerRunning() const;

    static QColor colourForStyle(QmDialogStyle style);

signals:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void applyRecord();
    void place();

    QString _message;
    int _seconds;
    QmDialogStyle _style;
    QWidget *_panel;
    QLabel *_icon;
    QLabel *_text;
    QPointer<QTimer> _timer;
};
