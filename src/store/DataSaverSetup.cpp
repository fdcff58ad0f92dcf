// The saver's save soon after the user's own changes: a debounced request whose due time the clock decides,
// begun as the periodic save is.
#include "store/DataSaver.h"

#include "store/Clock.h"

#include <QTimer>

#include <algorithm>

void DataSaver::SaveSoonAfterSetupChanges(const QString& i_path)
{
    m_setupPath = i_path;
    if (!mp_setupTimer)
    {
        mp_setupTimer = std::make_unique<QTimer>();
        mp_setupTimer->setSingleShot(true);
        mp_setupTimer->callOnTimeout([this] { OnSetupSaveTimer(); });
    }
    if (m_setupPath.isEmpty())
    {
        mp_setupTimer->stop();
        m_setupFirstChangeMs = -1;
    }
}

void DataSaver::SetupChanged()
{
    if (m_setupPath.isEmpty())
        return;
    const qint64 l_now = NowMs();
    m_setupLastChangeMs = l_now;
    if (m_setupFirstChangeMs >= 0)
        return;
    m_setupFirstChangeMs = l_now;
    mp_setupTimer->start(int(setupQuietMs));
}

void DataSaver::FireSetupSaveTimer()
{
    if (!mp_setupTimer)
        return;
    mp_setupTimer->stop();
    OnSetupSaveTimer();
}

void DataSaver::OnSetupSaveTimer()
{
    if (m_setupFirstChangeMs < 0 || m_setupPath.isEmpty())
        return;
    const qint64 l_now = NowMs();
    // A clock set back would otherwise hold the save until it caught up again.
    if (l_now < m_setupLastChangeMs)
        m_setupFirstChangeMs = m_setupLastChangeMs = l_now;
    const qint64 l_due = std::min(m_setupLastChangeMs + setupQuietMs, m_setupFirstChangeMs + setupLatestMs);
    if (l_now < l_due)
    {
        mp_setupTimer->start(int(l_due - l_now));
        return;
    }
    // The save in progress took the store before these changes (one begun after them would have taken them
    // along): it is left to finish in its own turns rather than be hurried, and the changes wait for it.
    if (IsSaving())
    {
        mp_setupTimer->start(int(setupQuietMs));
        return;
    }
    CollectAndSaveInBackground(m_setupPath);
}

void DataSaver::SetupSaveBegins(const QString& i_path)
{
    if (i_path != m_setupPath)
        return;
    m_setupFirstChangeMs = -1;
    if (mp_setupTimer)
        mp_setupTimer->stop();
}

void SetupChanged()
{
    if (dataSaver)
        dataSaver->SetupChanged();
}
