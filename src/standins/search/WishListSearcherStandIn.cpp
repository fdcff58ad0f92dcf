/*
 * Declares the wish list's store types and has them saved, and publishes a searcher that resets
 * its run-time index to "0" but searches nothing.
 */
#include "standins/search/WishListSearcherStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

WishListSearcher* wishListSearcher = nullptr;

void DeclareSearchTypes(DataSaver* ip_saver)
{
    // Created without a HasType test, so call this once per store.
    Type* lp_item = d.NewType("wish_list_item", 0, false, true);
    Type* lp_enabled = d.NewType("wish_list_item_enabled", 2, true, true);
    lp_item->RelateToType(lp_enabled, 1, 0, false);
    // The caller's saver wins over the global one; one of them must be set.
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    lp_saver->AddSavedType("wish_list_item");
    lp_saver->AddSavedType("wish_list_item_enabled");
}

WishListSearcher::WishListSearcher(QObject* ip_parent) : QObject(ip_parent)
{
    wishListSearcher = this;
    SetRunSetting("wish_list_search_index", "0");
    TraceStandIn(QStringLiteral("WishListSearcher created"));
}

WishListSearcher::~WishListSearcher()
{
    if (wishListSearcher == this)
        wishListSearcher = nullptr;
}
