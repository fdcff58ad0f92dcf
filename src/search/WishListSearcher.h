// The wish-list searcher: one enabled wish-list entry goes out as a wish-list search per period the server
// sets, taken in alphabetical order and starting over after the last. It never searches before the server
// has given a period, and never sends anything while the period is 0.
#pragma once

#include <QObject>
#include <QTimer>

class DataSaver;

// `wish_list_item` and its `wish_list_item_enabled` flag, both saved; once per process, before the search
// page's Init.
void DeclareSearchTypes(DataSaver* ip_saver = nullptr);

class WishListSearcher : public QObject
{
    Q_OBJECT

public:
    explicit WishListSearcher(QObject* ip_parent = nullptr);
    ~WishListSearcher() override;

    // The server's period in seconds as the timer's interval: 0 means no timed searches, anything shorter
    // than a minute becomes a minute, and the interval never passes what a timer accepts.
    static qint64 IntervalFor(quint32 i_seconds);
    static constexpr qint64 s_shortestInterval = 60 * 1000;

    const QTimer& SearchTimer() const { return m_searchTimer; }

public slots:
    void OnWishListWait(uint i_waitPeriod);
    void OnSearchTimerTimeout();

private:
    QTimer m_searchTimer;
};

extern WishListSearcher* wishListSearcher;
