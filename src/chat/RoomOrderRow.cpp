#include "chat/RoomOrderRow.h"

#include "store/Data.h"
#include "store/TypeHandles.h"

#include <algorithm>

namespace
{

struct RoomRankTypes
{
    Type* room;
    Type* isOwner;
    Type* isOperator;
    Type* isMember;
};

const TypeHandle<RoomRankTypes> c_roomRankTypeNames[] = {
    {&RoomRankTypes::room, "room"},
    {&RoomRankTypes::isOwner, "is_owner"},
    {&RoomRankTypes::isOperator, "is_operator"},
    {&RoomRankTypes::isMember, "is_member"},
};

// The rooms' types come with the server's; a list shown before they exist ranks by name alone. Once they
// exist they stay, so a sort compares with handles rather than looking each type up by name per comparison.
const RoomRankTypes* RankTypes()
{
    static const RoomRankTypes* sp_types = nullptr;
    if (!sp_types && d.HasType("room"))
        sp_types = &HandlesOnFirstUse(c_roomRankTypeNames);
    return sp_types;
}

ItemPtr Room(const RoomRankTypes* ip_types, const QString& i_name)
{
    return ip_types ? ip_types->room->HasItem(Value(i_name)) : ItemPtr();
}

// The marks the room lacks, the owner's weighing most, then the operator's, then the membership's: 0 for a
// room owned, operated and joined as a member, 7 for one with none of them. Ranks compare as the rooms' order
// goes: owned before not, else operated before not, else member before not. A room that keeps being operated
// when it stops being a member (a room list never takes the operator's mark) sorts after an operated member.
int Rank(const RoomRankTypes* ip_types, const ItemPtr& i_room)
{
    if (!ip_types || i_room.IsNull())
        return 7;
    return (i_room.IsConnected(ip_types->isOwner) ? 0 : 4) |
           (i_room.IsConnected(ip_types->isOperator) ? 0 : 2) |
           (i_room.IsConnected(ip_types->isMember) ? 0 : 1);
}

} // namespace

bool RoomCountLess(const QString& i_count, const QString& i_otherCount)
{
    return i_count.toInt(nullptr, 10) < i_otherCount.toInt(nullptr, 10);
}

bool RoomNameLess(const QString& i_room, const QString& i_otherRoom)
{
    // Looked up, never created: sorting must not add rooms to the store.
    const RoomRankTypes* lp_types = RankTypes();
    // The rank rows keep as their sort key: rows are placed and looked for in one order.
    const int l_rank = Rank(lp_types, Room(lp_types, i_room));
    const int l_otherRank = Rank(lp_types, Room(lp_types, i_otherRoom));
    if (l_rank != l_otherRank)
        return l_rank < l_otherRank;
    return QString::compare(i_room, i_otherRoom, Qt::CaseInsensitive) < 0;
}

int RoomRank(const QString& i_room)
{
    const RoomRankTypes* lp_types = RankTypes();
    return Rank(lp_types, Room(lp_types, i_room));
}

void RoomOrderRow::SetPlace(quint32 i_order, qint32 i_place, bool i_byCount)
{
    m_order = i_order;
    m_place = i_place;
    m_placeByCount = i_byCount;
}

void RoomOrderRow::SetKey(int i_rank, const QString& i_name)
{
    m_rank = i_rank;
    m_order = 0;
    // The case-blind comparison folds code point by code point; an unpaired surrogate stays as it is (and
    // makes the comparison below ask the toolkit).
    const QString& l_name = i_name;
    QString l_folded;
    l_folded.reserve(l_name.size());
    for (qsizetype l_i = 0; l_i < l_name.size(); ++l_i)
    {
        char32_t l_code = l_name.at(l_i).unicode();
        if (QChar::isHighSurrogate(l_code) && l_i + 1 < l_name.size() && l_name.at(l_i + 1).isLowSurrogate())
            l_code = QChar::surrogateToUcs4(char16_t(l_code), l_name.at(++l_i).unicode());
        if (!QChar::isSurrogate(l_code))
            l_code = QChar::toCaseFolded(l_code);
        if (QChar::requiresSurrogates(l_code))
        {
            l_folded += QChar(QChar::highSurrogate(l_code));
            l_folded += QChar(QChar::lowSurrogate(l_code));
        }
        else
            l_folded += QChar(char16_t(l_code));
    }
    // Most names are their own folding: they share the text's storage.
    m_folded = l_folded == l_name ? l_name : l_folded;
}

bool RoomOrderRow::KeyLess(const RoomOrderRow& i_row, const RoomOrderRow& i_other, bool i_byCount)
{
    if (i_byCount)
        return RoomCountLess(i_row.OrderText(1), i_other.OrderText(1));
    if (i_row.m_rank < 0 || i_other.m_rank < 0)
        return RoomNameLess(i_row.OrderText(0), i_other.OrderText(0));
    if (i_row.m_rank != i_other.m_rank)
        return i_row.m_rank < i_other.m_rank;
    // Folded names compare as the case-blind comparison does, code point by code point, except where
    // UTF-16 order differs from code point order: a surrogate against a unit above it.
    const QString& l_a = i_row.m_folded;
    const QString& l_b = i_other.m_folded;
    const qsizetype l_common = std::min(l_a.size(), l_b.size());
    const QChar* lp_a = l_a.constData();
    const QChar* lp_b = l_b.constData();
    for (qsizetype l_i = 0; l_i < l_common; ++l_i)
    {
        const char16_t l_x = lp_a[l_i].unicode();
        const char16_t l_y = lp_b[l_i].unicode();
        if (l_x == l_y)
            continue;
        if (QChar::isSurrogate(l_x) || QChar::isSurrogate(l_y))
            return QString::compare(i_row.OrderText(0), i_other.OrderText(0), Qt::CaseInsensitive) < 0;
        return l_x < l_y;
    }
    return l_a.size() < l_b.size();
}

bool RoomOrderRow::ListLess(const RoomOrderRow& i_row, const RoomOrderRow& i_other, bool i_byCount)
{
    // Rows of one order share its kind: a place taken by names says nothing of the counts.
    if (i_row.m_order != 0 && i_row.m_order == i_other.m_order && i_row.m_placeByCount == i_byCount)
        return i_row.m_place < i_other.m_place;
    return KeyLess(i_row, i_other, i_byCount);
}
