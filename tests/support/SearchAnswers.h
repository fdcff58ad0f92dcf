// Stores another user's answer to one of our searches in the item store the way the peer messenger does on
// receiving it, then announces it with `PeerMessenger::SearchResults`, so views can be driven by answers
// without a peer connection. It never reads the wire and needs a live `peerMessenger`.
#pragma once

#include "store/ItemPtr.h"

#include <QList>
#include <QString>

struct AnsweredFile
{
    // The whole path as the other user sends it, folders and file name, with either separator.
    QString path;
    qint64 size = 0;
    // Attributes are stored only when set: a bitrate or length below 0 and an empty mode mean "not sent".
    int bitrate = -1;
    QString mode;
    int lengthSeconds = -1;
};

struct SearchAnswer
{
    QString user;
    bool freeSlot = false;
    // Kept as the text the messenger stores, so a test can also store what no real answer carries.
    QString speed = QStringLiteral("0");
    QString queue = QStringLiteral("0");
    QList<AnsweredFile> files;
};

// The stored "search_results" item, not yet announced; null when the messenger would have dropped the answer
// (no request of that token any more, or no file in it).
ItemPtr StoreSearchAnswer(unsigned int i_token, const SearchAnswer& i_answer);
// The same, announced: what the peer messenger does with a received answer.
ItemPtr AnnounceSearchAnswer(unsigned int i_token, const SearchAnswer& i_answer);

// A file in a folder, for short tables.
AnsweredFile File(const QString& i_path, qint64 i_size = 1000);
