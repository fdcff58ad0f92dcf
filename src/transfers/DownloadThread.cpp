/*
 * Copies a file from a socket to disk piece by piece until the offset reaches the file's size.
 * run() calls PerformDownload, which has ReadPiece fill m_buffer and then writes the piece out.
 * Whichever step fails leaves its cause in m_errorReason, which run() sends with DownloadError.
 * The exit flag is shared between threads under m_mutex and polled between pieces and wait slices.
 */
#include "transfers/DownloadThread.h"

#include "store/Limits.h"

#include "transfers/TransferSpeed.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <climits>

DownloadThread::DownloadThread(QTcpSocket* ip_socket, QFile* ip_file, qint64 i_fileSize, qint64 i_offset,
                               QThread* ip_homeThread)
    : mp_socket(ip_socket), mp_file(ip_file), m_fileSize(i_fileSize), m_offset(i_offset),
      mp_homeThread(ip_homeThread)
{
}

void DownloadThread::SignalExit()
{
    QMutexLocker l_lock(&m_mutex);
    m_exitRequested = true;
}

bool DownloadThread::ReceivedWhole() const
{
    return m_receivedWhole;
}

bool DownloadThread::ExitRequested()
{
    QMutexLocker l_lock(&m_mutex);
    return m_exitRequested;
}

bool DownloadThread::ReadPiece(qint64 i_length)
{
    // A read may return fewer bytes than asked for, even 0, so they are added up. i_length must
    // not exceed c_pieceBytes, the size of m_buffer.
    qint64 l_have = 0;
    while (l_have < i_length)
    {
        const qint64 l_read = mp_socket->read(m_buffer + l_have, i_length - l_have);
        if (l_read < 0)
        {
            m_errorReason = QStringLiteral("Socket read failed. Error string: ") + mp_socket->errorString();
            return false;
        }
        l_have += l_read;
        // waitForReadyRead waits for new data, so bytes already buffered are read first.
        if (l_have == i_length || mp_socket->bytesAvailable() > 0)
            continue;
        // Started afresh for each stall, so the limit bounds one gap in the data, not the whole
        // download.
        QElapsedTimer l_waited;
        l_waited.start();
        bool l_arrived = false;
        while (!l_arrived && l_waited.elapsed() < Limits::downloadDataWaitMs)
        {
            if (ExitRequested())
            {
                m_errorReason = QStringLiteral("Exit requested.");
                return false;
            }
            l_arrived = mp_socket->waitForReadyRead(c_waitSliceMs);
            // A closed connection brings no more data: there is nothing to wait for.
            if (!l_arrived && mp_socket->state() != QAbstractSocket::ConnectedState)
                break;
        }
        if (!l_arrived)
        {
            m_errorReason =
                QStringLiteral("Waiting for data to read failed. Error string: ") + mp_socket->errorString();
            return false;
        }
    }
    return true;
}

bool DownloadThread::PerformDownload()
{
    QElapsedTimer l_started;
    l_started.start();
    // Leaves out the starting offset, so a resumed download does not report an inflated speed.
    qint64 l_moved = 0;
    ProgressCadence l_cadence;
    for (;;)
    {
        if (ExitRequested())
        {
            m_errorReason = QStringLiteral("Exit requested.");
            return false;
        }
        const qint64 l_remaining = m_fileSize - m_offset;
        if (l_remaining < 0)
        {
            m_errorReason = QStringLiteral("Socket read failed. Error string: ") + mp_socket->errorString();
            return false;
        }
        // With a size of 20000 and an offset of 10000, the pieces are 8192 and 1808 bytes.
        const qint64 l_piece = l_remaining < c_pieceBytes ? l_remaining : c_pieceBytes;
        if (!ReadPiece(l_piece))
            return false;
        m_offset += l_piece;
        l_moved += l_piece;
        if (mp_file->write(m_buffer, l_piece) != l_piece)
        {
            m_errorReason = QStringLiteral("Writing to file failed. Error string: ") + mp_file->errorString();
            return false;
        }
        if (l_cadence.Due(m_offset == m_fileSize))
            emit DownloadProgress(m_offset, MeasuredBytesPerSecond(l_moved, l_started));
        if (m_offset == m_fileSize)
        {
            mp_socket->close();
            return true;
        }
    }
}

void DownloadThread::run()
{
    const bool l_done = PerformDownload();
    // Qt lets an object be moved only from the thread it lives in, so the worker must do this
    // itself before it ends.
    mp_socket->moveToThread(mp_homeThread);
    mp_file->close();
    // Set before either signal, so a receiver that asks ReceivedWhole() gets the final answer.
    m_receivedWhole = l_done;
    if (l_done)
        emit DownloadComplete();
    else
        emit DownloadError(m_errorReason);
}
