// How many open descriptors the peer network may spend on sockets: the process's limit of open files, raised
// once at start as far as that budget can use (no further: every program the desktop starts inherits it),
// less a reserve that shared files, transfers, the state file and the server session always find free.
// Reads and sets only the process's own limit; never opens anything.
#pragma once

// Raises the soft limit of open descriptors to the least that gives the peer network its whole budget, or to
// the hard limit if that is lower; never lowers it. The limit in force afterwards.
int RaiseDescriptorLimit();
// The soft limit of open descriptors now.
int DescriptorLimit();
// The most sockets the peer network may hold under a limit of `i_limit` descriptors.
int PeerSocketBudget(int i_limit);
// The most of those that may still be waiting for their handshake to finish.
int UnfinishedHandshakeBudget(int i_limit);
