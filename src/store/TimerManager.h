// The three heartbeats of the client (every 30 seconds, every 5 minutes, every hour) that all periodic work
// hangs off, so no component keeps a repeating timer of its own. Lives on the GUI thread only; it never
// does any work itself, it only relays ticks.
#pragma once

#include <QObject>
#include <QTimer>

class TimerManager : public QObject
{
    Q_OBJECT

public:
    // Starts the three timers at once; the first tick of each comes one full interval later. Publishes
    // itself through `timerManager`.
    TimerManager();
    ~TimerManager() override;

    // Deliver one tick now, exactly as the running timer would. The running timers call these too, so a
    // test that fires a tick drives the same path as the clock.
    void Fire30Seconds();
    void Fire5Minutes();
    void FireHour();

    // The running timers, read-only: for checking intervals, never for connecting (connect to the signals
    // below, or fired ticks would not reach the slot).
    const QTimer& HalfMinuteTimer() const { return m_everyHalfMinute; }
    const QTimer& FiveMinuteTimer() const { return m_everyFiveMinutes; }
    const QTimer& HourTimer() const { return m_everyHour; }

    static constexpr int HalfMinuteMs = 30000;
    static constexpr int FiveMinutesMs = 300000;
    static constexpr int HourMs = 3600000;

signals:
    // Subscribers run in the order they connected.
    void everyHalfMinute();
    void everyFiveMinutes();
    void everyHour();

private:
    QTimer m_everyHalfMinute;
    QTimer m_everyFiveMinutes;
    QTimer m_everyHour;
};

extern TimerManager* timerManager;
