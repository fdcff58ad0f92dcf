#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication l_app(argc, argv);
    QLabel l_label(QStringLiteral("Quorvane"));
    l_label.setWindowTitle(QStringLiteral("Quorvane"));
    l_label.resize(640, 480);
    l_label.show();
    return l_app.exec();
}
