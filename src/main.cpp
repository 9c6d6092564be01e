#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Ombrevo"));
    label.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    label.show();
    return app.exec();
}
