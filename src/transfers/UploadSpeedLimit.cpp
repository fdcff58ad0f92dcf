/*
 * Splits one upload limit between the running uploads and works out how long each must pause. A
 * piece sent adds to its upload's debt, elapsed time pays that off at the upload's share, and what
 * time earns beyond the debt becomes allowance that the uploads draw on through Settle(). The
 * mutex covers the limit and the allowance, while an UploadLimitStep keeps its debt to itself
 * without a lock.
 */
#include "transfers/UploadSpeedLimit.h"

#include <QMutexLocker>

void UploadSpeedLimit::Determine(int i_limitKb, bool i_enabled, int i_activeUploads)
{
    QMutexLocker l_lock(&m_mutex);
    if (i_limitKb > 0 && i_enabled)
    {
        m_uploadSpeedLimitTotal = i_limitKb;
        // Whole division, raised to 1 if need be: a limit of 100 for 3 uploads gives 33 each, and
        // 2 for 5 gives 0, so 1.
        int l_share = i_activeUploads > 0 ? i_limitKb / i_activeUploads : i_limitKb;
        m_uploadSpeedLimitPerUpload = l_share > 0 ? l_share : 1;
        m_sharedUploadAllowance = 0;
        return;
    }
    m_uploadSpeedLimitTotal = 0;
    m_uploadSpeedLimitPerUpload = 0;
}

int UploadSpeedLimit::Total() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_uploadSpeedLimitTotal;
}

int UploadSpeedLimit::PerUpload() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_uploadSpeedLimitPerUpload;
}

qint64 UploadSpeedLimit::Allowance() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_sharedUploadAllowance;
}

qint64 UploadSpeedLimit::Settle(qint64 i_debt)
{
    QMutexLocker l_lock(&m_mutex);
    if (i_debt >= m_sharedUploadAllowance)
    {
        i_debt -= m_sharedUploadAllowance;
        m_sharedUploadAllowance = 0;
        return i_debt;
    }
    m_sharedUploadAllowance -= i_debt;
    return 0;
}

void UploadSpeedLimit::Credit(qint64 i_bytes)
{
    QMutexLocker l_lock(&m_mutex);
    m_sharedUploadAllowance += i_bytes;
}

UploadLimitStep::Begun UploadLimitStep::Begin()
{
    Begun l_begun;
    // The share is read once per piece, so the sleep and the credit use the same one even if
    // Determine() runs in between.
    m_current = mp_limit->PerUpload();
    l_begun.limit = m_current;
    if (m_current != m_remembered)
    {
        if (m_remembered == 0)
        {
            m_debt = 0;
            l_begun.restartPacing = true;
        }
        l_begun.restartMeasurement = true;
    }
    return l_begun;
}

qint64 UploadLimitStep::SleepMs()
{
    if (m_current <= 0)
        return 0;
    m_debt = mp_limit->Settle(m_debt);
    return m_debt / m_current;
}

void UploadLimitStep::Credit(qint64 i_elapsedMs)
{
    CreditMicroseconds(i_elapsedMs * 1000);
}

void UploadLimitStep::CreditMicroseconds(qint64 i_elapsedUs)
{
    if (m_current <= 0)
        return;
    // With a share of 8, 500000 microseconds earn 4096 bytes; a debt of 8192 then leaves 4096
    // owed.
    const qint64 l_earned = qint64(m_current) * 1024 * i_elapsedUs / 1000000;
    const qint64 l_surplus = l_earned - m_debt;
    // What the sleep did not pay stays owed: sleeps are whole milliseconds, and forgiving the remainder of
    // every piece let a fast limit run some 40 % over.
    m_debt = l_surplus < 0 ? -l_surplus : 0;
    if (l_surplus > 0)
        mp_limit->Credit(l_surplus);
}

void UploadLimitStep::Sent(qint64 i_bytes)
{
    m_debt += i_bytes;
    m_remembered = m_current;
}
