// The main window's doors to the settings views: the colour dialog of the options page and the notice of a
// newer build that the update check reports.
#include "shell/MainWindow.h"

#include "settings/ColorSelectionDialog.h"
#include "settings/NewVersionDialog.h"
#include "settings/UpdateChecker.h"

#include <QUrl>

void MainWindow::SetUpdateCheckSource(const QUrl& i_url, int i_timeoutMs)
{
    mp_updateChecker->SetSource(i_url, i_timeoutMs);
}

void MainWindow::OnSelectColors()
{
    auto* lp_dialog = new ColorSelectionDialog(this);
    lp_dialog->show();
}

void MainWindow::OnNewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description)
{
    auto* lp_dialog = new NewVersionDialog(i_version, i_downloadLink, i_description, this);
    lp_dialog->setWindowFlags(lp_dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    lp_dialog->show();
}
