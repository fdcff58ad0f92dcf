// The worker of one running upload: it sends the request number, reads the downloader's start offset and
// sends the shared file from there, paced by the shared upload speed limit, reporting by queued signals.
// It never touches the store, and it owns the socket only from its start until the end of run(), when it
// hands it back to the GUI thread; the file stays open for the queue to close.
#pragma once

#include <QFile>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>

class UploadSpeedLimit;

class UploadThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int c_pieceBytes = 8192;
    // Waits and pacing sleeps are cut into slices this long, so a raised exit flag ends them at once.
    static constexpr int c_waitSliceMs = 250;

    UploadThread(QTcpSocket* ip_socket, QFile* ip_file, uint i_transferReq, UploadSpeedLimit* ip_limit,
                 QThread* ip_homeThread);

    // GUI thread: the worker stops before its next piece or within one wait slice.
    void SignalExit();

signals:
    void UploadProgress(qint64 i_offset, int i_bytesPerSecond);
    void UploadComplete();
    void UploadError();

protected:
    void run() override;

private:
    bool PerformUpload();
    bool ExitRequested();
    bool ReadOffset(qint64& o_offset);
    bool WritePiece(qint64 i_length);
    // Sleeps in slices; false when the exit flag was raised meanwhile.
    bool Sleep(qint64 i_ms);
    void WaitForClose();

    QTcpSocket* mp_socket;
    QFile* mp_file;
    uint m_transferReq;
    UploadSpeedLimit* mp_limit;
    QThread* mp_homeThread;
    QMutex m_mutex;
    bool m_exitRequested = false;
    char m_buffer[c_pieceBytes];
};
