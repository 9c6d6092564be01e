/*
 * Builds the About box: a frameless, translucent dialog whose rounded card is painted by
 * paintEvent, holding a logo, the version text, a button that opens the licence page, a button
 * that opens the user guide when a guide file is found, and a notice line. The dialog filters the
 * notice line's hover events: entering starts a single-shot timer that swaps the notice for the
 * credit text, and leaving or hiding the dialog deletes the timer and restores the notice. show()
 * makes a dialog that deletes itself when closed.
 */
#include "about_dialog.h"

#include "about_licenses.h"
#include "my_uikits/circular_button.h"
#include "my_uikits/qm_theme.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The logo is scaled to 68 device-independent pixels times the screen's pixel ratio and then
// tagged with that ratio, so at a ratio of 2 it is 136x136 physical pixels drawn in a 68x68 area;
// a missing resource leaves an empty black box.
QLabel *logoBox(QWidget *parent)
{
    auto *box = new QLabel(parent);
    box->setObjectName(QStringLiteral("AboutLogo"));
    box->setFixedSize(80, 80);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("QLabel#AboutLogo { background: black; border-radius: 6px; }"));
    const qreal dpr = parent->devicePixelRatioF();
    QPixmap logo(QStringLiteral(":/assets/images/dark/appbar_torva_logo.png"));
    if (!logo.isNull()) {
        logo = logo.scaled(QSize(68, 68) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        logo.setDevicePixelRatio(dpr);
        box->setPixmap(logo);
    }
    return box;
}

} // namespace

QString TorvaAboutDialog::noticeText()
{
    return QStringLiteral("© TORVA. All rights reserved.");
}

QString TorvaAboutDialog::creditText()
{
    return QStringLiteral("Made with patience by the Ombrevo team.");
}

TorvaAboutDialog *TorvaAboutDialog::show(QWidget *context, const QString &versionText)
{
    // open() shows the dialog window-modal over the context's top-level window and returns at
    // once; with WA_DeleteOnClose the dialog is freed when closed, so the returned pointer is only
    // usable while the box is open.
    auto *dialog = new TorvaAboutDialog(versionText, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

TorvaAboutDialog::TorvaAboutDialog(const QString &versionText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _versionText(versionText)
{
    setObjectName(QStringLiteral("TorvaAboutDialog"));
    setWindowTitle(QStringLiteral("About Ombrevo"));
    setModal(true);
    // With no frame and a translucent background only the rounded card painted in paintEvent is
    // visible; the corners outside it stay transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(390, 210);

    auto *column = new QVBoxLayout(this);
    // A 6-pixel inner margin, plus room for the close button in the corner.
    column->setContentsMargins(6 + 14, 6 + 22, 6 + 40, 6 + 8);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(logoBox(this), 0, Qt::AlignTop);
    top->addStretch(1);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(QStringLiteral("Ombrevo"), this);
    name->setFont(QmTheme::font(22, QFont::Bold));
    name->setAlignment(Qt::AlignRight);
    auto *version = new QLabel(versionText, this);
    version->setObjectName(QStringLiteral("AboutVersion"));
    version->setFont(QmTheme::font(12, QFont::Light));
    version->setAlignment(Qt::AlignRight);
    version->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    _licenses = new QPushButton(QStringLiteral("VIEW OPEN SOURCE LICENSES"), this);
    _licenses->setObjectName(QStringLiteral("AboutLicenses"));
    _licenses->setFlat(true);
    _licenses->setCursor(Qt::PointingHandCursor);
    _licenses->setFont(QmTheme::font(11, QFont::DemiBold));
    _licenses->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 0px 6px 8px; text-align: right; }"
                                            "QPushButton:hover { color: %2; }")
                                 .arg(QmTheme::primary().name(), QmTheme::onAccent().name()));
    // The guide is looked up once here to set the button's enabled state and tooltip; when a file
    // is found, the tooltip shows its path.
    const QString guide = guideFile();
    _guide = new QPushButton(QStringLiteral("USER GUIDE"), this);
    _guide->setObjectName(QStringLiteral("AboutGuide"));
    _guide->setFlat(true);
    _guide->setCursor(Qt::PointingHandCursor);
    _guide->setFont(_licenses->font());
    // Reuses the licence button's style and adds a colour for the disabled state, so a missing
    // guide shows a greyed button.
    _guide->setStyleSheet(_licenses->styleSheet()
                          + QStringLiteral("QPushButton:disabled { color: %1; }").arg(QmTheme::onSurfaceVariant().name()));
    _guide->setEnabled(!guide.isEmpty());
    _guide->setToolTip(guide.isEmpty() ? QStringLiteral("The user guide is installed with the Debian package") : guide);
    texts->addWidget(name);
    texts->addWidget(version);
    texts->addSpacing(6);
    texts->addWidget(_licenses, 0, Qt::AlignRight);
    texts->addWidget(_guide, 0, Qt::AlignRight);
    texts->addStretch(1);
    top->addLayout(texts);
    column->addLayout(top);
    column->addStretch(1);

    _notice = new QLabel(noticeText(), this);
    _notice->setObjectName(QStringLiteral("AboutNotice"));
    _notice->setAlignment(Qt::AlignCenter);
    _notice->setFont(QmTheme::font(12));
    _notice->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    // WA_Hover makes the label receive the Enter and Leave events that eventFilter turns into the
    // credit timer.
    _notice->setAttribute(Qt::WA_Hover);
    _notice->installEventFilter(this);
    column->addWidget(_notice);

    _close = new CircularButton([this] { close(); }, this);
    // The close button is placed by hand, not by the layout, 1 pixel in from the top-right corner;
    // the wider right and top layout margins keep the other widgets clear of it.
    _close->move(width() - 1 - _close->width(), 1);

    connect(_licenses, &QPushButton::clicked, this, &TorvaAboutDialog::openLicensePage);
    connect(_guide, &QPushButton::clicked, this, &TorvaAboutDialog::openGuide);
}

