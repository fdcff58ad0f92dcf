// What the upload tests share: the queue fixture with a shared folder on disk (one public folder, one
// folder nobody sees), a scripted downloader on the messaging connection and a second one that takes the
// file connection, and helpers that read the messages the downloader received.
#pragma once

#include "FileTreeFixture.h"
#include "FrameReader.h"
#include "QueueFixture.h"

#include <QCryptographicHash>

#include <memory>

class UploadFixture : public QueueFixture
{
public:
    UploadFixture()
    {
        mp_share = std::make_unique<SharedFoldersManager>();
        m_tree.AddFolder(QStringLiteral("pub"));
        m_tree.AddFolder(QStringLiteral("hidden"));
    }
    ~UploadFixture()
    {
        for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
            Queue().RemoveUpload(l_entry);
        for (const char* lp_type : {"shared_folder", "shared_file"})
            d.GetType(lp_type)->GetItems().Remove();
        mp_share.reset();
    }

    FileTreeFixture& Tree() { return m_tree; }
    SharedFoldersManager& Share() { return *mp_share; }

    // Shares the two folders after the files have been added: "pub" with everyone, "hidden" with nobody.
    void ShareFolders()
    {
        m_public = mp_share->AddSharedFolder(m_tree.Path(QStringLiteral("pub")));
        m_public += d.GetType("shared_public")->GetGlobalNullItem();
        mp_share->AddSharedFolder(m_tree.Path(QStringLiteral("hidden")));
    }
    ItemPtr PublicFolder() const { return m_public; }
    // The remote form of a path of the tree.
    QString Remote(const QString& i_relative) const { return m_tree.Path(i_relative).replace('/', '\\'); }

    ItemPtr User(const QString& i_name) { return d.GetType("user")->GetItem(Value(i_name)); }
    ItemPtr Entry(const QString& i_user, const QString& i_relative)
    {
        const ItemPtr l_file = mp_share->GetSharedFileItem(m_tree.Path(i_relative));
        return l_file.IsNull() ? ItemPtr() : d.GetItem(User(i_user), l_file, "upload_entry");
    }
    static QString Status(const ItemPtr& i_entry) { return i_entry["upload_entry_status"].AsString(); }
    // The queue's order keeps the places; the store holds only the number an entry was given alone.
    static long long Order(const ItemPtr& i_entry)
    {
        return std::max(transferQueueManager->UploadPlace(i_entry), 0LL);
    }

    // The downloader's messaging connection; the file connection goes to `io_file`, which listens.
    bool ConnectDownloader(const QString& i_user, ScriptedPeer& io_messaging, ScriptedPeer& io_file)
    {
        if (!ConnectUploader(i_user, io_messaging) || !io_file.Listen())
            return false;
        return Sess().Deliver(ServerMessages::UserAddress(i_user, 0x7F000001, io_file.Port()));
    }

    // Waits for the next message with that code among those the downloader receives; empty when none comes.
    QByteArray WaitForCode(quint32 i_code, int i_timeoutMs = 5000)
    {
        QByteArray l_found;
        ScriptedServer::SpinUntil(
            [&]
            {
                for (const QByteArray& l_message : NewMessages())
                    if (l_found.isEmpty() && FrameReader(l_message).ReadU32() == i_code)
                        l_found = l_message;
                return !l_found.isEmpty();
            },
            i_timeoutMs);
        return l_found;
    }

    static QByteArray Sha(const QByteArray& i_bytes)
    {
        return QCryptographicHash::hash(i_bytes, QCryptographicHash::Sha256);
    }

private:
    FileTreeFixture m_tree;
    std::unique_ptr<SharedFoldersManager> mp_share;
    ItemPtr m_public;
};

// Peer message 41 as the downloader sends it.
inline MessageBuilder TransferResponse(quint32 i_req, bool i_accepted, const QString& i_reason = QString())
{
    MessageBuilder l_fields;
    l_fields.U32(i_req).Bool(i_accepted);
    if (!i_accepted)
        l_fields.Str(i_reason);
    return l_fields;
}
