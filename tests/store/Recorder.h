// Test fixture for the store tests: a DataHandler whose handlers write one line per notification, so a test
// compares the exact sequence a store operation produced. Its destruction withdraws every handler it made.
#pragma once

#include "FunctionHandler.h"
#include "store/Data.h"

#include <QStringList>
#include <functional>

inline QString Label(const ItemPtr& i_item)
{
    if (i_item.IsNull())
        return QStringLiteral("null");
    return QString::fromStdString(i_item.GetType()->Name()) + ":" + i_item.AsString();
}

class Recorder : public DataHandler
{
public:
    QStringList log;

    template <class T> EventHandlerBase<T>* Make(std::function<void(T)> i_function)
    {
        return AddHandler(new FunctionHandler<T>(std::move(i_function)));
    }

    void WatchItems(Event<ItemPtr>& io_event, const QString& i_tag)
    {
        io_event.insert(Make<ItemPtr>([this, i_tag](ItemPtr i_item) { log << i_tag + " " + Label(i_item); }));
    }
    void WatchConnections(Event<ConnectionInfo>& io_event, const QString& i_tag)
    {
        io_event.insert(
            Make<ConnectionInfo>([this, i_tag](ConnectionInfo i_info)
                                 { log << i_tag + " " + Label(i_info.first) + " " + Label(i_info.second); }));
    }
    void WatchPair(Type* ip_first, Type* ip_second, bool i_connection, const QString& i_tag)
    {
        auto* lp_handler =
            Make<ConnectionInfo&>([this, i_tag](ConnectionInfo& i_info)
                                  { log << i_tag + " " + Label(i_info.first) + " " + Label(i_info.second); });
        if (i_connection)
            d.AddConnectionEventHandler(ip_first, ip_second, lp_handler);
        else
            d.AddDisconnectionEventHandler(ip_first, ip_second, lp_handler);
    }
    // "+", "-", "c", "d" for added, removed, connected, disconnected, after the type's name.
    void WatchType(Type* ip_type)
    {
        const QString l_name = QString::fromStdString(ip_type->Name());
        WatchItems(ip_type->itemAdded, l_name + "+");
        WatchItems(ip_type->itemRemoved, l_name + "-");
        WatchConnections(ip_type->connected, l_name + "c");
        WatchConnections(ip_type->disconnected, l_name + "d");
    }
    void WatchStore()
    {
        WatchItems(d.itemAdded, "store+");
        WatchItems(d.itemRemoved, "store-");
        WatchConnections(d.connected, "storec");
        WatchConnections(d.disconnected, "stored");
    }
};
