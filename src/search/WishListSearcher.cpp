/*
 * Sends one enabled wish-list entry to the server per timer period, in alphabetical order. The
 * server's wait signal sets the timer through OnWishListWait; each timeout then looks up the
 * enabled entries afresh, picks one by an index kept in the run settings and stores the index for
 * the next. DeclareSearchTypes must have run before the first timeout, which looks the types up by
 * name.
 */
#include "search/WishListSearcher.h"

#include "server/Server.h"
#include "server/UserStats.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/ItemSet.h"
#include "store/Settings.h"

#include <list>

WishListSearcher* wishListSearcher = nullptr;

void DeclareSearchTypes(DataSaver* ip_saver)
{
    Type* lp_item = d.NewType("wish_list_item", 0, false, true);
    Type* lp_enabled = d.NewType("wish_list_item_enabled", 2, true, true);
    lp_item->RelateToType(lp_enabled, 1, 0, false);
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    lp_saver->AddSavedType("wish_list_item");
    lp_saver->AddSavedType("wish_list_item_enabled");
}

WishListSearcher::WishListSearcher(QObject* ip_parent) : QObject(ip_parent)
{
    wishListSearcher = this;
    // Without a server object at this moment no connection is made, so the server has to be
    // constructed first.
    if (gp_server)
        connect(gp_server, &Server::WishListWait, this, &WishListSearcher::OnWishListWait);
    SetRunSetting("wish_list_search_index", "0");
    connect(&m_searchTimer, &QTimer::timeout, this, &WishListSearcher::OnSearchTimerTimeout);
}

WishListSearcher::~WishListSearcher()
{
    if (wishListSearcher == this)
        wishListSearcher = nullptr;
}

qint64 WishListSearcher::IntervalFor(quint32 i_seconds)
{
    const qint64 l_milliseconds = WishListWaitMilliseconds(i_seconds);
    if (l_milliseconds == 0)
        return 0;
    return l_milliseconds < s_shortestInterval ? s_shortestInterval : l_milliseconds;
}

void WishListSearcher::OnWishListWait(uint i_waitPeriod)
{
    SetRunSetting("wish_list_wait", Value(static_cast<qint64>(i_waitPeriod)));
    // Stopped before the period is judged, so a period of 0 leaves a running timer off; any other
    // period starts its wait from the beginning.
    m_searchTimer.stop();
    // Used unchanged, a period of 0 would search whenever the event loop idles, and a long one would wrap
    // in the timer's 32-bit interval.
    const qint64 l_interval = IntervalFor(i_waitPeriod);
    Log(QStringLiteral("Wish List"), 1,
        QStringLiteral("Wish list wait period set to %1 milliseconds").arg(l_interval));
    if (l_interval == 0)
        return;
    m_searchTimer.setInterval(static_cast<int>(l_interval));
    m_searchTimer.setSingleShot(false);
    m_searchTimer.start();
}

void WishListSearcher::OnSearchTimerTimeout()
{
    const int l_index = GetRunSettingInt("wish_list_search_index");
    const ItemSet l_enabled = d.GetType("wish_list_item")->GetItems().Connected("wish_list_item_enabled");
    const std::list<ItemPtr> l_ordered = l_enabled.SortAlphabetic(true);
    const int l_count = int(l_ordered.size());
    if (l_count == 0)
        return;
    // The list may have shrunk since the index was stored: with index 3 and two entries left, 3 %
    // 2 picks the second entry, and the next index becomes 0 because 4 is not below 2.
    const int l_position = l_index <= 0 ? 0 : l_index % l_count;
    auto l_entry = l_ordered.begin();
    std::advance(l_entry, l_position);
    const QString l_text = l_entry->AsString();
    if (gp_server)
        gp_server->FileSearch(l_text, true);
    Log(QStringLiteral("Wish List"), 1, QStringLiteral("Sent wish list search: %1").arg(l_text));
    SetRunSetting("wish_list_search_index", Value(l_index + 1 < l_count ? l_index + 1 : 0));
}
