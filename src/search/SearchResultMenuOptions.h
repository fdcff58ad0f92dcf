// The result tree's own entries of a row's context menu (download the file or the folder, browse the folder
// in the answering user's share), and the rules by which a row of a result tree is told apart and queued.
// It never shows a menu and never keeps a row past the menu it was built for.
#pragma once

#include "store/Data.h"

#include <QObject>
#include <QString>

#include <vector>

class QMenu;
class QTreeWidgetItem;

class SearchResultMenuOptions : public QObject
{
    Q_OBJECT

public:
    SearchResultMenuOptions(QMenu* ip_menu, QTreeWidgetItem* ip_item, QObject* ip_parent = nullptr);

    // A row is known by its node item in the store, never by its texts: a folder sent as "" shows an empty
    // Folder cell like a file row does.
    enum class RowKind
    {
        None,
        User,
        Folder,
        File
    };
    static RowKind KindOf(QTreeWidgetItem* ip_row);
    static ItemPtr ResultOf(QTreeWidgetItem* ip_fileRow);
    // The results a row lists, hidden rows included, in the tree's order.
    static std::vector<ItemPtr> ResultsUnder(QTreeWidgetItem* ip_row);
    // Queues one result at level 0, links the download to the search text and marks the result's row.
    static ItemPtr Download(const ItemPtr& i_result, const ItemPtr& i_searchText);
    // The "search_request_text" item of the search a result answers, or null.
    static ItemPtr SearchTextOf(const ItemPtr& i_result);

    QString SearchText() const { return m_searchText; }
    QString User() const { return m_user; }
    QString Folder() const { return m_folder; }

public slots:
    void OnDownloadFile();
    void OnDownloadFolder();
    void OnBrowseFolder();

private:
    ItemPtr SearchTextItem() const;

    QTreeWidgetItem* mp_item = nullptr;
    QString m_searchText;
    QString m_user;
    QString m_folder;
};
