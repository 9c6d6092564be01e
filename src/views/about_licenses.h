#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QListWidget;
class QTextBrowser;

// One open-source component the console ships with.
struct OpenSourceComponent
{
    QString name;
    QString licenseName;
    QString notice;             // copyright lines and what the component is used for
    QStringList licenseFiles;   // resource paths of the full licence texts
};

// The licence page: the open-source components of the console with their licence texts.
class TorvaLicensePage : public QDialog
{
    Q_OBJECT
public:
    explicit TorvaLicensePage(const QString &applicationVersion, QWidget *parent = nullptr);

    static QList<OpenSourceComponent> components();
    // Notice followed by the full licence texts of one component.
    static QString licenseText(const OpenSourceComponent &component);

    QListWidget *componentList() const { return _list; }
    QTextBrowser *textView() const { return _text; }

private:
    void showComponent(int row);

    QList<OpenSourceComponent> _components;
    QListWidget *_list;
    QTextBrowser *_text;
};
