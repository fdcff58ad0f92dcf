// Records every signal the session emits while messages are handled, as text, and takes snapshots of the
// whole store, so dispatch tests can say "this and nothing else happened".
#pragma once

#include "ServerFixture.h"

#include <QStringList>

#include <map>

// Turns the signals of one Server into lines of text, in the order they are emitted, and the store
// into a sorted list of text. The constructor connects a lambda per signal, and these share one
// list, which Take() hands over and empties; signals emitted before construction are not seen.
// StoreSnapshot() stands apart and reads the global store, so a test can compare one taken before
// the messages with one taken after. The lambdas hold the recorder's address, so the recorder must
// stay in place and alive while the server can emit.
class DispatchRecorder
{
public:
    explicit DispatchRecorder(Server& i_server)
    {
        Server* lp = &i_server;
        // The other lambdas copy l_add, but its captured this still points to the same m_lines, so
        // their lines join one list.
        auto l_add = [this](const QString& i_line) { m_lines << i_line; };
        QObject::connect(lp, &Server::Connected, [=] { l_add("Connected"); });
        QObject::connect(lp, &Server::ConnectionFailed, [=](QString r) { l_add("ConnectionFailed " + r); });
        QObject::connect(lp, &Server::AddUserResponse,
                         [=](QString u, bool e) { l_add(QString("AddUserResponse %1 %2").arg(u).arg(e)); });
        // The cast to qint64 picks one arg() overload whatever type time_t has on the platform.
        QObject::connect(lp, &Server::PrivateChat,
                         [=](QString u, QString c, time_t t, bool s)
                         { l_add(QString("PrivateChat %1 %2 %3 %4").arg(u, c).arg(qint64(t)).arg(s)); });
        QObject::connect(lp, &Server::ReceivedUserStats,
                         [=](QString u, UserStats s)
                         {
                             l_add(QString("ReceivedUserStats %1 %2 %3 %4 %5")
                                       .arg(u)
                                       .arg(s.m_averageSpeed)
                                       .arg(s.m_unused1)
                                       .arg(s.m_sharedFiles)
                                       .arg(s.m_unused2));
                         });
        QObject::connect(lp, &Server::ReceivedOwnPrivilegesStatus,
                         [=](int s) { l_add(QString("ReceivedOwnPrivilegesStatus %1").arg(s)); });
        QObject::connect(lp, &Server::IndirectPeerConnectionFailure,
                         [=](uint t)
                         {
                             // Failures with the sentinel token leave no line, so tests that
                             // compare the list do not have to allow for them.
                             if (t != c_sentinelToken)
                                 l_add(QString("IndirectPeerConnectionFailure %1").arg(t));
                         });
        // The three texts go in with one arg() call, so a "%2" inside a chat line is kept as it is
        // and not filled in.
        QObject::connect(lp, &Server::RoomChat,
                         [=](QString r, QString u, QString c)
                         { l_add(QString("RoomChat %1 %2 %3").arg(r, u, c)); });
        QObject::connect(lp, &Server::PrivateRoomAddEnabled,
                         [=](bool e) { l_add(QString("PrivateRoomAddEnabled %1").arg(e)); });
        QObject::connect(lp, &Server::SearchCorrelations,
                         [=](QString s) { l_add("SearchCorrelations " + s); });
        QObject::connect(lp, &Server::DNetParentMinSpeed,
                         [=](int v) { l_add(QString("DNetParentMinSpeed %1").arg(v)); });
        QObject::connect(lp, &Server::DNetParentSpeedConnectionRatio,
                         [=](int v) { l_add(QString("DNetParentSpeedConnectionRatio %1").arg(v)); });
        QObject::connect(lp, &Server::DNetMessage,
                         [=](MemStream& m)
                         {
                             // Reads nothing: what the receiver is handed is the rest of the body.
                             const QByteArray l_rest(reinterpret_cast<const char*>(m.GetReadBuffer()),
                                                     m.GetPendingReadLength());
                             // Two hex digits per byte: a rest of 01 ff gives "DNetMessage 01ff",
                             // and an empty one leaves the name with a trailing space.
                             l_add("DNetMessage " + QString::fromLatin1(l_rest.toHex()));
                         });
        QObject::connect(lp, &Server::DNetPossibleParents,
                         [=](PossibleParentList& i_list)
                         {
                             QStringList l_parts;
                             for (const auto& l_parent : i_list)
                                 l_parts << QString("%1@%2:%3")
                                                .arg(l_parent.first)
                                                .arg(l_parent.second.m_address)
                                                .arg(l_parent.second.m_port);
                             // An empty list still gives a line, the name with a trailing space,
                             // so it differs from no signal at all.
                             l_add("DNetPossibleParents " + l_parts.join(","));
                         });
        QObject::connect(lp, &Server::DNetDeliveryReport,
                         [=](int v) { l_add(QString("DNetDeliveryReport %1").arg(v)); });
        QObject::connect(lp, &Server::DNetReset, [=] { l_add("DNetReset"); });
        QObject::connect(lp, &Server::WishListWait,
                         [=](uint v) { l_add(QString("WishListWait %1").arg(v)); });
    }

    QStringList Take()
    {
        // Copied before clearing, so a second call with no signal in between returns an empty
        // list.
        QStringList l_lines = m_lines;
        m_lines.clear();
        return l_lines;
    }

private:
    QStringList m_lines;
};

// Every item of every type with its partners, as sorted text: equal snapshots mean an unchanged store.
inline QStringList StoreSnapshot()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    QStringList l_lines;
    for (const auto& l_type : l_types)
        for (const ItemPtr& l_item : l_type.second->GetItems())
        {
            QStringList l_partners;
            for (const auto& l_group : l_item->Connections())
                for (const ItemPtr& l_partner : l_group.Partners())
                    l_partners << QString::fromStdString(l_group.PartnerType()->Name() + "=" +
                                                         l_partner.AsStdString());
            // Partners are sorted as well, so the same links made in another order give the same
            // line. An item without partners still gets a line, ending in " -> ".
            l_partners.sort();
            l_lines << QString::fromStdString(l_type.first + "=" + l_item.AsStdString()) + " -> " +
                           l_partners.join(",");
        }
    l_lines.sort();
    return l_lines;
}
