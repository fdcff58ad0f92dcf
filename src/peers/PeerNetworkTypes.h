// The store schema of the peer network: connections, users' addresses, relayed and own connection requests,
// searches and their results, files' audio attributes and the unsent-message queue. Declared once per
// process, by the messenger, or by whatever runs without one (tests, benches, the state-file tool).
#pragma once

// Needs the server session's `user` type. Does nothing when the schema is declared already.
void DeclarePeerNetworkTypes();
