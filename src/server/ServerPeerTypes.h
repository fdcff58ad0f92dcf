// The parts of the peer network's schema that the session itself writes: users' addresses, the connection
// requests the server relays and the searches it is asked for with their correlations. The peer network's
// declaration calls these at their places among its own types, so the types are laid out in the order they
// always were; each does nothing when its types exist already.
#pragma once

void DeclarePeerConnectionRequestTypes();
void DeclareUserAddressTypes();
void DeclareSearchRequestTypes();
void DeclareSearchCorrelationTypes();
