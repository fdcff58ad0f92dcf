// Dropping a connection whose peer does not read. A plain close leaves what the peer never took in the
// system's send buffer, which keeps sending it, then the end of the stream, for as long as the peer keeps
// its window shut: the memory stays taken and the peer never learns that it was dropped.
#pragma once

class QAbstractSocket;

// Resets the connection at once, discarding every unsent byte, ours and the system's.
void ResetConnection(QAbstractSocket* ip_socket);
