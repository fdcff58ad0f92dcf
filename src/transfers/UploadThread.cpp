/*
 * Sends one file over a socket on a thread of its own, in pieces paced by an UploadLimitStep.
 * PerformUpload() sends the request number, reads the start offset, loops over sleep, read, write
 * and progress until the end of the file, then waits for the other side to close. The waits are
 * cut into slices that look at the exit flag, which the mutex guards because another thread raises
 * it. A failed step ends the transfer with false, and run() turns the result into one closing
 * signal.
 */
#include "transfers/UploadThread.h"

#include "store/Limits.h"

#include "transfers/TransferSpeed.h"
#include "transfers/UploadSpeedLimit.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <climits>

UploadThread::UploadThread(QTcpSocket* ip_socket, QFile* ip_file, uint i_transferReq,
                           UploadSpeedLimit* ip_limit, QThread* ip_homeThread)
    : mp_socket(ip_socket), mp_file(ip_file), m_transferReq(i_transferReq), mp_limit(ip_limit),
      mp_homeThread(ip_homeThread)
{
}

void UploadThread::SignalExit()
{
    QMutexLocker l_lock(&m_mutex);
    m_exitRequested = true;
}

bool UploadThread::ExitRequested()
{
    QMutexLocker l_lock(&m_mutex);
    return m_exitRequested;
}

bool UploadThread::ReadOffset(qint64& o_offset)
{
    // A downloader that never sends its offset must hold up neither removal nor shutdown: the wait is
    // bounded in total and looks at the exit flag between slices.
    char l_bytes[8];
    qint64 l_have = 0;
    QElapsedTimer l_waited;
    l_waited.start();
    while (l_have < 8)
    {
        const qint64 l_read = mp_socket->read(l_bytes + l_have, 8 - l_have);
        if (l_read < 0)
            return false;
        l_have += l_read;
        if (l_have == 8)
            break;
        if (ExitRequested() || l_waited.elapsed() >= Limits::uploadDataWaitMs)
            return false;
        // A slice that times out is no failure by itself. The wait gives up here only when the
        // connection has ended and nothing is left buffered, so bytes that came just before a
        // close are still read.
        if (!mp_socket->waitForReadyRead(c_waitSliceMs) &&
            mp_socket->state() != QAbstractSocket::ConnectedState && mp_socket->bytesAvailable() == 0)
            return false;
    }
    o_offset = qFromLittleEndian<qint64>(l_bytes);
    return true;
}

bool UploadThread::WritePiece(qint64 i_length)
{
    qint64 l_written = 0;
    while (l_written < i_length)
    {
        const qint64 l_result = mp_socket->write(m_buffer + l_written, i_length - l_written);
        if (l_result < 0)
            return false;
        l_written += l_result;
        QElapsedTimer l_waited;
        l_waited.start();
        // write() may only fill the socket's buffer, so a piece counts as sent once that is empty.
        // The time limit starts anew with each write.
        while (mp_socket->bytesToWrite() > 0)
        {
            if (ExitRequested() || l_waited.elapsed() >= Limits::uploadDataWaitMs)
                return false;
            if (!mp_socket->waitForBytesWritten(c_waitSliceMs) &&
                mp_socket->state() != QAbstractSocket::ConnectedState)
                return false;
        }
    }
    return true;
}

bool UploadThread::Sleep(qint64 i_ms)
{
    QElapsedTimer l_slept;
    l_slept.start();
    // What is left comes from the clock, so a slice that overruns shortens the next: 600 ms are
    // slept as 250, 250 and about 100.
    for (qint64 l_left = i_ms; l_left > 0; l_left = i_ms - l_slept.elapsed())
    {
        if (ExitRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(l_left < c_waitSliceMs ? l_left : c_waitSliceMs));
    }
    return true;
}

void UploadThread::WaitForClose()
{
    QElapsedTimer l_waited;
    l_waited.start();
    while (mp_socket->state() == QAbstractSocket::ConnectedState && l_waited.elapsed() < Limits::uploadDataWaitMs &&
           !ExitRequested())
        mp_socket->waitForDisconnected(c_waitSliceMs);
}

bool UploadThread::PerformUpload()
{
    const quint32 l_wireReq = qToLittleEndian(quint32(m_transferReq));
    mp_socket->write(reinterpret_cast<const char*>(&l_wireReq), 4);
    mp_socket->flush();

    qint64 l_offset = 0;
    if (!ReadOffset(l_offset))
        return false;
    const qint64 l_size = mp_file->size();
    // An offset equal to the size is an empty remainder (a 0-byte file, or a downloader that has it all).
    if (l_offset < 0 || l_offset > l_size || !mp_file->seek(l_offset))
        return false;
    if (l_offset == l_size)
    {
        emit UploadProgress(l_offset, 0);
        WaitForClose();
        return true;
    }

    QElapsedTimer l_started;
    l_started.start();
    qint64 l_moved = 0;
    QElapsedTimer l_pacing;
    l_pacing.start();
    // Starting from the present share keeps the first Begin() from reporting a change, unless the
    // share moves in between.
    UploadLimitStep l_step(mp_limit, mp_limit->PerUpload());
    ProgressCadence l_cadence;
    for (;;)
    {
        if (ExitRequested())
            return false;
        const UploadLimitStep::Begun l_begun = l_step.Begin();
        if (l_begun.restartMeasurement)
        {
            l_started.restart();
            l_moved = 0;
        }
        if (l_begun.restartPacing)
            l_pacing.restart();
        if (l_begun.limit > 0)
        {
            if (!Sleep(l_step.SleepMs()))
                return false;
            // The span runs from the timer's previous start, so time spent reading and writing the
            // last piece earns bytes too, not just the sleep.
            const qint64 l_elapsedNs = l_pacing.nsecsElapsed();
            l_pacing.restart();
            l_step.CreditMicroseconds(l_elapsedNs / 1000);
        }

        const qint64 l_remaining = l_size - l_offset;
        const qint64 l_piece = l_remaining < c_pieceBytes ? l_remaining : c_pieceBytes;
        // A file that has become shorter gives fewer bytes than asked for, which ends the upload
        // as an error.
        if (mp_file->read(m_buffer, l_piece) != l_piece)
            return false;
        if (!WritePiece(l_piece))
            return false;
        l_offset += l_piece;
        l_moved += l_piece;
        l_step.Sent(l_piece);
        if (l_cadence.Due(l_offset == l_size))
            emit UploadProgress(l_offset, MeasuredBytesPerSecond(l_moved, l_started));
        if (l_offset == l_size)
        {
            WaitForClose();
            return true;
        }
    }
}

void UploadThread::run()
{
    const bool l_done = PerformUpload();
    // Qt lets an object be moved only from the thread it lives in, so the worker gives the socket
    // back itself, and does so before the signal that tells others it has finished.
    mp_socket->moveToThread(mp_homeThread);
    if (l_done)
        emit UploadComplete();
    else
        emit UploadError();
}
