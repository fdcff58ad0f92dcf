// The developer views of the store. No control of the window leads here; a developer connects the slots
// while looking into a running program.
#include "shell/MainWindow.h"

#include "settings/DataDialog.h"
#include "settings/TypeNavigatorDialog.h"

void MainWindow::OnShowData()
{
    // A closed dialog has deleted itself, and the pointer with it: the next call builds a fresh one.
    if (!mp_dataDialog)
        mp_dataDialog = new DataDialog(&d, this);
    mp_dataDialog->show();
}

void MainWindow::OnTypeNavigator()
{
    if (!mp_typeNavigatorDialog)
    {
        mp_typeNavigatorDialog = new TypeNavigatorDialog(this);
        mp_typeNavigatorDialog->Init();
    }
    mp_typeNavigatorDialog->show();
}
