// An upload tab: the own share as one user may see it, a snapshot taken when the tab opened, in the same
// folder tree, file list and filter as a browse tab, with two toolbar actions that offer files and whole
// folders to that user. It acts only on actions its own trees raise, and its share belongs to it alone.
#pragma once

#include "sharing_views/ShareTabForm.h"

class Ui_UploadForm : public Ui_ShareTab
{
public:
    void setupUi(QWidget* ip_form);
};

class UploadForm : public ShareTabForm
{
    Q_OBJECT

public:
    UploadForm(QString i_user, QWidget* ip_parent = nullptr);
    ~UploadForm() override;

    // Once, right after construction.
    void SetShare(ItemPtr i_share);
    // Closes the tab: at once its item is gone, so a new upload tab for the user starts afresh; its rows and
    // its share then go a slice per turn of the event loop beside every other task, and the tab itself once
    // they are gone. A second call does nothing.
    void Delete();

    Ui_UploadForm* Form() const { return static_cast<Ui_UploadForm*>(TabUi()); }

public slots:
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);

private:
    // Every file of the folder and of all folders below it, whatever the filter hides, as PushFolder hands
    // them on, also after the tab has closed.
    void UploadFolder(ItemPtr i_folder);
    void UploadFile(const ItemPtr& i_file);
    FolderPushes::Queue FolderQueue() const override;
    void MarkQueued(const ItemPtr& i_file) override;

    bool m_closing = false;
};
