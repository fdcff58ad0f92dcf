// What the status and privileges buttons of the action toolbar do when clicked.
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"

#include <QIcon>

void ActionSetToolBar::OnStatusButtonClicked()
{
    // The stored status decides, not the caption: the session may have changed it meanwhile.
    const bool l_wasAvailable =
        d.HasType("global") && GetSetting("availability_status") == QLatin1String("available");
    if (mp_availabilitySwitch)
        mp_availabilitySwitch->SetAvailable(!l_wasAvailable);
    else if (d.HasType("global"))
        SetSetting("availability_status", l_wasAvailable ? "away" : "available");
    if (!mp_statusButton)
        return;
    if (l_wasAvailable)
    {
        mp_statusButton->setIcon(QIcon(QStringLiteral(":/icons/away_icon")));
        mp_statusButton->setText(tr("Away"));
    }
    else
    {
        mp_statusButton->setIcon(QIcon(QStringLiteral(":/icons/online_icon")));
        mp_statusButton->setText(tr("Available"));
    }
}

QUrl ActionSetToolBar::PrivilegesPageUrl()
{
    const QString l_username = d.HasType("global") ? GetSetting("username") : QString();
    QUrl l_url;
    l_url.setScheme(QStringLiteral("http"));
    l_url.setHost(QStringLiteral(QUORVANE_WEB_HOST));
    l_url.setPath(QStringLiteral("/qtlogin.php"));
    // Percent-encoded, so that a name holding "&", "#" or "=" cannot change the query's meaning.
    l_url.setQuery(QStringLiteral("username=") + QString::fromLatin1(QUrl::toPercentEncoding(l_username)),
                   QUrl::StrictMode);
    return l_url;
}

void ActionSetToolBar::OnSupportQuorvaneButtonClicked()
{
    Desktop::Urls().OpenUrl(PrivilegesPageUrl());
}
