// Dropping a connection whose peer does not read, and telling whether it reads. A plain close leaves what the peer never took in the
// system's send buffer, which keeps sending it, then the end of the stream, for as long as the peer keeps
// its window shut: the memory stays taken and the peer never learns that it was dropped.
#pragma once

class QAbstractSocket;

// Resets the connection at once, discarding every unsent byte, ours and the system's.
void ResetConnection(QAbstractSocket* ip_socket);

// Bytes handed to the system for the connection that the peer has not acknowledged yet. A peer that reads,
// however slowly, keeps acknowledging while this client's own buffer waits behind a full system buffer;
// one that does not read stops once its window is shut.
long long SystemUnacknowledgedBytes(const QAbstractSocket* ip_socket);
