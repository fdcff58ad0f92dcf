// Handlers of related searches, the wish-list period and the distributed network's parameters, parents,
// embedded messages and resets. The session stores only the related searches; the rest it passes on as
// signals to the components that act on them.
#include "server/Server.h"

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"

using namespace ServerStore;

void Server::HandleDNetNumber(int i_code, MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const qint32 l_value = l_reader.I32();
    if (i_code == 83)
        emit DNetParentMinSpeed(l_value);
    else if (i_code == 84)
        emit DNetParentSpeedConnectionRatio(l_value);
    else
        emit DNetDeliveryReport(l_value);
}

void Server::HandlePossibleParents(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    PossibleParentList l_parents;
    qint32 l_count = 0;
    if (l_reader.Count(l_count))
    {
        // Only whole entries count; a negative count reads entries until the body runs out.
        for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
        {
            const QString l_name = l_reader.Text();
            const TCPAddress l_address = l_reader.Address();
            if (l_reader.Failed())
                break;
            l_parents.emplace_back(l_name, l_address);
        }
    }
    emit DNetPossibleParents(l_parents);
}

void Server::HandleWishListWait(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    emit WishListWait(l_reader.U32());
}

void Server::HandleSearchCorrelations(MemStream& i_stream)
{
    ServerMessageReader l_reader(i_stream);
    const QString l_search = l_reader.Text();
    std::list<std::pair<QString, qint32>> l_entries;
    qint32 l_count = 0;
    if (l_reader.Count(l_count))
    {
        for (qint32 l_index = 0; l_count < 0 || l_index < l_count; ++l_index)
        {
            const QString l_text = l_reader.Text();
            const qint32 l_rank = l_reader.I32();
            if (l_reader.Failed())
                break;
            l_entries.emplace_back(l_text, l_rank);
        }
    }
    const ItemPtr l_searchText = Named("search_request_text", l_search);
    for (const ItemPtr& l_node : l_searchText.GetItems("search_correlation"))
        l_node.Remove();
    Type* const lp_correlation = d.GetType("search_correlation");
    Type* const lp_text = d.GetType("correlation_text");
    Type* const lp_rank = d.GetType("correlation_rank");
    for (const auto& l_entry : l_entries)
    {
        const ItemPtr l_node = l_searchText.NewItem(lp_correlation);
        SetValue(l_node, lp_text, Value(l_entry.first));
        SetValue(l_node, lp_rank, Value(static_cast<int>(l_entry.second)));
    }
    emit SearchCorrelations(l_search);
}
