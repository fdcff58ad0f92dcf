// Stand-in for the search subsystem's wish list searcher and its part of the store schema. It searches
// nothing; the search subsystem replaces it.
#pragma once

#include <QObject>

class DataSaver;

// `wish_list_item` and its `wish_list_item_enabled` flag, both saved; once per process.
void DeclareSearchTypes(DataSaver* ip_saver = nullptr);

class WishListSearcher : public QObject
{
    Q_OBJECT

public:
    explicit WishListSearcher(QObject* ip_parent = nullptr);
    ~WishListSearcher() override;
};

extern WishListSearcher* wishListSearcher;
