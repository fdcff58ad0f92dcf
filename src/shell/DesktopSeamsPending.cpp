#include "DesktopSeamsPending.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

namespace
{

class RealDesktop : public ShellDesktop
{
public:
    void ShowInformation(QWidget* ip_parent, const QString& i_title, const QString& i_text) override
    {
        // Plain text: a login refusal carries the server's own words, which must never be taken for markup.
        QMessageBox l_box(QMessageBox::Information, i_title, i_text, QMessageBox::Ok, ip_parent);
        l_box.setTextFormat(Qt::PlainText);
        l_box.exec();
    }
    bool HasSystemTray() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
};

RealDesktop s_realDesktop;
ShellDesktop* sp_desktop = nullptr;

} // namespace

ShellDesktop& Desktop()
{
    return sp_desktop ? *sp_desktop : s_realDesktop;
}

ShellDesktop* SetDesktop(ShellDesktop* ip_desktop)
{
    ShellDesktop* lp_previous = sp_desktop;
    sp_desktop = ip_desktop;
    return lp_previous;
}
