// A share on disk with one folder for each way of being seen (everyone, the user list, the group
// "friends", nobody), scanned into the index, users of every kind, and the replies the sharing manager
// hands to its send hook. Remote paths are derived from the temporary root, so tests compare exact keys.
#pragma once

#include "FileTreeFixture.h"
#include "ShareFixture.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

class VisibleShareFixture
{
public:
    VisibleShareFixture()
    {
        d.RemoveAllItems();
        m_tree.AddFile("pub/Music/Up-Town - Night.mp3", "12345");
        m_tree.AddFile("pub/Music/Jazz/blue night.txt", "abc");
        m_tree.AddFile("pub/Music/aardvark.MP3", "1234567");
        m_tree.AddFolder("pub/Empty");
        m_tree.AddFile("friends/night owl.mp3", "1234");
        m_tree.AddFile("listed/notes night.txt", "12");
        m_tree.AddFile("hidden/night secret.txt", "1");
        mp_manager = std::make_unique<SharedFoldersManager>();
        SharingHooks l_hooks;
        l_hooks.sendMessage = [this](const QString& i_user, MemStream& i_message)
        {
            replies << qMakePair(
                i_user, QByteArray(i_message.GetBuffer(), static_cast<int>(i_message.GetWriteIndex())));
            replyBuffers << static_cast<const void*>(i_message.GetBuffer());
        };
        l_hooks.isFreeToUpload = [this] { return freeSlot; };
        l_hooks.queuedUploadCount = [this] { return queuedUploads; };
        mp_manager->SetHooks(l_hooks);
        Share("pub") += d.GetType("shared_public")->GetGlobalNullItem();
        Share("friends") += d.GetType("user_list_group")->GetItem(Value("friends"));
        Share("listed") += d.GetType("shared_userlist")->GetGlobalNullItem();
        Share("hidden");
    }

    SharedFoldersManager& Manager() { return *mp_manager; }
    FileTreeFixture& Tree() { return m_tree; }

    // Shares a folder of the tree with nobody yet.
    ItemPtr Share(const QString& i_relative) { return mp_manager->AddSharedFolder(m_tree.Path(i_relative)); }
    // The remote form of a path of the tree: the local path with backslashes.
    QByteArray Remote(const QString& i_relative) const
    {
        return m_tree.Path(i_relative).toUtf8().replace('/', '\\');
    }
    ItemPtr File(const QString& i_relative) { return mp_manager->GetSharedFileItem(m_tree.Path(i_relative)); }

    // A user as the user list keeps them; "" makes no `user` item at all.
    static void MakeUser(const QString& i_name, bool i_listed, const QStringList& i_groups, bool i_unshared)
    {
        const ItemPtr l_user = d.GetType("user")->GetItem(Value(i_name));
        if (i_listed)
        {
            const ItemPtr l_listed = l_user.NewItem("in_user_list");
            for (const QString& l_group : i_groups)
                l_listed += d.GetType("user_list_group")->GetItem(Value(l_group));
        }
        if (i_unshared)
            l_user += d.GetType("unshared")->GetGlobalNullItem();
    }
    static void MakeUsers()
    {
        MakeUser(QStringLiteral("plain"), false, {}, false);
        MakeUser(QStringLiteral("listed"), true, {}, false);
        MakeUser(QStringLiteral("friend"), true, {QStringLiteral("friends")}, false);
        MakeUser(QStringLiteral("family"), true, {QStringLiteral("family")}, false);
        MakeUser(QStringLiteral("cut"), true, {QStringLiteral("friends")}, true);
        MakeUser(QStringLiteral("blocked"), false, {}, true);
    }

    QList<QPair<QString, QByteArray>> replies;
    // Where each reply's bytes lie: replies sharing one buffer share the address.
    QList<const void*> replyBuffers;
    bool freeSlot = true;
    int queuedUploads = 0;

private:
    FileTreeFixture m_tree;
    std::unique_ptr<SharedFoldersManager> mp_manager;
};
