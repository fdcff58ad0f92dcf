/*
 * Keeps one row of browse and upload tabs and ties each page to its user through the store: a user
 * item leads to a tab item holding the page's address, which OpenTab trusts after finding that
 * page in the tab row. A browse tab opens empty and asks for the list, which arrives later through
 * OnUserShare and is handed to the tab to build. An upload tab is filled at once from the own
 * share. Init hooks up the toolbar and the messenger, so both must exist by then; whichever is
 * missing is skipped and not tried again.
 */
#include "sharing_views/SharesForm.h"

#include "peers/PeerMessenger.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareDataBuilder.h"
#include "sharing_views/ShareForm.h"
#include "sharing_views/ShareTreeView.h"
#include "sharing_views/UploadForm.h"
#include "store/GeneralFunctions.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "ui/UIFunctions.h"

#include <QVBoxLayout>

#include <limits>

SharesForm* sharesForm = nullptr;

SharesForm::SharesForm(QWidget* ip_parent) : QWidget(ip_parent)
{
    setObjectName(QStringLiteral("SharesForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(565, 363);
    mp_layout = new QVBoxLayout(this);
    mp_layout->setObjectName(QStringLiteral("verticalLayout"));
    mp_tabControl = new TabWidget(this);
    mp_tabControl->setObjectName(QStringLiteral("tabControl"));
    // Qt's close button just emits tabCloseRequested and leaves the page alone, so a click closes
    // nothing until Init has connected OnTabCloseRequested.
    mp_tabControl->setTabsClosable(true);
    mp_layout->addWidget(mp_tabControl);
    sharesForm = this;
}

SharesForm::~SharesForm()
{
    // A page built later takes over the global pointer, so an older page going away must not clear
    // it.
    if (sharesForm == this)
        sharesForm = nullptr;
}

void SharesForm::Init()
{
    DeclareShareViewTypes();
    connect(mp_tabControl, &QTabWidget::tabCloseRequested, this, &SharesForm::OnTabCloseRequested);
    if (actionBar)
    {
        struct Row
        {
            const char* set;
            const char* id;
            const char* caption;
            const char* icon;
            bool needsSelection;
        };
        // The two upload ids are the ones that need a selection, and UploadForm acts on them
        // itself. The expand and collapse ids are carried out by OnToolBarActionTriggered below.
        // An id changed here has to change in its handler too, because they are matched as text.
        static const Row c_rows[] = {
            {"share_folders", "expand_level", "Expand Level", ":/icons/browse_icon", false},
            {"share_folders", "collapse_all", "Collapse All", ":/icons/browse_icon", false},
            {"share_folders", "expand_all", "Expand All", ":/icons/browse_icon", false},
            {"upload_folders", "upload_share_folder", "Upload Folder", ":/icons/transfer_icon", true},
            {"upload_folders", "expand_level", "Expand Level", ":/icons/browse_icon", false},
            {"upload_folders", "collapse_all", "Collapse All", ":/icons/browse_icon", false},
            {"upload_folders", "expand_all", "Expand All", ":/icons/browse_icon", false},
            {"upload_files", "upload_share_file", "Upload File", ":/icons/transfer_icon", true},
        };
        for (const Row& l_row : c_rows)
            actionBar->AddSetAction(QString::fromLatin1(l_row.set), QString::fromLatin1(l_row.id),
                                    QString::fromLatin1(l_row.caption), QString::fromLatin1(l_row.icon),
                                    l_row.needsSelection);
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &SharesForm::OnToolBarActionTriggered);
    }
    if (peerMessenger)
    {
        // A tab waits for its first list only; a list for a tab that shows one is not read at all.
        peerMessenger->SetWholeShareListAwaited(
            [](const QString& i_user)
            {
                // Looked up with HasItem, so asking about an unknown user yields null and the
                // answer no, without adding a user item to the store.
                const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
                return l_user.IsNotNull() && l_user.IsConnected("user_share_tab") &&
                       !l_user.IsConnected("user_share");
            });
        connect(peerMessenger, &PeerMessenger::UserShare, this, &SharesForm::OnUserShare);
        connect(peerMessenger, &PeerMessenger::UserShareTooLarge, this, &SharesForm::OnUserShareTooLarge);
        connect(peerMessenger, &PeerMessenger::UserShareUnreadable, this, &SharesForm::OnUserShareUnreadable);
    }
}

// Qt reads a single "&" in a tab text as a mnemonic mark and a doubled one as the character: "R&D"
// becomes "R&&D" and is drawn as "R&D".
QString SharesForm::TabText(const QString& i_text)
{
    QString l_text = i_text;
    return l_text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Walks the open pages and compares addresses as plain numbers, so the stored one is not
// dereferenced. The cast is made on the live page that matched: if that page is of the other kind,
// the result is null and not a wrongly typed pointer. Callers treat null as "no such tab".
template <class Form> Form* SharesForm::OpenTab(const ItemPtr& i_tabItem) const
{
    if (i_tabItem.IsNull())
        return nullptr;
    // The address is compared with the open pages before it is used: an item left by a tab that is gone
    // must never be taken for a live one.
    const std::uintptr_t l_address = i_tabItem.AsPointerValue();
    for (int l_index = 0; l_index < mp_tabControl->count(); ++l_index)
    {
        QWidget* lp_page = mp_tabControl->widget(l_index);
        if (reinterpret_cast<std::uintptr_t>(lp_page) == l_address)
            return qobject_cast<Form*>(lp_page);
    }
    return nullptr;
}

// A second call for the same user finds the open tab and merely brings it to the front; no new
// request is sent. GetItem is used because the user may not be in the store yet.
ShareForm* SharesForm::OpenShareBrowse(QString i_user)
{
    // Declared here as well as in Init, so opening a tab does not depend on Init having run.
    DeclareShareViewTypes();
    const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    const ItemPtr l_tabItem = l_user["user_share_tab"];
    ShareForm* lp_tab = OpenTab<ShareForm>(l_tabItem);
    if (!lp_tab)
    {
        // The item names a page that is no longer in the tab row. It goes before the new tab is
        // made, so the user is not left linked to a dead address beside the new one.
        if (l_tabItem.IsNotNull())
            l_tabItem.Remove();
        lp_tab = new ShareForm(i_user, this);
        mp_tabControl->addTab(lp_tab, TabText(i_user));
        // Asked for after addTab, because OnUserShare looks for the tab among the pages in the row
        // and drops a list whose tab it cannot find.
        if (peerMessenger)
            peerMessenger->GetUserSharedFiles(i_user);
    }
    FocusWidgetAndParents(lp_tab);
    return lp_tab;
}

// The own share is collected when the tab is created. Calling this again while the tab is open
// shows the same snapshot, so folders shared since then appear after the tab has been closed and
// opened anew.
UploadForm* SharesForm::OpenUploadBrowse(QString i_user)
{
    DeclareShareViewTypes();
    const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    const ItemPtr l_tabItem = l_user["upload_share_tab"];
    UploadForm* lp_tab = OpenTab<UploadForm>(l_tabItem);
    if (!lp_tab)
    {
        if (l_tabItem.IsNotNull())
            l_tabItem.Remove();
        lp_tab = new UploadForm(i_user, this);
        mp_tabControl->addTab(lp_tab, TabText(QStringLiteral("Upload to ") + i_user));
        FileInfoMap l_map;
        AttributeTranslationTable l_table;
        // Without a manager the map stays empty, and the tab is given a share built from an empty
        // list.
        if (sharedFoldersManager)
            sharedFoldersManager->GetSharedFilesAsUserShare(i_user, l_map, l_table);
        lp_tab->SetShare(CreateUserShareData(l_map, l_table));
    }
    FocusWidgetAndParents(lp_tab);
    return lp_tab;
}

// Builds the whole structure within the call: Step gets the largest possible allowance and is
// repeated until it reports nothing left. The caller waits for all of it, however long the list.
// The translation table is not used.
ItemPtr SharesForm::CreateUserShareData(FileInfoMap& i_share, AttributeTranslationTable&)
{
    ShareDataBuilder l_builder(i_share);
    while (l_builder.Step(std::numeric_limits<size_t>::max()))
    {
    }
    return l_builder.Share();
}

// Takes a list for a tab that is still waiting. The checks cover a share already linked to the
// user, one the tab already holds, and one still being built over several turns; in each case the
// new list is ignored.
void SharesForm::OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable&)
{
    const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    ShareForm* lp_tab = OpenTab<ShareForm>(l_user["user_share_tab"]);
    // The tab may have been closed while the list was on its way; the list is then dropped.
    if (!lp_tab)
        return;
    // A tab shows one share for its whole life: a further list would take the shown structure out of the
    // store while its rows stay on screen, so it changes nothing here.
    if (l_user["user_share"].IsNotNull() || lp_tab->Share().IsNotNull() || lp_tab->IsBuilding())
        return;
    // A large list is taken over by the tab and built over the next turns of the event loop.
    lp_tab->BuildShare(i_share, l_user);
}

// Neither the user nor a tab is created for the message: if the tab has been closed meanwhile,
// nothing happens.
void SharesForm::OnUserShareTooLarge(QString i_user)
{
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
    if (l_user.IsNull())
        return;
    if (ShareForm* lp_tab = OpenTab<ShareForm>(l_user["user_share_tab"]))
        lp_tab->ShowListTooLarge();
}

void SharesForm::OnUserShareUnreadable(QString i_user)
{
    const ItemPtr l_user = d.GetType("user")->HasItem(Value(i_user));
    if (l_user.IsNull())
        return;
    if (ShareForm* lp_tab = OpenTab<ShareForm>(l_user["user_share_tab"]))
        lp_tab->ShowListUnreadable();
}

// removeTab takes the page out of the row without deleting it, and Delete then lets the page wind
// itself down. From the removal on, OpenTab no longer finds it, so opening the same user again
// makes a fresh tab even while the old page still exists.
void SharesForm::OnTabCloseRequested(int i_tabIndex)
{
    QWidget* lp_page = mp_tabControl->widget(i_tabIndex);
    // The tab control returns null for an index out of range.
    if (!lp_page)
        return;
    mp_tabControl->removeTab(i_tabIndex);
    if (auto* lp_browse = qobject_cast<ShareForm*>(lp_page))
        lp_browse->Delete();
    else if (auto* lp_upload = qobject_cast<UploadForm*>(lp_page))
        lp_upload->Delete();
}

// Acts on the tab in front, whichever widget raised the action. Ids other than the three below,
// such as the upload ones, fall through without effect.
void SharesForm::OnToolBarActionTriggered(QWidget*, QString i_action)
{
    QWidget* lp_current = mp_tabControl->currentWidget();
    if (!lp_current)
        return;
    auto* lp_tab = qobject_cast<ShareTabForm*>(lp_current);
    if (!lp_tab)
        return;
    if (i_action == QLatin1String("expand_level"))
        lp_tab->ExpandLevel();
    else if (i_action == QLatin1String("collapse_all"))
        lp_tab->CollapseAll();
    else if (i_action == QLatin1String("expand_all"))
        lp_tab->ExpandAll();
}
