// The record that the stand-ins of not yet built subsystems keep of what the shell asked of them, in order
// ("PeerMessenger created", "TransfersForm::DataLoaded", ...), so the composition root's order can be seen
// from outside. It goes away with the last stand-in; nothing in the program reads it.
#pragma once

#include <QStringList>

QStringList& StandInTrace();
void TraceStandIn(const QString& i_event);
