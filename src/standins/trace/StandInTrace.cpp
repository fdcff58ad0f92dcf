/*
 * Keeps one process-wide list of events, in call order.
 */
#include "standins/trace/StandInTrace.h"

QStringList& StandInTrace()
{
    static QStringList s_trace;
    return s_trace;
}

void TraceStandIn(const QString& i_event)
{
    StandInTrace().append(i_event);
}
