/*
 * Builds the licence page: a fixed table of open-source components, a list naming each component
 * with its licence, and a text view that shows the selected component's notice followed by its
 * full licence texts read from the program's resources. Selecting a row calls showComponent, which
 * looks the component up by the row index in the same table, so the list rows and the table must
 * keep the same order. The window title and subtitle switch language when the default locale's
 * language is Chinese.
 */
#include "about_licenses.h"

#include "my_uikits/circular_button.h"
#include "my_uikits/qm_theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Resource paths shared by several components; two entries list the LGPL text followed by the GPL
// text it adds its permissions to.
const QString lgpl3 = QStringLiteral(":/assets/licenses/LGPL-3.0.txt");
const QString gpl3 = QStringLiteral(":/assets/licenses/GPL-3.0.txt");
const QString mitQCoro = QStringLiteral(":/assets/licenses/MIT-QCoro.txt");

// The page's own few words follow the interface language like the rest of the toolkit.
bool chinese()
{
    // A default-constructed QLocale is the application's default locale, which follows any default
    // the program sets, not only the system setting.
    return QLocale().language() == QLocale::Chinese;
}

QString readResource(const QString &path)
{
    // A resource that cannot be opened yields an empty string, so the page shows the separator
    // with nothing after it rather than failing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

QList<OpenSourceComponent> TorvaLicensePage::components()
{
    // The order of this list is the order of the rows on the page, and showComponent indexes it by
    // row.
    return {
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0"),
         QStringLiteral("Qt Core, Qt GUI, Qt Widgets, Qt Network, Qt D-Bus, Qt SVG and the Qt translations.\n"
                        "Copyright (C) The Qt Company Ltd. and other contributors.\n"
                        "Used under the GNU Lesser General Public License version 3, which adds its permissions "
                        "to the GNU General Public License version 3 (both texts follow)."),
         {lgpl3, gpl3}},
        {QStringLiteral("Qt Charts"), QStringLiteral("GPL-3.0"),
         QStringLiteral("Copyright (C) The Qt Company Ltd.\n"
                        "Used under the GNU General Public License version 3."),
         {gpl3}},
        {QStringLiteral("QCoro"), QStringLiteral("MIT"),
         QStringLiteral("C++ coroutines for Qt.\nCopyright (C) 2021-2022 Daniel Vrátil."), {mitQCoro}},
        {QStringLiteral("libserialport"), QStringLiteral("LGPL-3.0-or-later"),
         QStringLiteral("Cross-platform serial port access.\n"
                        "Copyright (C) 2010-2015 Bert Vermeulen, Uwe Hermann, Martin Ling, Matthias Heidbrink,\n"
                        "Aurelien Jacobs, Uffe Jakobsen.\n"
                        "Used under the GNU Lesser General Public License version 3 or later, which adds its "
                        "permissions to the GNU General Public License version 3 (both texts follow)."),
         {lgpl3, gpl3}},
    };
}

QString TorvaLicensePage::licenseText(const OpenSourceComponent &component)
{
    QString text = component.notice;
    // Each licence file is preceded by a blank line, a rule of 48 box-drawing characters and
    // another blank line; a component without files shows its notice alone.
    for (const QString &file : component.licenseFiles) {
        text += QStringLiteral("\n\n");
        text += QString(48, QChar(0x2500));
        text += QStringLiteral("\n\n");
        text += readResource(file);
    }
    return text;
}

TorvaLicensePage::TorvaLicensePage(const QString &applicationVersion, QWidget *parent)
    : QDialog(parent), _components(components())
{
    setObjectName(QStringLiteral("TorvaLicensePage"));
    setWindowTitle(chinese() ? QStringLiteral("许可") : QStringLiteral("Licenses"));
    setModal(true);
    resize(820, 600);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *name = new QLabel(QStringLiteral("Ombrevo"), this);
    name->setFont(QmTheme::font(26, QFont::Bold));
    auto *version = new QLabel(applicationVersion, this);
    version->setObjectName(QStringLiteral("LicenseVersion"));
    version->setFont(QmTheme::font(13));
    version->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    auto *subtitle = new QLabel(chinese() ? QStringLiteral("本软件使用的开源组件") : QStringLiteral("Open-source components this software uses"), this);
    subtitle->setFont(QmTheme::font(14));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::primary().name()));
    titles->addWidget(name);
    titles->addWidget(version);
    titles->addSpacing(4);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto *closeButton = new CircularButton([this] { close(); }, this);
    header->addWidget(closeButton, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(14);
    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("LicenseComponents"));
    _list->setFixedWidth(220);
    _list->setFont(QmTheme::font(14));
    // Each row shows the component's name and licence on two lines; the fixed 54-pixel height
    // leaves room for both.
    for (const OpenSourceComponent &c : std::as_const(_components)) {
        auto *item = new QListWidgetItem(c.name + QLatin1Char('\n') + c.licenseName, _list);
        item->setSizeHint(QSize(0, 54));
    }
    body->addWidget(_list);
    _text = new QTextBrowser(this);
    _text->setObjectName(QStringLiteral("LicenseText"));
    // A monospace font with wrapping at the widget width keeps the plain licence texts in their
    // columns without horizontal scrolling.
    _text->setFont(QmTheme::monoFont(12));
    _text->setLineWrapMode(QTextEdit::WidgetWidth);
    _text->document()->setDocumentMargin(14);
    body->addWidget(_text, 1);
    column->addLayout(body, 1);

    // Connected before setCurrentRow(0), so selecting the first row fills the text view as soon as
    // the page is built.
    connect(_list, &QListWidget::currentRowChanged, this, &TorvaLicensePage::showComponent);
    _list->setCurrentRow(0);
}

void TorvaLicensePage::showComponent(int row)
{
    // Guards against -1, which the list reports when no row is current, and against rows past the
    // end of the table.
    if (row < 0 || row >= _components.size())
        return;
    // setPlainText shows the licence text literally, so nothing in it is read as HTML.
    _text->setPlainText(licenseText(_components.at(row)));
}