QString TorvaAboutDialog::guideFileFor(const QString &programFolder)
{
    const QDir dir(programFolder);
    // The installed layout is tried before the build-folder layout and the first regular file
    // found wins; for a program in /usr/bin that is /usr/share/doc/ombrevo/guide/index.html, and
    // canonicalFilePath resolves the "..".
    for (const QString &relative : {QStringLiteral("../share/doc/ombrevo/guide/index.html"), QStringLiteral("guide/index.html")}) {
        const QFileInfo page(dir.filePath(relative));
        if (page.isFile())
            return page.canonicalFilePath();
    }
    return QString();
}

QString TorvaAboutDialog::guideFile()
{
    return guideFileFor(QCoreApplication::applicationDirPath());
}

void TorvaAboutDialog::openGuide()
{
    // Looked up again: the package may have been installed or removed since the box opened.
    const QString page = guideFile();
    // An empty path means neither location has the file, and nothing is opened.
    if (!page.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

bool TorvaAboutDialog::isCreditTimerRunning() const
{
    // False both when no timer exists (the QPointer turns null once the timer is deleted) and when
    // the single-shot timer has already fired.
    return _creditTimer && _creditTimer->isActive();
}

void TorvaAboutDialog::setShowCredit(bool show)
{
    _showCredit = show;
    _notice->setText(show ? creditText() : noticeText());
}

bool TorvaAboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _notice) {
        if (event->type() == QEvent::Enter) {
            delete _creditTimer; // an earlier timer is cancelled first
            _creditTimer = new QTimer(this);
            _creditTimer->setSingleShot(true);
            connect(_creditTimer, &QTimer::timeout, this, [this] { setShowCredit(true); });
            // After creditDelayMs of uninterrupted hover the lambda switches the line to the
            // credit text; a new Enter before that replaces the timer and starts the full delay
            // again.
            _creditTimer->start(creditDelayMs);
        } else if (event->type() == QEvent::Leave) {
            // Deleting through a null QPointer does nothing, so a Leave without a pending timer is
            // fine; the notice text is restored even if the credit never showed.
            delete _creditTimer;
            setShowCredit(false);
        }
    }
    // The event is always passed on, so the label still receives its own hover events.
    return QDialog::eventFilter(watched, event);
}

void TorvaAboutDialog::hideEvent(QHideEvent *event)
{
    // Hiding, closing included, cancels a pending timer and resets the line, so a box shown again
    // starts with the notice.
    delete _creditTimer;
    setShowCredit(false);
    QDialog::hideEvent(event);
}

void TorvaAboutDialog::openLicensePage()
{
    // Each click makes a new licence page, a child of this dialog, which deletes itself when
    // closed.
    auto *page = new TorvaLicensePage(_versionText, this);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->open();
}

void TorvaAboutDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is inset by half a pixel so that the 1-pixel outline lies on whole pixels inside
    // the widget instead of being cut at its edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    p.fillPath(shape, QmTheme::surfaceHigh());
    p.setPen(QPen(QmTheme::outline(), 1));
    p.drawPath(shape);
}
