// The shares page: one browse tab per user whose share is being looked at and one upload tab per user the
// own share is offered to, the only way the rest of the program opens either, and the builder of the
// `user_share` structure a share list becomes in the store. It never keeps a second share for a user whose
// tab already shows one, and never follows a tab address that is not one of its own open tabs.
#pragma once

#include "sharing/FileInfoMap.h"
#include "store/Data.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;
class ShareForm;
class TabWidget;
class UploadForm;

class SharesForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    explicit SharesForm(QWidget* ip_parent = nullptr);
    ~SharesForm() override;

    // Once, before the state file is loaded: the view's store types, the action sets of its trees, and the
    // share lists and toolbar actions it follows.
    void Init();

    // Opens or reuses the user's tab and brings it to the front; a new browse tab asks for the share list.
    ShareForm* OpenShareBrowse(QString i_user);
    UploadForm* OpenUploadBrowse(QString i_user);

    // A new `user_share` holding the folders and files of the list, connected to nothing but its folders.
    static ItemPtr CreateUserShareData(FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    // The tab text of a user name: "&" shows as itself, never as a keyboard mnemonic.
    static QString TabText(const QString& i_text);

    TabWidget* Tabs() const { return mp_tabControl; }

public slots:
    void OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    // The user's list was over the size bound: the waiting tab says so instead of waiting for ever.
    void OnUserShareTooLarge(QString i_user);
    void OnUserShareUnreadable(QString i_user);
    void OnTabCloseRequested(int i_tabIndex);
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);

private:
    // The open tab whose address the item holds, or null when the item names no page of this page.
    template <class Form> Form* OpenTab(const ItemPtr& i_tabItem) const;

    QVBoxLayout* mp_layout = nullptr;
    TabWidget* mp_tabControl = nullptr;
};

extern SharesForm* sharesForm;
