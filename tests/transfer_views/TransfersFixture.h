// What the Transfers page's tests share: the queue's test fixture (or the upload fixture with its shares),
// the page inside a tab of its own (so its caption can be read), store helpers that write upload records as
// the upload queue would, and readers of what a row shows.
#pragma once

#include "../transfers/QueueFixture.h"
#include "../transfers/UploadFixture.h"
#include "FakeDesktop.h"
#include "store/TurnScheduler.h"
#include "transfer_views/ProgressCell.h"
#include "transfer_views/TransfersForm.h"
#include "ui/TreeWidget.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <optional>

// What the shell declares before the page exists: the per-user menu reads these.
inline void DeclareUsersTypesOnce()
{
    static bool s_usersDeclared = false;
    if (s_usersDeclared)
        return;
    s_usersDeclared = true;
    DeclareUsersTypes();
    UserNoteDialog::Init();
}

template <class QueueBase> class TransfersFixtureOf
{
public:
    TransfersFixtureOf()
    {
        DeclareUsersTypesOnce();
        mp_tabs = std::make_unique<QTabWidget>();
        mp_page = new QWidget;
        mp_form = new TransfersForm(mp_page);
        mp_tabs->addTab(new QWidget, QStringLiteral("Chat"));
        mp_tabs->addTab(mp_page, QStringLiteral("Transfers"));
        mp_form->Init();
        for (const auto& [lp_key, lp_colour] : c_colours)
            SetSetting(lp_key, lp_colour);
    }
    ~TransfersFixtureOf()
    {
        mp_tabs.reset();
        // The row items outlive their rows by design; a later test's rows may reuse the addresses.
        for (const char* lp_type : {"download_list_user_node", "download_list_folder_node",
                                    "download_list_node", "upload_list_user_node", "upload_list_folder_node",
                                    "upload_list_node", "complete_download_alert", "shared_file"})
            d.GetType(lp_type)->GetItems().Remove();
    }

    static constexpr std::pair<const char*, const char*> c_colours[] = {
        {"color_transfer_complete", "#00aa00"},
        {"color_transfer_in_progress", "#0000aa"},
        {"color_transfer_queued", "#aaaa00"},
        {"color_transfer_failed", "#aa0000"},
        {"color_transfer_other", "#555555"}};

    TransfersForm& Form() { return *mp_form; }
    QueueBase& Base() { return m_queue; }
    FakeDesktop& Desktop() { return m_desktop; }
    void Show()
    {
        mp_tabs->setCurrentIndex(1);
        mp_tabs->resize(900, 600);
        mp_tabs->show();
        QCoreApplication::processEvents();
    }
    TransferQueueManager& Queue() { return m_queue.Queue(); }
    QTreeWidget* Downloads() { return mp_form->DownloadsList(); }
    QTreeWidget* Uploads() { return mp_form->UploadsList(); }
    QString Caption() { return mp_tabs->tabText(1); }

    void Loaded() { emit Queue().TransfersLoaded(); }
    // The end of the turn, as the event loop brings it: rows made in it go into their trees.
    static void EndTurn() { TurnScheduler::Instance().RunUntilIdle(); }

    ItemPtr Download(const QString& i_user, const std::string& i_name, const std::string& i_folder,
                     qint64 i_size)
    {
        return Queue().AddDownload(i_user, i_name, i_folder, i_size, 0);
    }

    // An upload as the upload queue writes it: user, then the shared file, then its first status.
    ItemPtr Upload(const QString& i_user, const std::string& i_path, qint64 i_size, const QString& i_status)
    {
        const std::string l_folder = i_path.substr(0, i_path.rfind('/'));
        ItemPtr l_file = d.GetType("shared_file")->NewItem();
        l_file.Connect(d.GetType("shared_file_folder")->GetItem(Value(l_folder)));
        l_file.Connect(d.GetType("shared_file_name")->GetItem(Value(i_path)));
        l_file.Connect(d.GetType("shared_file_size")->GetItem(Value(static_cast<long long>(i_size))));
        ItemPtr l_entry = d.GetType("upload_entry")->NewItem();
        l_entry.Connect(d.GetType("user")->GetItem(Value(i_user)));
        l_entry.Connect(l_file);
        SetUploadStatus(l_entry, i_status);
        return l_entry;
    }
    static void SetUploadStatus(const ItemPtr& i_entry, const QString& i_status)
    {
        i_entry.Connect(d.GetType("upload_entry_status")->GetItem(Value(i_status)));
    }

    // The entry's row, which the user must be able to see: a row still waiting out of its tree (the turn
    // that puts it in has not run, or put nothing in) fails the test.
    static QTreeWidgetItem* Row(const ItemPtr& i_entry, const char* ip_node = "download_list_node")
    {
        QTreeWidgetItem* lp_row = TransfersForm::RowOf(i_entry.HasItem(ip_node));
        if (lp_row && !lp_row->treeWidget())
            QTest::qFail("the entry's row is not in its tree", __FILE__, __LINE__);
        return lp_row;
    }
    // What a row's Progress cell shows as its bar; none when it shows no bar.
    struct ShownBar
    {
        QString text;
        int percent = 0;
        QString format() const { return text; }
        int value() const { return percent; }
    };
    std::optional<ShownBar> Bar(QTreeWidgetItem* ip_row)
    {
        const QVariant l_value = ip_row->data(4, c_barValueRole);
        if (!l_value.isValid())
            return std::nullopt;
        return ShownBar{ip_row->data(4, c_barTextRole).toString(), l_value.toInt()};
    }
    // The column texts of the tree's rows, depth first, each row as "level:col0|col1|col2|col3".
    static QStringList Shape(QTreeWidget* ip_tree)
    {
        QStringList l_rows;
        std::function<void(QTreeWidgetItem*, int)> l_walk = [&](QTreeWidgetItem* ip_row, int i_level)
        {
            l_rows << QStringLiteral("%1:%2|%3|%4")
                          .arg(i_level)
                          .arg(ip_row->text(0), ip_row->text(1), ip_row->text(2));
            for (int l_child = 0; l_child < ip_row->childCount(); ++l_child)
                l_walk(ip_row->child(l_child), i_level + 1);
        };
        for (int l_top = 0; l_top < ip_tree->topLevelItemCount(); ++l_top)
            l_walk(ip_tree->topLevelItem(l_top), 0);
        return l_rows;
    }

private:
    FakeDesktop m_desktop;
    QueueBase m_queue;
    std::unique_ptr<QTabWidget> mp_tabs;
    QWidget* mp_page = nullptr;
    TransfersForm* mp_form = nullptr;
};

using TransfersFixture = TransfersFixtureOf<QueueFixture>;
// The page over real shares, for uploads that start, run and are cleared.
using UploadPageFixture = TransfersFixtureOf<UploadFixture>;
