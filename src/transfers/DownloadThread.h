// The worker of one running download: it reads the uploader's bytes from the file connection and appends them
// to the incomplete file, reporting progress and its end by queued signals. It never touches the store, and
// it owns the socket only from its start until the end of run(), when it hands it back to the GUI thread.
#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

class DownloadThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int c_pieceBytes = 8192;
    // Waits are cut into slices this long, so a raised exit flag ends a stalled download at once.
    static constexpr int c_waitSliceMs = 250;

    // The socket and the open file are the caller's; `i_homeThread` gets the socket back at the end.
    DownloadThread(QTcpSocket* ip_socket, QFile* ip_file, qint64 i_fileSize, qint64 i_offset,
                   QThread* ip_homeThread);

    // GUI thread: the worker stops before its next piece or within one wait slice.
    void SignalExit();
    // GUI thread, once the worker has ended: whether it wrote the whole file. Asked before the worker has
    // ended, the answer may already be out of date.
    bool ReceivedWhole() const;

signals:
    void DownloadProgress(qint64 i_offset, int i_bytesPerSecond);
    void DownloadComplete();
    void DownloadError(QString i_reason);

protected:
    void run() override;

private:
    bool PerformDownload();
    bool ExitRequested();
    // Fills the buffer with exactly `i_length` bytes from the socket.
    bool ReadPiece(qint64 i_length);

    QTcpSocket* mp_socket;
    QFile* mp_file;
    qint64 m_fileSize;
    qint64 m_offset;
    QThread* mp_homeThread;
    QMutex m_mutex;
    bool m_exitRequested = false;
    // Written once, by the worker as it ends; read on the GUI thread.
    std::atomic<bool> m_receivedWhole{false};
    QString m_errorReason;
    char m_buffer[c_pieceBytes];
};
