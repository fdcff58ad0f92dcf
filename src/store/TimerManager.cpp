/*
 * Connects three repeating timers to the Fire methods, whose emits are what subscribers receive.
 */
#include "store/TimerManager.h"

TimerManager* timerManager = nullptr;

TimerManager::TimerManager()
{
    const auto l_start = [](QTimer& i_timer, int i_ms)
    {
        i_timer.setSingleShot(false);
        i_timer.setInterval(i_ms);
        i_timer.start();
    };
    connect(&m_everyHalfMinute, &QTimer::timeout, this, &TimerManager::Fire30Seconds);
    connect(&m_everyFiveMinutes, &QTimer::timeout, this, &TimerManager::Fire5Minutes);
    connect(&m_everyHour, &QTimer::timeout, this, &TimerManager::FireHour);
    l_start(m_everyHalfMinute, HalfMinuteMs);
    l_start(m_everyFiveMinutes, FiveMinutesMs);
    l_start(m_everyHour, HourMs);
    // Set last, so whoever reads the pointer finds timers already connected and running. A second
    // instance takes the pointer over, and the check in the destructor then keeps the first one
    // from clearing it.
    timerManager = this;
}

TimerManager::~TimerManager()
{
    // Leave no dangling pointer for a component that outlives the timers during shutdown.
    if (timerManager == this)
        timerManager = nullptr;
}

void TimerManager::Fire30Seconds()
{
    emit everyHalfMinute();
}

void TimerManager::Fire5Minutes()
{
    emit everyFiveMinutes();
}

void TimerManager::FireHour()
{
    emit everyHour();
}
