// The one upload speed limit that all running uploads share: the total, each upload's share of it and the
// allowance of bytes that slow uploads leave to the others, plus the per-piece step that paces one upload.
// It never sleeps, reads the store or looks at a clock itself: callers pass the elapsed milliseconds, so the
// same arithmetic serves the worker threads and table-driven tests.
#pragma once

#include <QMutex>
#include <QtGlobal>

class UploadSpeedLimit
{
public:
    // GUI thread. A limit of 0 or less, or one switched off, means none; a share is never below 1.
    // Bringing a limit (back) into force clears the allowance.
    void Determine(int i_limitKb, bool i_enabled, int i_activeUploads);

    int Total() const;
    int PerUpload() const;
    qint64 Allowance() const;

    // Worker side: settles a debt against the allowance and returns what is left of the debt.
    qint64 Settle(qint64 i_debt);
    void Credit(qint64 i_bytes);

private:
    mutable QMutex m_mutex;
    qint64 m_sharedUploadAllowance = 0;
    int m_uploadSpeedLimitTotal = 0;
    int m_uploadSpeedLimitPerUpload = 0;
};

// The pacing state of one upload. Before each piece: Begin(), then sleep SleepMs() (0 when unlimited), then
// Credit() with the milliseconds since the pacing timer's previous start; after the piece, Sent().
class UploadLimitStep
{
public:
    UploadLimitStep(UploadSpeedLimit* ip_limit, int i_startLimit)
        : mp_limit(ip_limit), m_remembered(i_startLimit)
    {
    }

    struct Begun
    {
        int limit = 0;
        // The speed measurement starts again (the share changed).
        bool restartMeasurement = false;
        // The pacing timer starts again: a limit has just come into force, and time spent unlimited earns
        // nothing.
        bool restartPacing = false;
    };
    Begun Begin();
    // Settles against the allowance and returns how long to sleep before the piece.
    qint64 SleepMs();
    // The pacing timer ran `i_elapsedMs` since its previous start: what that earned beyond the debt goes to
    // the allowance, and the debt is paid.
    void Credit(qint64 i_elapsedMs);
    // The same, finer: a timer read in whole milliseconds drops up to one per piece, which at a fast limit
    // (a piece every dozen milliseconds) held the upload several percent under it.
    void CreditMicroseconds(qint64 i_elapsedUs);
    void Sent(qint64 i_bytes);

    qint64 Debt() const { return m_debt; }

private:
    UploadSpeedLimit* mp_limit;
    int m_remembered;
    int m_current = 0;
    qint64 m_debt = 0;
};
