// The one way a download or an upload gives up its worker thread, open file and socket, whose addresses the
// entry holds. It never touches an object after its item is gone, and never lets the socket report into a
// removed entry.
#pragma once

#include "store/ItemPtr.h"
#include "store/TypeHandles.h"

#include <QFile>
#include <QObject>
#include <QTcpSocket>

// The worker holds the socket and the file while it runs: it ends before either is touched. With
// `i_removing` the socket is also cut off from its receivers, since the entry they would report to goes.
// With `i_final` (the queue itself ends) no event loop may run again to delete the thread and the socket
// later, so they go at once: the worker has ended and handed the socket back to this thread by then.
template <class Worker>
void EndTransferWorker(const ItemPtr& i_entry, Type* ip_threadType, Type* ip_fileType, Type* ip_socketType,
                       bool i_removing, bool i_final = false)
{
    const ItemPtr l_thread = PartnerOf(i_entry, ip_threadType);
    if (l_thread.IsNotNull())
    {
        Worker* lp_thread = l_thread.AsPtr<Worker>();
        l_thread.Remove();
        lp_thread->SignalExit();
        lp_thread->wait();
        // Deleted after the reports it already queued, so none of them can meet a new object at its address.
        if (i_final)
            delete lp_thread;
        else
            lp_thread->deleteLater();
    }
    const ItemPtr l_file = PartnerOf(i_entry, ip_fileType);
    if (l_file.IsNotNull())
    {
        QFile* lp_file = l_file.AsPtr<QFile>();
        l_file.Remove();
        lp_file->close();
        delete lp_file;
    }
    const ItemPtr l_socket = PartnerOf(i_entry, ip_socketType);
    if (l_socket.IsNotNull())
    {
        QTcpSocket* lp_socket = l_socket.AsPtr<QTcpSocket>();
        if (i_removing)
            QObject::disconnect(lp_socket, nullptr, nullptr, nullptr);
        l_socket.Remove();
        lp_socket->close();
        if (i_final)
            delete lp_socket;
        else
            lp_socket->deleteLater();
    }
}
